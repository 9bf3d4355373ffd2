#include "cel-engine/src/engine.h"

#include <algorithm>
#include <chrono>

#include "fmt/format.h"
#include "rules/src/registry.h"
#include "support/src/log.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/coerce.h"
#include "validation-engine/src/engine/finding_constructors.h"
#include "validation-engine/src/engine/rule_input.h"

namespace stackvet::cel_engine {

using validation_engine::engine::RuleRegistryEntry;

namespace {

constexpr std::string_view kLogTarget = "cel_engine::engine";

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool is_allowed_function(std::string_view name) {
  return std::find(ALLOWED_CEL_FUNCTIONS.begin(), ALLOWED_CEL_FUNCTIONS.end(), name) != ALLOWED_CEL_FUNCTIONS.end();
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

EngineError error(std::string text) { return EngineError::message(std::move(text)); }

// The steps the caller's CEL rules of one run have left, and the limits
// their evaluations ran into.
class CustomRuleSteps {
 public:
  CustomRuleSteps(const CustomRuleLimits& limits, const template_model::model::SemanticModel& model)
      : limits_(limits), model_(model), left_(limits.max_total_steps) {}

  // The rule's verdict; none when the evaluation ran out of one of its limits
  // (recorded as its budget) or of the run's total (from then on).
  Result<std::optional<bool>, EngineError> run(const CompiledCustomRule& rule, const cel::Activation& context) {
    if (spent_) return std::optional<bool>();
    cel::EvalOptions options = limits_.evaluation;
    const bool total_binds = left_ < options.max_steps;
    if (total_binds) options.max_steps = left_;
    cel::EvalStats stats;
    auto fired = run_custom_rule(rule, context, options, &stats);
    left_ -= std::min(left_, stats.steps);
    if (fired.ok()) return std::optional<bool>(*fired);
    using cel::EvalLimit;
    using template_model::BudgetKind;
    const cel::EvalOptions& own = limits_.evaluation;
    switch (stats.limit) {
      case EvalLimit::None: return Err{std::move(fired).error()};
      case EvalLimit::Steps:
        if (total_binds) {
          spent_ = true;
          return std::optional<bool>();
        }
        model_.record_budget(BudgetKind::CustomRuleSteps, own.max_steps);
        break;
      case EvalLimit::StringSize: model_.record_budget(BudgetKind::CustomRuleMemory, own.max_string_size); break;
      case EvalLimit::ListSize: model_.record_budget(BudgetKind::CustomRuleMemory, own.max_list_size); break;
      case EvalLimit::ComprehensionSize:
        model_.record_budget(BudgetKind::CustomRuleMemory, own.max_comprehension_size);
        break;
    }
    log::info(kLogTarget, "{}; that evaluation is skipped", fired.error().display());
    return std::optional<bool>();
  }
  bool spent() const { return spent_; }

 private:
  const CustomRuleLimits& limits_;
  const template_model::model::SemanticModel& model_;
  std::uint64_t left_;
  bool spent_ = false;
};

}  // namespace

Result<CompiledCustomRule, std::string> compile_custom_rule(const CustomRuleDef& def) {
  using template_model::coerce::trim;
  if (trim(def.rule_id).empty()) return Err{std::string("Custom rule has an empty 'rule_id'")};
  if (!rules::registry::is_valid_rule_id(def.rule_id)) {
    return Err{fmt::format(
        "Custom rule '{}' has an invalid 'rule_id': only letters, digits, and the separators '_', '.', '-' are allowed",
        def.rule_id)};
  }
  if (trim(def.message).empty()) return Err{fmt::format("Custom rule '{}' has an empty 'message'", def.rule_id)};
  if (trim(def.expression).empty()) return Err{fmt::format("Custom rule '{}' has an empty 'expression'", def.rule_id)};
  auto program = cel::compile(def.expression);
  if (!program.ok()) {
    return Err{fmt::format("Failed to compile CEL expression for rule '{}': {}", def.rule_id, program.error().message)};
  }
  // called_functions() is in byte order, so the name reported first is fixed.
  for (const std::string& name : program->called_functions()) {
    if (is_identifier(name) && !is_allowed_function(name)) {
      return Err{fmt::format("Custom rule '{}' references unknown function '{}'", def.rule_id, name)};
    }
  }
  return CompiledCustomRule{
      .rule_id = def.rule_id,
      .severity = def.severity,
      .category = def.category,
      .resource_type = def.resource_type,
      .message = def.message,
      .prop_path = def.prop_path,
      .suggested_fix = def.suggested_fix,
      .program = std::move(program).value(),
      .origin = RuleOrigin::Custom,
  };
}

Result<std::shared_ptr<const CelEngine>, EngineError> CelEngine::create(
    EngineConfig config, const schema_validator::SchemaValidator& validator) {
  return create(std::move(config), validator, BuiltinRules{});
}

Result<std::shared_ptr<const CelEngine>, EngineError> CelEngine::create(
    EngineConfig config, const schema_validator::SchemaValidator& validator, BuiltinRules builtins,
    CustomRuleLimits limits) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<CelEngine> engine(new CelEngine());
  engine->custom_rule_limits_ = limits;

