// Readers of the records the host passes in (configuration, template bytes,
// AWS CLI commands, top-level texts).
//
//   auto config = lift_validate_config(bytes);
//   if (!config.ok()) return handle_failed_lift("config", config.error());
//   engine::ValidationOptions options = to_validation_options(*config);
//
// A top-level reader reads one value from the start of the argument's bytes
// and requires that none is left; nested readers advance a WireReader. The
// first failure ends the reading and what was read is discarded. Nothing is
// checked beyond the encoding: identifier patterns are not compiled, ranges
// not ordered, schemas not parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bindings/src/hostlink/records.h"
#include "bindings/src/hostlink/wire_reader.h"
#include "rules/src/filter.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/aws_cli/command.h"
#include "validation-engine/src/aws_cli/value.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::bindings::hostlink {

using Bytes = std::span<const std::uint8_t>;

// AwsCliValues nest at most this deep (the outermost value is level 1);
// deeper input fails with "AwsCliValue nested deeper than 128 levels".
inline constexpr int MAX_AWS_CLI_VALUE_DEPTH = 128;

// ---- top-level readers ----
Result<ValidateConfig, LiftError> lift_validate_config(Bytes bytes);
Result<validation_engine::engine::EngineConfig, LiftError> lift_engine_config(Bytes bytes);
Result<validation_engine::engine::CompositeEngineConfig, LiftError> lift_composite_engine_config(Bytes bytes);
Result<schema_validator::SchemaValidatorConfig, LiftError> lift_schema_validator_config(Bytes bytes);
// Template bytes: a count and the bytes, kept exactly (no character set assumed).
Result<std::string, LiftError> lift_bytes(Bytes bytes);
Result<validation_engine::aws_cli::AwsCliCommandContext, LiftError> lift_aws_cli_command_context(Bytes bytes);
// A text argument travels as its raw bytes without a count; it is checked as
// UTF-8 like every nested text.
Result<std::string, LiftError> lift_text_argument(Bytes bytes);
// An optional text argument (such as a region): one serialised optional text.
Result<std::optional<std::string>, LiftError> lift_optional_text_argument(Bytes bytes);

// ---- nested readers ----
rules::filter::RuleFilterConfig lift_rule_filter_config(WireReader& r);
std::vector<validation_engine::engine::ExternalRuleSource> lift_rule_sources(WireReader& r);
schema_validator::SchemaValidatorConfig lift_schema_validator_config(WireReader& r);
std::vector<std::string> lift_text_list(WireReader& r);
// `depth` is the nesting level of the value read (1 for a parameter's value).
validation_engine::aws_cli::AwsCliValue lift_aws_cli_value(WireReader& r, int depth = 1);
// A count, then key text and value per entry; a repeated key keeps the later value.
validation_engine::aws_cli::AwsCliMap lift_aws_cli_value_map(WireReader& r, int depth = 1);

// The options of one validation run: include and exclude copied into a new
// filter set (patterns compiled on first use), the overrides copied, and the
// defaults Detailed, Info, not strict, built-in rules enabled for absent fields.
validation_engine::engine::ValidationOptions to_validation_options(const ValidateConfig& config);

}  // namespace stackvet::bindings::hostlink
