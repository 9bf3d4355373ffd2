// RegoEngine: the rule engine whose rules are Rego policies.
//
//   auto built = rego_engine::RegoEngine::create(std::move(config), *validator);   // with the policy library
//   if (!built.ok()) return built.error().display();
//   auto report = engine::validate_template(**built, *validator, bytes, options, "stack.yaml");
//
// Construction loads one interpreter with the data document (32 embedded
// reference documents), the built-in policy library, the caller's Rego
// modules and the custom builtins; new_external() leaves the library out
// (the composite engine's engine for caller Rego rules). Every evaluation
// runs on a clone of that interpreter: the five core packages (unless
// built-in rules are off), then each caller package's `violation` set, each
// result read as rule output records, then the caller's Guard rules.
//
// A caller package is taken from the parsed module, and must define a rule
// named `violation`; construction fails otherwise.
//
// The core packages' step budget grows with the template (policy_step_budget).
// A core package that still runs out of steps or memory adds no findings and
// records its budget in the model (the run's report then lists it and is
// incomplete); the other packages run as usual. A caller package that runs
// out of the interpreter's steps, memory (the process's included) or depth
// adds no findings and records customRuleSteps, customRuleMemory or
// customRuleDepth; one that fails otherwise (a conflict, a type error) fails
// the evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rego/src/interpreter.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "validation-engine/src/guard/guard_rules.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::rego_engine {

using validation_engine::engine::EngineConfig;
using validation_engine::engine::Finding;
using validation_engine::engine::PhaseMetric;
using validation_engine::engine::EngineError;
using validation_engine::engine::ModelHandle;
using validation_engine::engine::RuleMap;
using validation_engine::engine::ValidationOptions;

inline constexpr std::string_view kLogTarget = "rego_engine::engine";
// Where the policies' print() and trace() lines go (level Info).
inline constexpr std::string_view kPrintTarget = "rego_engine::print";

// The five core packages' queries, in evaluation order.
inline constexpr std::array<std::string_view, 5> CORE_QUERIES = {
    "data.structure.violation", "data.intrinsics.violation", "data.references.violation",
    "data.best_practices.violation", "data.resources.violation",
};

// The step budget of each core package query over a rule input document of
// `input_nodes` values: the interpreter's default of 5,000,000 plus 16 steps
// per value, at most 100,000,000.
std::uint64_t policy_step_budget(std::size_t input_nodes);

class RegoEngine final : public validation_engine::engine::RuleEngine {
 public:
  // With the built-in policy library.
  static Result<std::shared_ptr<const RegoEngine>, EngineError> create(
      EngineConfig config, const schema_validator::SchemaValidator& validator);
  // Without it: only the caller's Rego modules (and Guard rules) run.
  static Result<std::shared_ptr<const RegoEngine>, EngineError> new_external(
      EngineConfig config, const schema_validator::SchemaValidator& validator);

  std::string_view engine_name() const override { return "rego"; }
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                    const ValidationOptions& options) const override;
  std::vector<rules::registry::RuleInfo> list_rules() const override;
  const RuleMap& rule_registry() const override { return rule_registry_; }
  RuleMap external_rule_metadata() const override;
  const PhaseMetric& engine_init_metric() const override { return engine_init_; }

  // A caller package: its query path text and the path's parts.
  struct CustomPackage {
    std::string query;               // "data.{package}.violation"
    std::vector<std::string> parts;  // "data", the package parts, "violation"
  };
  const std::vector<CustomPackage>& custom_packages() const { return custom_packages_; }
  const std::vector<std::string_view>& core_queries() const { return core_queries_; }
  bool builtins_disabled() const { return builtins_disabled_; }
  // Number of policy modules of the built-in library loaded.
  std::size_t handwritten_rule_count() const { return handwritten_rules_; }

 private:
  // Lets tests run the core packages under a budget of their choosing.
  friend struct RegoEngineTestAccess;

  RegoEngine() = default;
  static Result<std::shared_ptr<const RegoEngine>, EngineError> build(EngineConfig config,
                                                                      const schema_validator::SchemaValidator& validator,
                                                                      bool builtins_disabled);
  // A query that failed: its error, and which evaluation limit ran out (None
  // when the failure was not a limit).
  struct QueryFailure {
    EngineError error;
    lang::rego::LimitReached limit = lang::rego::LimitReached::None;
  };
  std::optional<QueryFailure> evaluate_query(const lang::rego::Interpreter& run, std::string_view query,
                                             const std::vector<std::string>& parts, std::string_view category,
                                             const ModelHandle& model,
                                             std::optional<rules::registry::RuleOrigin> origin,
                                             std::vector<Finding>& findings) const;

  lang::rego::Interpreter interpreter_;
  // The core queries whose package the loaded modules define (all five
  // with the complete library), in evaluation order.
  std::vector<std::string_view> core_queries_;
  std::vector<CustomPackage> custom_packages_;
  // The caller's Guard rules, when the configuration has any.
  std::optional<validation_engine::guard::GuardRuleSet> guard_rule_set_;
  RuleMap rule_registry_;
  mutable std::mutex custom_rule_metadata_mutex_;
  mutable RuleMap custom_rule_metadata_;
  PhaseMetric engine_init_;
  bool builtins_disabled_ = false;
  std::size_t handwritten_rules_ = 0;
  // The core packages' step budget for an input document of so many values.
  std::uint64_t (*policy_budget_)(std::size_t input_nodes) = policy_step_budget;
};

}  // namespace stackvet::rego_engine
