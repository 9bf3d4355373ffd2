// Sample records with every field and variant set, shared by the C++ tests
// and the library the Python tests load.
#pragma once

#include "bindings/src/hostlink/records.h"
#include "diagnostics/src/output.h"
#include "rules/src/registry.h"
#include "template-model/src/values/resolved_value.h"
#include "validation-engine/src/aws_cli/command.h"

namespace stackvet::bindings::hostlink::testing {

// A diagnostic with all eighteen fields present.
diagnostics::output::Diagnostic full_diagnostic();
// A report with metadata, a budget record and two diagnostics: full_diagnostic()
// and one with only its four required fields.
diagnostics::output::ValidationReport sample_report();
std::vector<rules::registry::RuleInfo> sample_rule_infos();
PySchemaValidationResult sample_schema_validation_result();
// A validated TemplateBody command with a report and template bytes that are
// not UTF-8, and a skipped read-only one.
validation_engine::aws_cli::AwsCliCommandValidation sample_validated_command();
validation_engine::aws_cli::AwsCliCommandValidation sample_skipped_command();
// One value of every ResolvedValue and RefKind variant, nested.
template_model::resolver::ResolvedValue sample_resolved_value();

}  // namespace stackvet::bindings::hostlink::testing
