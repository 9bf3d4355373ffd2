// The validation run: from template bytes and options to one report.
//
//   auto report = engine::validate_template(*engine, *validator, bytes, std::move(options), "stack.yaml");
//   if (!report.ok()) return report.error().display();      // only an engine error fails
//   ValidationReport out = output::project_report(*report, level);
//
// Options whose rule filter holds an id pattern that does not compile are
// refused (an error naming the pattern) before any work. A template that
// cannot be read (or is over the size limit) is not an error: it gives an
// Error report with one F1101 finding. Otherwise the run
// collects schema findings, the pseudo-parameter check, the engine's
// findings and its own checks, finalises, filters, orders and de-duplicates
// them, and assembles counts, budget records, provenance and timings.
//
// An allocation that fails while the model is built, the schemas are checked
// or the engine's rules run ends that phase: its findings are left out and
// the report is incomplete, listing the analysisMemory budget (with no model,
// the report holds only the budget notice). Building the violation contexts
// at the Detailed level is let go the same way (the findings are kept
// without contexts). A failure elsewhere throws std::bad_alloc to the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "diagnostics/src/output.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::engine {

using diagnostics::output::FindingReport;

Result<FindingReport, EngineError> validate_template(const RuleEngine& engine,
                                                     const schema_validator::SchemaValidator& validator,
                                                     std::string_view template_bytes, ValidationOptions options,
                                                     std::string file_path);

// The run after a successful model build; leaves validate_total at 0.
Result<FindingReport, EngineError> run_validation_pipeline(const RuleEngine& engine,
                                                           const schema_validator::SchemaValidator& validator,
                                                           std::shared_ptr<const template_model::model::SemanticModel> model,
                                                           double model_build_ms, ValidationOptions options,
                                                           std::string file_path);

}  // namespace stackvet::validation_engine::engine
