// Validates a template (a path argument, or the bundled sample) with the
// validation pipeline: schema validation, the pipeline's own checks and the
// model's findings, with an engine that has no rules of its own. Prints the
// report, most severe first.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/src/output.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/src/engine/rule_engine.h"

namespace {

using namespace stackvet;
using validation_engine::engine::EngineError;
using validation_engine::engine::Finding;
using validation_engine::engine::ModelHandle;
using validation_engine::engine::PhaseMetric;
using validation_engine::engine::RuleMap;
using validation_engine::engine::ValidationOptions;

// An engine without rules: the report holds what the pipeline itself finds.
class NoRulesEngine final : public validation_engine::engine::RuleEngine {
 public:
  std::string_view engine_name() const override { return "none"; }
  // An empty list is a successful result, so having no rules does not count as an engine failure.
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle&, const ValidationOptions&) const override {
    return std::vector<Finding>{};
  }
  std::vector<rules::registry::RuleInfo> list_rules() const override { return {}; }
  // Hands out a reference to a member, so the map is valid only as long as the engine lives.
  const RuleMap& rule_registry() const override { return registry_; }
  RuleMap external_rule_metadata() const override { return {}; }
  const PhaseMetric& engine_init_metric() const override { return init_; }

 private:
  // Neither member is ever changed; they exist because the two accessors above return references
  // and need an object to refer to.
  RuleMap registry_;
  PhaseMetric init_;
};

// There is no default label, so a compiler can warn when an enumerator is added without a name
// here. The final return covers a value outside the enumeration.
const char* severity_name(rules::severity::Severity s) {
  switch (s) {
    case rules::severity::Severity::Debug: return "Debug";
    case rules::severity::Severity::Info: return "Info";
    case rules::severity::Severity::Warn: return "Warn";
    case rules::severity::Severity::Error: return "Error";
    case rules::severity::Severity::Fatal: return "Fatal";
  }
  return "?";
}

const char* status_name(diagnostics::diagnostic::ReportStatus s) {
  switch (s) {
    case diagnostics::diagnostic::ReportStatus::Ok: return "Ok";
    case diagnostics::diagnostic::ReportStatus::AnalysisIncomplete: return "AnalysisIncomplete";
    case diagnostics::diagnostic::ReportStatus::Error: return "Error";
  }
  return "?";
}

}  // namespace

// Returns 2 when the file cannot be read, the validator cannot be created or the validation itself
// fails. Once a report is printed the result is 0, even if it lists fatal findings.
int main(int argc, char** argv) {
  // STACKVET_SOURCE_DIR has to be a string literal, because it is joined to the text beside it at
  // compile time.
  std::string path = argc > 1 ? argv[1] : STACKVET_SOURCE_DIR "/examples/sample-template.yaml";
  // Binary mode keeps line endings as they are on disk, so the pipeline gets the file's exact
  // bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  // For an empty file the insertion above sets the stream's fail flag, but str() still returns an
  // empty string, which goes on to validation.
  const std::string bytes = text.str();

  // The result must be checked before value() is used, here and for the validation below.
  auto validator = schema_validator::SchemaValidator::create({});
  if (!validator.ok()) {
    std::fprintf(stderr, "schema validator: %s\n", validator.error().display().c_str());
    return 2;
  }
  const NoRulesEngine engine;
  auto result = validation_engine::engine::validate_template(engine, *validator.value(), bytes, ValidationOptions{},
                                                             path);
  if (!result.ok()) {
    std::fprintf(stderr, "validation failed: %s\n", result.error().display().c_str());
    return 2;
  }
  // The Standard level leaves out documentation address, rule description, phase and context, none
  // of which is printed here.
  const diagnostics::output::ValidationReport report =
      diagnostics::output::project_report(result.value(), diagnostics::detail_level::DetailLevel::Standard);

  const auto& meta = report.metadata;
  const auto& perf = report.performance;
  std::printf("%s: %s, %u resources, %zu findings (%u fatal, %u errors, %u warnings, %u info)\n",
              report.file_path.c_str(), status_name(report.status), meta.resources_scanned,
              report.diagnostics.size(), meta.counts.fatal, meta.counts.errors, meta.counts.warnings,
              meta.counts.informational);
  std::printf("  model %.2f ms, schema %.2f ms, finalise %.2f ms, total %.2f ms\n", perf.model_build.duration_ms,
              perf.schema_validate.duration_ms, perf.diagnostic_finalize.duration_ms, perf.validate_total.duration_ms);
  for (const auto& d : report.diagnostics) {
    // Testing the line is enough to read the column as well, since the projection sets all four
    // coordinates together or none.
    std::string where = d.start_line ? std::to_string(*d.start_line) + ":" + std::to_string(*d.start_column) : "-";
    // Joins the entity and property path with a space when both exist, as in "Bucket
    // Properties.BucketName". With only a path there is no leading space, and with neither a dash
    // keeps the column filled.
    std::string target = d.entity ? d.entity->logical_id : "";
    if (d.property_path) target += (target.empty() ? "" : " ") + *d.property_path;
    if (target.empty()) target = "-";
    // The widths are minimums: a target longer than 28 characters is printed whole and pushes the
    // later columns to the right.
    std::printf("  %-6s %-5s %-28s %-7s %s\n", d.rule_id.c_str(), severity_name(d.severity), target.c_str(),
                where.c_str(), d.message.c_str());
  }
  return 0;
}
