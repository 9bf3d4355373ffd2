// Writers of the records the host passes in, for tests and fuzzers: the
// library only reads these, so reading a record and writing it back with
// these must give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/src/hostlink/records.h"
#include "bindings/src/hostlink/wire_writer.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/aws_cli/command.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::bindings::hostlink::testing {

void write_rule_filter_config(WireWriter& w, const rules::filter::RuleFilterConfig& c);
void write_validate_config(WireWriter& w, const ValidateConfig& c);
void write_engine_config(WireWriter& w, const validation_engine::engine::EngineConfig& c);
void write_composite_engine_config(WireWriter& w, const validation_engine::engine::CompositeEngineConfig& c);
void write_schema_validator_config(WireWriter& w, const schema_validator::SchemaValidatorConfig& c);
void write_aws_cli_value(WireWriter& w, const validation_engine::aws_cli::AwsCliValue& v);
void write_aws_cli_command_context(WireWriter& w, const validation_engine::aws_cli::AwsCliCommandContext& c);

// The bytes written so far, copied out.
std::vector<std::uint8_t> bytes_of(const WireWriter& w);

}  // namespace stackvet::bindings::hostlink::testing
