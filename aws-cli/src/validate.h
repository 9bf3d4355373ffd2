// Validation of one AWS CLI command, from the request to its result: the
// command is classified and routed; a modelled template goes through the
// validation pipeline at the Standard detail level with the Warn severity
// floor; findings a command cannot act on are removed; the report is
// projected and returned with the exact template bytes validated.
//
//   auto result = aws_cli::validate_aws_cli_command(*engine, *validator, ctx);
//   if (!result.ok()) return result.error().display();   // catalog, adapter, synthesis or engine failure
//   if (result->status == AwsCliCommandValidationStatus::Skipped) log(result->reason);
//
// An unusable request is not an error: it is Skipped with a fixed reason.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "aws-cli/src/catalog.h"
#include "aws-cli/src/command.h"
#include "diagnostics/src/output.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::aws_cli {

using engine::EngineError;

// Rules whose findings are removed from templates the command did not author
// itself (pseudo-parameter-like strings, passwords, hard-coded zones, ARNs,
// AMI ids and account ids are what a real request holds).
extern const std::array<std::string_view, 6> SYNTHESIS_SUPPRESSED_RULES;

// The options every command is validated with.
engine::ValidationOptions command_validation_options();

// Validates with the file path "aws-cli://{service}/{operation}".
Result<AwsCliCommandValidation, EngineError> validate_aws_cli_command(const engine::RuleEngine& engine,
                                                                      const schema_validator::SchemaValidator& validator,
                                                                      const AwsCliCommandContext& request);

Result<AwsCliCommandValidation, EngineError> validate_request(const engine::RuleEngine& engine,
                                                              const schema_validator::SchemaValidator& validator,
                                                              const AwsCliCommandContext& request,
                                                              std::string file_path);
// The same against a given catalog.
Result<AwsCliCommandValidation, EngineError> validate_request(const engine::RuleEngine& engine,
                                                              const schema_validator::SchemaValidator& validator,
                                                              const AwsCliCommandContext& request,
                                                              std::string file_path, const OperationCatalog& catalog);

// Whether a property path names one of the mapped properties: it holds
// "Properties.{name}" or "/Properties/{name}" (first occurrence of each)
// ending the path or followed by '.', '/' or '['.
bool touches_mapped_property(std::string_view path, const std::set<std::string>& mapped);

// Removes the findings a command cannot act on (steps after validation):
// suppressed rules unless the command authored the template, then findings
// that touch no mapped property when `mapped` is given (unless the template
// could not be read: its one finding stays); recounts the report and adds
// the number removed to `suppressed` (saturating).
void narrow_command_report(diagnostics::output::FindingReport& report, AwsCliTemplateSource source,
                           const std::optional<std::set<std::string>>& mapped);

}  // namespace stackvet::validation_engine::aws_cli
