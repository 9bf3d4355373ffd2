// The five exported objects and what each operation does once its arguments
// are read. The entry points (exports/operations.cc) only read arguments,
// call these under the operation guard and write the results.
//
//   auto built = new_cel_engine(EngineConfig{});
//   if (!built.ok()) return built.error().msg;
//   std::uint64_t handle = handle_of_new(std::move(built).value());
//   HandleRef<PyCelEngine> engine(handle);
//   auto report = validate_template(*engine, bytes, ValidateConfig{}, "stack.yaml");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/src/hostlink/objects.h"
#include "bindings/src/hostlink/records.h"
#include "diagnostics/src/output.h"
#include "rules/src/registry.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "template-model/src/model/diagnostic_model.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/aws_cli/command.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::bindings::hostlink {

inline constexpr std::string_view LIBRARY_VERSION = "1.12.0";

// In a library built without the Rego engine, building a Rego engine object
// fails with this message.
inline constexpr std::string_view REGO_ENGINE_UNAVAILABLE =
    "The Rego engine is not available in this build of the library";

// An engine object: one rule engine and the schema validator built from the
// same configuration. Read-only after construction.
class EngineObject : public ExportedObject {
 public:
  const validation_engine::engine::RuleEngine& engine() const { return *engine_; }
  const schema_validator::SchemaValidator& validator() const { return *validator_; }

 protected:
  EngineObject(ObjectKind kind, std::shared_ptr<const validation_engine::engine::RuleEngine> engine,
               std::shared_ptr<const schema_validator::SchemaValidator> validator)
      : ExportedObject(kind), engine_(std::move(engine)), validator_(std::move(validator)) {}

 private:
  std::shared_ptr<const validation_engine::engine::RuleEngine> engine_;
  std::shared_ptr<const schema_validator::SchemaValidator> validator_;
};

template <ObjectKind Kind>
class EngineObjectOf final : public EngineObject {
 public:
  static constexpr ObjectKind KIND = Kind;
  EngineObjectOf(std::shared_ptr<const validation_engine::engine::RuleEngine> engine,
                 std::shared_ptr<const schema_validator::SchemaValidator> validator)
      : EngineObject(Kind, std::move(engine), std::move(validator)) {}
};

using PyCelEngine = EngineObjectOf<ObjectKind::CelEngine>;
using PyRegoEngine = EngineObjectOf<ObjectKind::RegoEngine>;
using PyCompositeEngine = EngineObjectOf<ObjectKind::CompositeEngine>;

class PySchemaValidator final : public ExportedObject {
 public:
  static constexpr ObjectKind KIND = ObjectKind::SchemaValidator;
  explicit PySchemaValidator(std::shared_ptr<const schema_validator::SchemaValidator> validator)
      : ExportedObject(KIND), validator_(std::move(validator)) {}
  const schema_validator::SchemaValidator& validator() const { return *validator_; }

 private:
  std::shared_ptr<const schema_validator::SchemaValidator> validator_;
};

class PySemanticModel final : public ExportedObject {
 public:
  static constexpr ObjectKind KIND = ObjectKind::SemanticModel;
  explicit PySemanticModel(std::shared_ptr<const template_model::model::SemanticModel> model)
      : ExportedObject(KIND), model_(std::move(model)) {}
  const std::shared_ptr<const template_model::model::SemanticModel>& model() const { return model_; }

 private:
  std::shared_ptr<const template_model::model::SemanticModel> model_;
};

template <typename T>
using Made = Result<std::unique_ptr<T>, ValidationError>;

// ---- engine objects ----
Made<PyCelEngine> new_cel_engine(validation_engine::engine::EngineConfig config);
Made<PyRegoEngine> new_rego_engine(validation_engine::engine::EngineConfig config);
Made<PyCompositeEngine> new_composite_engine(validation_engine::engine::CompositeEngineConfig config);

// "cel", "rego" or "composite", by the object's kind.
std::string_view engine_name(const EngineObject& object);
Result<std::vector<rules::registry::RuleInfo>, ValidationError> list_rules(const EngineObject& object);
// A template that cannot be read gives a report with status Error; only an
// engine error is a ValidationError.
Result<diagnostics::output::ValidationReport, ValidationError> validate_template(const EngineObject& object,
                                                                                std::string_view template_bytes,
                                                                                const ValidateConfig& config,
                                                                                std::string file_path);
Result<validation_engine::aws_cli::AwsCliCommandValidation, ValidationError> validate_aws_cli_command(
    const EngineObject& object, const validation_engine::aws_cli::AwsCliCommandContext& request);

// ---- schema validator object ----
Made<PySchemaValidator> new_schema_validator(schema_validator::SchemaValidatorConfig config);
std::vector<rules::registry::RuleInfo> list_rules(const PySchemaValidator& object);
std::uint32_t schema_count(const PySchemaValidator& object);
// Findings projected at the Standard level in the order produced; no floor,
// filter, sort or removal of duplicates.
PySchemaValidationResult validate(const PySchemaValidator& object, const PySemanticModel& model,
                                  const std::optional<std::string>& region);

// ---- semantic model object ----
// A template that cannot be read is a ValidationError ("{line}:{column}: {message}").
Made<PySemanticModel> parse_model(std::string_view template_bytes);
// Condition names of the condition analysis, sorted (any order is allowed;
// sorted keeps the output independent of hashing).
std::vector<std::string> condition_names(const PySemanticModel& object);
std::optional<template_model::SourceSpan> source_location(const PySemanticModel& object, std::string_view path);
template_model::diagnostic_model::DiagnosticModel to_diagnostic_model(const PySemanticModel& object);
// The diagnostic model to be written as it goes (see lower_diagnostic_model_parts).
DiagnosticModelParts diagnostic_model_parts(const PySemanticModel& object);

}  // namespace stackvet::bindings::hostlink
