#include "template-model/src/checks/model_view.h"

namespace stackvet::template_model::checks {

std::optional<std::vector<ConditionAssignment>> scenario_assignments(
    const resolved_value::ConditionAssignment& conditions, const std::optional<std::string>& resource_condition) {
  std::vector<ConditionAssignment> list;
  list.reserve(conditions.size() + 1);
  for (const auto& [name, value] : conditions) list.push_back({name, value});
  if (resource_condition) {
    auto it = conditions.find(*resource_condition);
    if (it == conditions.end()) list.push_back({*resource_condition, true});
    else if (!it->second) return std::nullopt;
  }
  return list;
}

}  // namespace stackvet::template_model::checks
