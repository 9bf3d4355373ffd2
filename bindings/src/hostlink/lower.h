// Writers of the records the library hands back: reports, model records,
// rule metadata, schema-validation and AWS CLI results, the diagnostic model
// and the one exported error.
//
//   ByteBuffer out = lower_validation_report(report);      // one serialised record
//   WireWriter w; write_resolved_value(w, value);            // a part of a larger one
//
// Records are written field by field in their declared order; enumerations as
// their position plus one. Hash maps are written in key order so that the
// bytes never depend on hashing; ordered maps and lists keep their order.
// JSON values are written as the exported JSON value: integers within the
// signed 64-bit range as Int, larger ones as the nearest Float, an object's
// repeated key once (first position, last value). Nested values are walked
// with explicit stacks, so any depth the model holds can be written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bindings/src/hostlink/ffi.h"
#include "bindings/src/hostlink/records.h"
#include "bindings/src/hostlink/wire_writer.h"
#include "diagnostics/src/output.h"
#include "rules/src/registry.h"
#include "template-model/src/json/data.h"
#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/model/model.h"
#include "template-model/src/reader/span.h"
#include "template-model/src/values/parameters.h"
#include "template-model/src/values/resolved_value.h"
#include "validation-engine/src/aws_cli/command.h"

namespace stackvet::bindings::hostlink {

using ResourceMap = absl::flat_hash_map<std::string, template_model::model::ResolvedResource>;

using OutputMap = absl::flat_hash_map<std::string, template_model::model::ResolvedOutput>;

// ---- component writers (append to w) ----
void write_text_list(WireWriter& w, const std::vector<std::string>& texts);
void write_optional_text(WireWriter& w, const std::optional<std::string>& text);
void write_json_value(WireWriter& w, const template_model::JsonData& value);
void write_source_span(WireWriter& w, const template_model::SourceSpan& span);
void write_diagnostic(WireWriter& w, const diagnostics::output::Diagnostic& diagnostic);
void write_validation_report(WireWriter& w, const diagnostics::output::ValidationReport& report);
void write_validation_error(WireWriter& w, const ValidationError& error);
void write_resolved_value(WireWriter& w, const template_model::resolver::ResolvedValue& value);
void write_resolved_resource(WireWriter& w, const template_model::model::ResolvedResource& resource);
void write_parameter_info(WireWriter& w, const template_model::resolver::ParameterInfo& parameter);
void write_resolved_output(WireWriter& w, const template_model::model::ResolvedOutput& output);
void write_rule_info(WireWriter& w, const rules::registry::RuleInfo& rule);
void write_schema_validation_result(WireWriter& w, const PySchemaValidationResult& result);
void write_aws_cli_validation(WireWriter& w, const validation_engine::aws_cli::AwsCliCommandValidation& result);
void write_diagnostic_model(WireWriter& w, const template_model::diagnostic_model::DiagnosticModel& model);

// ---- results (a fresh buffer holding exactly one value) ----
ByteBuffer lower_validation_report(const diagnostics::output::ValidationReport& report);
ByteBuffer lower_validation_error(const ValidationError& error);
ByteBuffer lower_resources(const ResourceMap& resources);
ByteBuffer lower_parameters(const template_model::resolver::ParameterMap& parameters);
ByteBuffer lower_outputs(const OutputMap& outputs);
ByteBuffer lower_text_list(const std::vector<std::string>& texts);
ByteBuffer lower_optional_text(const std::optional<std::string>& text);
ByteBuffer lower_optional_span(const std::optional<template_model::SourceSpan>& span);
ByteBuffer lower_rule_infos(const std::vector<rules::registry::RuleInfo>& rules);
ByteBuffer lower_schema_validation_result(const PySchemaValidationResult& result);
ByteBuffer lower_aws_cli_validation(const validation_engine::aws_cli::AwsCliCommandValidation& result);
ByteBuffer lower_diagnostic_model(const template_model::diagnostic_model::DiagnosticModel& model);
// The same bytes as lower_diagnostic_model of the whole model.
ByteBuffer lower_diagnostic_model_parts(const DiagnosticModelParts& parts);
// The report handed over as far as memory allows: each diagnostic is let go
// once written; when the buffer cannot grow for one, the diagnostics from it
// on are dropped and the report goes out marked as below (without any
// diagnostic when even that cannot be written). Only a report whose header
// cannot be written throws std::bad_alloc.
ByteBuffer lower_validation_report_within_memory(diagnostics::output::ValidationReport& report);
// Marks a report from which diagnostics were dropped for want of memory:
// status AnalysisIncomplete, the analysisMemory budget among its records (in
// kind order) and the counts of the diagnostics it still holds.
void mark_report_out_of_memory(diagnostics::output::ValidationReport& report);
// A top-level text result travels as its raw UTF-8 bytes, without a count
// (ill-formed sequences written as U+FFFD).
ByteBuffer lower_text_result(std::string_view text);

}  // namespace stackvet::bindings::hostlink
