#include "schema-validator/src/validate/branch_checks.h"

#include <utility>

#include "fmt/format.h"
#include "schema-validator/src/validate/branch_matching.h"
#include "schema-validator/src/validate/composition.h"
#include "schema-validator/src/validate/constraint_description.h"
#include "schema-validator/src/validate/findings.h"
#include "schema-validator/src/validate/reference_types.h"
#include "schema-validator/src/validate/required_groups.h"
#include "schema-validator/src/validate/scenarios.h"
#include "schema-validator/src/validate/value_check.h"
#include "template-model/src/values/format.h"

namespace stackvet::schema_validator::validate {

namespace {

using template_model::BudgetKind;

bool matches_some_pattern(std::string_view name, const store::PropMap& pattern_properties) {
  for (const auto& [pattern, schema] : pattern_properties) {
    auto compiled = template_model::pattern::compile(pattern.view());
    if (!compiled || pattern_search(*compiled, name) != false) return true;
  }
  return false;
}

// One F3017 at `path` when the value there fails `matches` in every kept
// scenario; `describe` names the constraint and `explain` gives the failures.
template <class Matches, class Explain>
void report_when_always_failing(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                                const std::string& path, Matches&& matches, Explain&& explain) {
  auto scenarios = cx.queries.feasible_scenarios_shared(logical_id, path);
  const JsonScenario* first = nullptr;
  for (const JsonScenario& s : *scenarios) {
    if (!consistent_with_current(cx, s.conditions)) continue;
    if (!scenario_compatible(cx, s.conditions) || s.value.is_null() ||
        value_is_indeterminate(cx, logical_id, path, s.value, s.conditions) || matches(s.value)) {
      return;
    }
    if (first == nullptr) first = &s;
  }
  if (first == nullptr) return;
  findings.push_back(schema_finding("F3017", explain(first->value), cx, logical_id, path, std::nullopt, std::nullopt));
}

}  // namespace

void check_branch_object(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                         std::string_view resource_type, const std::vector<std::string>& present,
                         const PropSchema& branch, const Definitions& definitions, std::string_view object_path,
                         std::uint64_t depth) {
  if (depth > kMatchDepthLimit) {
    cx.queries.record_budget_exhaustion(BudgetKind::SchemaMatchDepth);
    return;
  }
  if (!take_match_step()) return;
  ResolvedSchema resolved = store::resolve_ref(branch, definitions);
  const PropSchema& s = *resolved;
  if (s.ref_name) {
    findings.push_back(schema_finding(
        "F3003", fmt::format("Composition branch references undefined definition '{}'", s.ref_name->view()), cx,
        logical_id, object_path, std::nullopt, std::nullopt));
    return;
  }
  for (const auto& name : s.required) {
    if (contains_name(present, name.view())) {
      report_null_required_property(cx, findings, logical_id, object_path, name.view());
    } else if (!is_exempt_required_property(resource_type, name.view())) {
      findings.push_back(schema_finding("F3003", fmt::format("'{}' is a required property", name.view()), cx,
                                        logical_id, object_path, fmt::format("Add '{}'", name.view()), std::nullopt));
    }
  }
  if (s.additional_properties == false && !s.properties.empty()) {
    for (const std::string& name : present) {
      if (s.properties.contains(name) || matches_some_pattern(name, s.pattern_properties)) continue;
      findings.push_back(schema_finding("F3002",
                                        fmt::format("Additional properties are not allowed ('{}' was unexpected)", name),
                                        cx, logical_id, child_path(object_path, name), std::nullopt, std::nullopt));
    }
  }
  report_dependency(cx, findings, logical_id, present, s, object_path);
  check_required_groups(cx, findings, logical_id, present, group_names(s.required_or), group_names(s.required_xor),
                        object_path);
  check_composition_branch(cx, findings, logical_id, s, definitions, object_path);
  for (const IfThenElse& entry : s.if_then_else) {
    const bool holds = condition_holds(entry.condition, present, cx, logical_id, definitions, object_path);
    const auto& chosen = holds ? entry.then_schema : entry.else_schema;
    if (!chosen) continue;
    if (entry.from_overlay) {
      check_branch_object(cx, findings, logical_id, resource_type, present, *chosen, definitions, object_path,
                          depth + 1);
    } else {
      report_dependency(cx, findings, logical_id, present, *chosen, object_path);
    }
  }
}

void check_composition_branch(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                              const PropSchema& branch, const Definitions& definitions, std::string_view object_path) {
  namespace format = template_model::format;
  ResolvedSchema resolved = store::resolve_ref(branch, definitions);
  const PropSchema& s = *resolved;
  const bool value_level = has_value_constraints(s);
  std::vector<std::pair<std::string_view, ResolvedSchema>> declared;
  bool any_constrained = false;
  for (const auto& [name, property] : s.properties) {
    ResolvedSchema r = store::resolve_ref(property, definitions);
    any_constrained = any_constrained || store::has_constraints(*r);
    declared.emplace_back(name.view(), std::move(r));
  }
  if (!any_constrained && !value_level) return;

  for (const auto& entry : declared) {
    const std::string_view name = entry.first;  // a plain variable: lambdas below capture it
    const PropSchema& p = *entry.second;
    const std::string path = child_path(object_path, name);
    report_when_always_failing(
        cx, findings, logical_id, path, [&](const JsonData& v) { return branch_value_matches(v, p, definitions, 0); },
        [&](const JsonData& v) {
          const BranchFailures failures = check_branch_value(v, p, definitions, 0, path);
          return fmt::format("{} at '{}' does not satisfy the composition branch constraint ({}): {}",
                             format::render_value(v), name, describe_constraint(p),
                             summarize_branch_failures(failures, path));
        });
  }
  if (!value_level) return;
  // The branch's value-level part alone: object structure is judged above.
  PropSchema value_part = s;
  value_part.ref_name.reset();
  value_part.properties = {};
  value_part.pattern_properties = {};
  value_part.dependent_required = {};
  value_part.dependent_excluded = {};
  value_part.required.clear();
  value_part.required_or.clear();
  value_part.required_xor.clear();
  value_part.additional_properties.reset();
  const std::string path(object_path);
  report_when_always_failing(
      cx, findings, logical_id, path,
      [&](const JsonData& v) { return branch_value_matches(v, value_part, definitions, 0); },
      [&](const JsonData& v) {
        const BranchFailures failures = check_branch_value(v, value_part, definitions, 0, path);
        return fmt::format("{} does not satisfy the composition branch constraint ({}): {}", format::render_value(v),
                           describe_constraint(value_part), summarize_branch_failures(failures, path));
      });
}

}  // namespace stackvet::schema_validator::validate
