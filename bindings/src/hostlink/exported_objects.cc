#include "bindings/src/hostlink/exported_objects.h"

#include <algorithm>
#include <utility>

#include "aws-cli/src/validate.h"
#include "bindings/src/hostlink/lift.h"
#include "bindings/src/hostlink/lower.h"
#include "cel-engine/src/composite.h"
#include "cel-engine/src/engine.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/pipeline.h"
#if STACKVET_WITH_REGO_ENGINE
#include "rego-engine/src/engine.h"
#endif

namespace stackvet::bindings::hostlink {

namespace {

using schema_validator::SchemaValidator;
using schema_validator::SchemaValidatorConfig;
using validation_engine::engine::CompositeEngineConfig;
using validation_engine::engine::EngineConfig;
using validation_engine::engine::EngineError;
using diagnostics::detail_level::DetailLevel;

using ValidatorHandle = std::shared_ptr<const SchemaValidator>;

// The configuration's schema validator config, or an empty one, copied:
// the engine is built from the whole configuration afterwards.
Result<ValidatorHandle, ValidationError> build_validator(
    const std::optional<SchemaValidatorConfig>& config) {
  auto built = SchemaValidator::create(config.value_or(SchemaValidatorConfig{}));
  if (!built.ok()) return Err{ValidationError{built.error().display()}};
  return std::move(built).value();
}

// The Rego engine with the built-in policy library, when the library has it.
Result<std::shared_ptr<const validation_engine::engine::RuleEngine>, EngineError> build_rego_engine(
    [[maybe_unused]] EngineConfig config, [[maybe_unused]] const SchemaValidator& validator) {
#if STACKVET_WITH_REGO_ENGINE
  auto built = rego_engine::RegoEngine::create(std::move(config), validator);
  if (!built.ok()) return Err{std::move(built).error()};
  return std::shared_ptr<const validation_engine::engine::RuleEngine>(std::move(built).value());
#else
  return Err{EngineError::message(std::string(REGO_ENGINE_UNAVAILABLE))};
#endif
}

// Validator first, then the engine; the object holds both.
template <typename Object, typename Config, typename Build>
Made<Object> new_engine_object(Config config, Build&& build) {
  auto validator = build_validator(config.schema_validator_config);
  if (!validator.ok()) return Err{std::move(validator).error()};
  auto engine = build(std::move(config), *validator.value());
  if (!engine.ok()) return Err{ValidationError{engine.error().display()}};
  std::shared_ptr<const validation_engine::engine::RuleEngine> as_engine = std::move(engine).value();
  return std::make_unique<Object>(std::move(as_engine), std::move(validator).value());
}

// project_report over a report the run no longer needs: each finding is
// moved into its diagnostic and let go. When memory runs out on the way,
// the diagnostics made so far are handed over, the report marked as lacking
// the rest for want of memory.
diagnostics::output::ValidationReport project_within_memory(diagnostics::output::FindingReport report,
                                                            DetailLevel level) {
  diagnostics::output::ValidationReport out{
      .file_path = std::move(report.file_path),
      .status = report.status,
      .version = std::move(report.version),
      .metadata = std::move(report.metadata),
      .performance = report.performance,
      .diagnostics = {},
  };
  try {
    try {
      out.diagnostics.reserve(report.findings.size());
    } catch (const std::bad_alloc&) {
      // Grown as they come instead.
    }
    for (auto& f : report.findings) {
      out.diagnostics.push_back(diagnostics::output::project_diagnostic(std::move(f), level));
      f = diagnostics::diagnostic::Finding{};
    }
  } catch (const std::bad_alloc&) {
    report.findings.clear();
    mark_report_out_of_memory(out);
  }
  return out;
}

}  // namespace

Made<PyCelEngine> new_cel_engine(EngineConfig config) {
  return new_engine_object<PyCelEngine>(std::move(config), [](EngineConfig c, const SchemaValidator& v) {
    return cel_engine::CelEngine::create(std::move(c), v);
  });
}

Made<PyRegoEngine> new_rego_engine(EngineConfig config) {
  return new_engine_object<PyRegoEngine>(std::move(config), build_rego_engine);
}

Made<PyCompositeEngine> new_composite_engine(CompositeEngineConfig config) {
  return new_engine_object<PyCompositeEngine>(std::move(config),
                                              [](CompositeEngineConfig c, const SchemaValidator& v) {
                                                return cel_engine::make_composite_engine(std::move(c), v);
                                              });
}

std::string_view engine_name(const EngineObject& object) {
  switch (object.kind()) {
    case ObjectKind::CelEngine: return "cel";
    case ObjectKind::RegoEngine: return "rego";
    case ObjectKind::CompositeEngine: return "composite";
    default: break;
  }
  throw std::logic_error("engine object of a kind that is no engine");
}

Result<std::vector<rules::registry::RuleInfo>, ValidationError> list_rules(const EngineObject& object) {
  return object.engine().list_rules();
}

Result<diagnostics::output::ValidationReport, ValidationError> validate_template(const EngineObject& object,
                                                                                std::string_view template_bytes,
                                                                                const ValidateConfig& config,
                                                                                std::string file_path) {
  validation_engine::engine::ValidationOptions options = to_validation_options(config);
  const auto level = options.detail_level;
  auto report = validation_engine::engine::validate_template(object.engine(), object.validator(), template_bytes,
                                                             std::move(options), std::move(file_path));
  if (!report.ok()) return Err{ValidationError{report.error().display()}};
  return project_within_memory(std::move(report).value(), level);
}

Result<validation_engine::aws_cli::AwsCliCommandValidation, ValidationError> validate_aws_cli_command(
    const EngineObject& object, const validation_engine::aws_cli::AwsCliCommandContext& request) {
  auto result = validation_engine::aws_cli::validate_aws_cli_command(object.engine(), object.validator(), request);
  if (!result.ok()) return Err{ValidationError{result.error().display()}};
  return std::move(result).value();
}

Made<PySchemaValidator> new_schema_validator(SchemaValidatorConfig config) {
  auto built = SchemaValidator::create(std::move(config));
  if (!built.ok()) return Err{ValidationError{built.error().display()}};
  return std::make_unique<PySchemaValidator>(std::move(built).value());
}

std::vector<rules::registry::RuleInfo> list_rules(const PySchemaValidator& object) {
  return object.validator().list_rules();
}

std::uint32_t schema_count(const PySchemaValidator& object) { return object.validator().store().schema_count(); }

PySchemaValidationResult validate(const PySchemaValidator& object, const PySemanticModel& model,
                                  const std::optional<std::string>& region) {
  auto checked = object.validator().validate(model.model(), region ? std::optional<std::string_view>(*region)
                                                                   : std::nullopt);
  PySchemaValidationResult result;
  result.diagnostics.reserve(checked.findings.size());
  for (const auto& finding : checked.findings)
    result.diagnostics.push_back(
        diagnostics::output::project_diagnostic(finding, diagnostics::detail_level::DetailLevel::Standard));
  result.metric = checked.metric;
  return result;
}

Made<PySemanticModel> parse_model(std::string_view template_bytes) {
  auto built = template_model::model::SemanticModel::build(template_bytes, {});
  if (!built.ok()) return Err{ValidationError{template_model::model::format_parse_error(built.error())}};
  return std::make_unique<PySemanticModel>(std::move(built).value().model);
}

std::vector<std::string> condition_names(const PySemanticModel& object) {
  std::vector<std::string> names;
  for (const auto& entry : object.model()->condition_model.conditions_iter()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<template_model::SourceSpan> source_location(const PySemanticModel& object, std::string_view path) {
  return object.model()->queries().source_location(path);
}

template_model::diagnostic_model::DiagnosticModel to_diagnostic_model(const PySemanticModel& object) {
  return object.model()->queries().to_diagnostic_model();
}

DiagnosticModelParts diagnostic_model_parts(const PySemanticModel& object) {
  const template_model::model::ModelQueries& queries = object.model()->queries();
  return DiagnosticModelParts{queries.diagnostic_model_without_reference_records(), &queries};
}

}  // namespace stackvet::bindings::hostlink