  // 1. The schema validator's per-type metadata, shared with the native rules.
  auto metadata = validator.schema_metadata();
  if (!metadata.ok()) return Err{error(metadata.error().display())};

  // 2. Native rules: the slots that hold a function, in slot order.
  for (const NativeRuleSlot& slot : builtins.native_slots) {
    if (slot.fn != nullptr) engine->native_rules_.push_back(slot.fn);
  }

  // 3. Declarative rules, grouped by resource type.
  if (!builtins.generated) {
    auto loaded = rule_evaluator::load_generated_rules();
    if (!loaded.ok()) return Err{std::move(loaded).error()};
    builtins.generated = std::move(loaded).value();
  }
  engine->global_rules_ = std::move(builtins.generated->global_rules);
  engine->rules_by_type_ = std::move(builtins.generated->rules_by_type);

  // 4. The built-in rules this engine can report.
  absl::flat_hash_set<std::string_view> unavailable = unavailable_native_rule_ids(builtins.native_slots);
  for (auto& [id, entry] : validation_engine::engine::builtin_rule_registry()) {
    if (!unavailable.contains(id)) engine->rule_registry_.emplace(id, std::move(entry));
  }

  // 5. Guard rules, compiled before the caller's CEL rules.
  auto guard = validation_engine::guard::compile_guard_sources(config.guard_rules);
  if (!guard.ok()) return Err{error(std::move(guard).error())};
  engine->guard_rules_ = std::move(guard).value();

  // 6. Caller CEL rules, source by source.
  for (const auto& source : config.custom_rules) {
    auto file = read_custom_rule_file(source.content);
    if (!file.ok()) return Err{error(fmt::format("Failed to load rules from {}: {}", source.name, file.error()))};
    std::vector<CompiledCustomRule> compiled;
    for (const CustomRuleDef& def : file->rules) {
      auto rule = compile_custom_rule(def);
      if (!rule.ok()) return Err{error(fmt::format("Failed to load rules from {}: {}", source.name, rule.error()))};
      compiled.push_back(std::move(rule).value());
    }
    log::info(kLogTarget, "Loaded {} custom rules from {}", compiled.size(), source.name);
    for (const CompiledCustomRule& rule : compiled) {
      if (engine->custom_rule_metadata_.contains(rule.rule_id)) continue;
      engine->custom_rule_metadata_.emplace(rule.rule_id, RuleRegistryEntry{
                                                              .description = rule.message,
                                                              .category = rule.category,
                                                              .severity = rule.severity,
                                                              .origin = RuleOrigin::Custom,
                                                          });
    }
    for (const CompiledCustomRule& rule : compiled) {
      const auto& names = rule.program.referenced_names();
      engine->referenced_names_.insert(names.begin(), names.end());
    }
    std::move(compiled.begin(), compiled.end(), std::back_inserter(engine->custom_rules_));
  }

  // 7. What the engine holds.
  log::info(kLogTarget,
            "CelEngine initialized: {} native rule fns, {} custom rules, {} Guard rules, {} registry + {} external "
            "metadata entries",
            engine->native_rules_.size(), engine->custom_rules_.size(),
            engine->guard_rules_ ? engine->guard_rules_->metadata.size() : 0, engine->rule_registry_.size(),
            engine->custom_rule_metadata_.size());

  // 8-12. Rule tables, adapted to the caller's additional schemas.
  auto tables = native_rules::load_rule_tables();
  if (!tables.ok()) return Err{std::move(tables).error()};
  engine->rule_tables_ = std::move(tables).value();
  const auto& overlay = validator.overlay_indexes();
  for (const std::string& name : overlay.names) engine->rule_tables_.known_resource_types.insert(name);
  auto getatt = overlay.merged_getatt_data();
  if (!getatt.ok()) return Err{error(getatt.error().display())};
  engine->rule_tables_.getatt_data = std::move(getatt).value();
  for (const auto& [type, identifiers] : overlay.primary_identifiers) {
    engine->rule_tables_.primary_identifiers.insert_or_assign(type, identifiers);
  }
  engine->rule_tables_.schema_metadata = std::move(metadata).value();

