#include "template-model/src/model/scenario_budget.h"

#include <algorithm>

namespace stackvet::template_model::model {

ScenarioEnumeration ScenarioBudget::enumerate(const resolver::ResolvedValue& value,
                                              const ConditionScenario& assumptions, std::uint64_t cap,
                                              BudgetRecorder* recorder) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t count = count_.load(std::memory_order_relaxed);
  ScenarioEnumeration result;
  if (count >= kScenarioCombinationsTotal) {
    if (recorder) recorder->record(BudgetKind::ScenarioCombinationsTotal);
    result.truncated = true;
    return result;
  }
  const std::uint64_t remaining = kScenarioCombinationsTotal - count;
  const std::uint64_t limit = std::min(cap, remaining);
  result.cap = limit;
  result.truncated =
      resolved_value::enumerate_scenarios(value, assumptions, static_cast<std::size_t>(limit), result.scenarios);
  if (result.truncated && recorder) {
    if (cap == kScenarioCombinationsPerValue && remaining >= kScenarioCombinationsPerValue) {
      recorder->record(BudgetKind::ScenarioCombinationsPerValue);
    }
    if (remaining <= cap) recorder->record(BudgetKind::ScenarioCombinationsTotal);
  }
  count_.store(count + result.scenarios.size(), std::memory_order_relaxed);
  return result;
}

}  // namespace stackvet::template_model::model
