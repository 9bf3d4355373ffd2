// CelEngine: the library's default rule engine. It runs the native rule
// functions, the declarative rules, the caller's CEL rules and the caller's
// Guard rules over one semantic model.
//
//   auto built = CelEngine::create(std::move(config), *validator);
//   if (!built.ok()) return built.error().display();   // "Failed to load rules from a.json: ..."
//   std::shared_ptr<const CelEngine> engine = std::move(built).value();
//   auto report = engine::validate_template(*engine, *validator, bytes, options, "stack.yaml");
//
// A caller CEL rule file holds rules such as
//   {"rules": [{"rule_id": "S3_ENCRYPTION", "severity": "ERROR", "resource_type": "AWS::S3::Bucket",
//               "expression": "!has(resource.properties.BucketEncryption)",
//               "message": "Bucket {name} is not encrypted", "prop_path": "Properties"}]}
// The expression states the violation: true fires the rule. A rule with a
// resource_type runs once per resource of that type ("{name}" in the message
// becomes the logical id), one without runs once for the template. The
// expression may call only the functions of ALLOWED_CEL_FUNCTIONS.
//
// Caller CEL rules are untrusted: parsing has a nesting limit, evaluation a
// step budget and limits on the strings and lists it builds (see
// lang/cel/src/cel.h); a rule that runs out fails the evaluation. All the
// caller rules' evaluations of one run share a total of steps as well
// (CustomRuleLimits): when it runs out, the remaining evaluations are
// skipped and the run's report lists the budget and is incomplete.
//
// Built once, the engine is read-only: any number of evaluations may run on
// it at once from different threads.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "cel-engine/src/custom_rules.h"
#include "cel-engine/src/native_rule_slots.h"
#include "cel-engine/src/rule_evaluator.h"
#include "native-rules/src/rule_tables.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "validation-engine/src/engine/rule_engine.h"
#include "validation-engine/src/guard/guard_rules.h"

namespace stackvet::cel_engine {

using native_rules::RuleTables;
using validation_engine::engine::EngineConfig;
using validation_engine::engine::ModelHandle;
using validation_engine::engine::RuleEngine;
using validation_engine::engine::RuleMap;
using validation_engine::engine::ValidationOptions;
using validation_engine::guard::GuardRuleSet;

// The functions a caller CEL expression may call.
inline constexpr std::array<std::string_view, 32> ALLOWED_CEL_FUNCTIONS = {
    "has",        "all",          "exists",        "existsOne",     "exists_one",   "map",
    "filter",     "contains",     "size",          "max",           "min",          "startsWith",
    "endsWith",   "string",       "bytes",         "double",        "int",          "uint",
    "matches",    "duration",     "timestamp",     "getFullYear",   "getMonth",     "getDayOfYear",
    "getDayOfMonth", "getDate",   "getDayOfWeek",  "getHours",      "getMinutes",   "getSeconds",
    "getMilliseconds", "type"};

// The limits of the caller's CEL rules, set by the embedder: those of each
// evaluation, and the steps that all evaluations of one validation run may
// take together (customRuleStepsTotal when it runs out). An evaluation may
// take its own step limit or what is left of the total, whichever is less.
// An evaluation that runs out of its own limits gives no finding and records
// its budget (customRuleSteps, customRuleMemory); the others run as usual.
struct CustomRuleLimits {
  cel::EvalOptions evaluation;
  std::uint64_t max_total_steps = 20'000'000;
};

class CelEngine final : public RuleEngine {
 public:
  // What construction takes besides the configuration; the defaults are the
  // library's own native rule slots and embedded declarative rules.
  struct BuiltinRules {
    std::span<const NativeRuleSlot> native_slots = native_rule_slots();
    // Declarative rules; none: read the embedded document.
    std::optional<rule_evaluator::GeneratedRules> generated = std::nullopt;
  };

  static Result<std::shared_ptr<const CelEngine>, EngineError> create(
      EngineConfig config, const schema_validator::SchemaValidator& validator);
  static Result<std::shared_ptr<const CelEngine>, EngineError> create(
      EngineConfig config, const schema_validator::SchemaValidator& validator, BuiltinRules builtins,
      CustomRuleLimits limits = {});

  std::string_view engine_name() const override { return "cel"; }
  // Native rules, declarative rules, caller CEL rules, Guard rules, in this
  // order; categories the exclude filter names are dropped.
  Result<std::vector<Finding>, EngineError> evaluate(const ModelHandle& model,
                                                    const ValidationOptions& options) const override;
  // The built-in rules (less those only an empty native slot reports) and the
  // caller's, sorted by identifier.
  std::vector<rules::registry::RuleInfo> list_rules() const override;
  const RuleMap& rule_registry() const override { return rule_registry_; }
  RuleMap external_rule_metadata() const override { return rule_metadata(); }
  const diagnostics::metrics::PhaseMetric& engine_init_metric() const override { return init_metric_; }

  // The caller's CEL rules' metadata, then the Guard rules' entries whose
  // identifiers the CEL rules do not use.
  RuleMap rule_metadata() const;

  const RuleTables& rule_tables() const { return rule_tables_; }
  // Native rule functions that are present (filled slots).
  std::size_t native_rule_count() const { return native_rules_.size(); }
  const std::vector<CompiledCustomRule>& custom_rules() const { return custom_rules_; }
  const std::optional<GuardRuleSet>& guard_rules() const { return guard_rules_; }

 private:
  CelEngine() = default;

  std::vector<NativeRuleFn> native_rules_;
  std::vector<RuleDescriptor> global_rules_;
  absl::flat_hash_map<std::string, std::vector<RuleDescriptor>> rules_by_type_;
  std::vector<CompiledCustomRule> custom_rules_;
  CustomRuleLimits custom_rule_limits_;
  // Every variable name the caller's CEL rules read.
  std::set<std::string, std::less<>> referenced_names_;
  RuleTables rule_tables_;
  std::optional<GuardRuleSet> guard_rules_;
  RuleMap rule_registry_;
  RuleMap custom_rule_metadata_;
  diagnostics::metrics::PhaseMetric init_metric_;
};

// Checks and compiles one caller CEL rule (the messages of a failed check
// name the rule).
Result<CompiledCustomRule, std::string> compile_custom_rule(const CustomRuleDef& def);

}  // namespace stackvet::cel_engine