  // 13. The whole construction's duration.
  engine->init_metric_ = diagnostics::metrics::PhaseMetric::since(start);
  return std::shared_ptr<const CelEngine>(std::move(engine));
}

RuleMap CelEngine::rule_metadata() const {
  RuleMap out = custom_rule_metadata_;
  if (guard_rules_) {
    for (const auto& [id, entry] : guard_rules_->metadata) out.emplace(id, entry);  // existing entries stay
  }
  return out;
}

std::vector<rules::registry::RuleInfo> CelEngine::list_rules() const {
  return validation_engine::engine::collect_rule_infos(rule_registry_, rule_metadata());
}

Result<std::vector<Finding>, EngineError> CelEngine::evaluate(const ModelHandle& model,
                                                             const ValidationOptions& options) const {
  // 1. The rule input document, built once for every rule of the run: whole
  // when caller rules read it, else with the records the built-in rules read.
  auto input = validation_engine::engine::model_to_rule_input(
      *model, custom_rules_.empty() ? validation_engine::engine::RuleInputRecords::BuiltInRules
                                    : validation_engine::engine::RuleInputRecords::All);
  if (!input.ok()) return Err{std::move(input).error()};
  const template_model::model::ModelQueries& queries = model->queries();
  // 2-4.
  const std::set<std::string> excluded = options.filters.excluded_categories();
  const std::optional<std::string> region = options.pseudo_parameter_overrides.region;
  std::vector<Finding> findings;

  // 5. Built-in rules.
  if (!options.disable_builtin_rules) {
    NativeRuleContext context{model, *input, region, rule_tables_};
    for (NativeRuleFn fn : native_rules_) validation_engine::engine::append_findings(findings, fn(context));
    if (!excluded.empty()) {
      std::erase_if(findings,
                    [&](const Finding& f) { return rule_evaluator::category_excluded(f.rule_id, excluded); });
    }

    // Declarative rules keyed by type (types in byte order), then the global ones.
    std::vector<Finding> declarative;
    std::vector<std::string_view> types;
    types.reserve(rules_by_type_.size());
    for (const auto& [type, _] : rules_by_type_) types.push_back(type);
    std::sort(types.begin(), types.end());
    for (std::string_view type : types) {
      std::span<const std::string> ids = queries.resources_of_type(type);
      if (ids.empty()) continue;
      std::vector<const RuleDescriptor*> active;
      for (const RuleDescriptor& rule : rules_by_type_.find(absl::string_view(type.data(), type.size()))->second) {
        if (!rule_evaluator::category_excluded(rule.rule_id, excluded)) active.push_back(&rule);
      }
      for (const std::string& id : ids) {
        for (const RuleDescriptor* rule : active) rule_evaluator::evaluate_rule(declarative, queries, id, type, *rule);
      }
    }
    if (!global_rules_.empty()) {
      std::vector<const template_model::model::ResolvedResource*> resources;
      resources.reserve(model->resources.size());
      for (const auto& [_, resource] : model->resources) resources.push_back(&resource);
      std::sort(resources.begin(), resources.end(),
                [](const auto* a, const auto* b) { return a->logical_id < b->logical_id; });
      for (const RuleDescriptor& rule : global_rules_) {
        if (rule_evaluator::category_excluded(rule.rule_id, excluded)) continue;
        for (const auto* resource : resources) {
          rule_evaluator::evaluate_rule(declarative, queries, resource->logical_id, resource->resource_type, rule);
        }
      }
    }
    validation_engine::engine::append_findings(findings, std::move(declarative));
  }

  // 6. Caller CEL rules, over one conversion of the rule input document,
  // within the run's total of steps.
  if (!custom_rules_.empty()) {
    CustomRuleDocument document(*input, queries, referenced_names_);
    CustomRuleSteps steps(custom_rule_limits_, *model);
    for (const CompiledCustomRule& rule : custom_rules_) {
      if (steps.spent()) break;
      if (rule.category && excluded.contains(*rule.category)) continue;
      if (!rule.resource_type) {
        cel::Activation context = custom_rule_context(document, std::nullopt);
        auto fired = steps.run(rule, context);
        if (!fired.ok()) return Err{std::move(fired).error()};
        if (fired->value_or(false)) custom_rule_finding(findings, rule, queries, std::nullopt, rule.message);
        continue;
      }
      for (const std::string& id : queries.resources_of_type(*rule.resource_type)) {
        cel::Activation context = custom_rule_context(document, id);
        auto fired = steps.run(rule, context);
        if (!fired.ok()) return Err{std::move(fired).error()};
        if (steps.spent()) break;
        if (fired->value_or(false)) custom_rule_finding(findings, rule, queries, id, replace_all(rule.message, "{name}", id));
      }
    }
    if (steps.spent()) {
      model->record_budget(template_model::BudgetKind::CustomRuleStepsTotal, custom_rule_limits_.max_total_steps);
      log::info(kLogTarget, "Custom CEL rules ran out of their {} steps; the remaining evaluations were skipped",
                custom_rule_limits_.max_total_steps);
    }
  }

  // 7. Guard rules.
  if (guard_rules_) {
    auto guard = validation_engine::guard::run_guard_checks(*guard_rules_, *model);
    if (!guard.ok()) return Err{std::move(guard).error()};
    validation_engine::engine::append_findings(findings, std::move(*guard));
  }
  return findings;
}

}  // namespace stackvet::cel_engine
