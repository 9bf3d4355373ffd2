// Condition scenarios of resources: satisfiability, merging, and the
// scenarios of Fargate task definitions (helpers.h).
#include "native-rules/src/resource_properties/helpers.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "template-model/src/checks/model_view.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/format.h"

namespace stackvet::native_rules::resource_properties {

bool scenario_is_satisfiable(const SemanticModel& model, std::string_view logical_id,
                             const ConditionScenario& scenario) {
  std::optional<std::string> own_condition;
  if (const auto* resource = model.resource(logical_id)) own_condition = resource->condition;
  std::optional<std::vector<template_model::conditions::ConditionAssignment>> list =
      template_model::checks::scenario_assignments(scenario, own_condition);
  if (!list) return false;
  if (list->empty()) return true;
  return template_model::conditions::is_satisfiable(model.condition_model, *list);
}

std::optional<ConditionScenario> merge_scenarios(const SemanticModel& model, std::string_view logical_id,
                                                 const ConditionScenario& a, const ConditionScenario& b) {
  ConditionScenario merged = a;
  for (const auto& [name, value] : b) {
    auto [it, inserted] = merged.emplace(name, value);
    if (!inserted && it->second != value) return std::nullopt;
  }
  if (!scenario_is_satisfiable(model, logical_id, merged)) return std::nullopt;
  return merged;
}

bool merges_with_any(const SemanticModel& model, std::string_view logical_id, const ConditionScenario& scenario,
                     std::span<const ConditionScenario> scenarios) {
  for (const ConditionScenario& other : scenarios) {
    if (merge_scenarios(model, logical_id, scenario, other)) return true;
  }
  return false;
}

std::vector<ConditionScenario> fargate_scenarios(const SemanticModel& model, std::string_view logical_id) {
  std::vector<ConditionScenario> out;
  template_model::model::SharedJsonScenarios scenarios =
      model.queries().feasible_scenarios_shared(logical_id, "Properties.RequiresCompatibilities");
  for (const auto& scenario : *scenarios) {
    const JsonArray* items = scenario.value.if_array();
    if (items == nullptr) continue;
    bool fargate = false;
    for (const JsonData& item : *items) {
      const std::string* s = item.if_string();
      if (s != nullptr && *s == "FARGATE") {
        fargate = true;
        break;
      }
    }
    if (fargate && scenario_is_satisfiable(model, logical_id, scenario.conditions)) {
      out.push_back(scenario.conditions);
    }
  }
  return out;
}

}  // namespace stackvet::native_rules::resource_properties
