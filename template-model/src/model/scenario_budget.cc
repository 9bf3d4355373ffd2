#include "template-model/src/model/scenario_budget.h"

#include <algorithm>

namespace stackvet::template_model::model {

ScenarioEnumeration ScenarioBudget::enumerate(const resolver::ResolvedValue& value,
                                              const ConditionScenario& assumptions, std::uint64_t cap,
                                              BudgetRecorder* recorder) {
  return enumerate_with(cap, recorder, [&](std::uint64_t limit, ScenarioBytes& bytes) {
    CountedScenarios made;
    made.truncated = resolved_value::enumerate_scenarios(value, assumptions, static_cast<std::size_t>(limit),
                                                         made.scenarios, &bytes);
    made.count = made.scenarios.size();
    return made;
  });
}

ScenarioEnumeration ScenarioBudget::enumerate_with(
    std::uint64_t cap, BudgetRecorder* recorder,
    absl::FunctionRef<CountedScenarios(std::uint64_t cap, ScenarioBytes& bytes)> run) {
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
  const std::uint64_t given = std::min(kScenarioValueBytes, bytes_left_);
  ScenarioBytes bytes(given);
  CountedScenarios made = run(limit, bytes);
  bytes_left_ -= given - bytes.left();
  result.scenarios = std::move(made.scenarios);
  result.truncated = made.truncated || bytes.exceeded();
  if (bytes.exceeded()) {
    if (recorder) recorder->record(BudgetKind::ScenarioValueBytes);
  } else if (result.truncated && recorder) {
    if (cap == kScenarioCombinationsPerValue && remaining >= kScenarioCombinationsPerValue) {
      recorder->record(BudgetKind::ScenarioCombinationsPerValue);
    }
    if (remaining <= cap) recorder->record(BudgetKind::ScenarioCombinationsTotal);
  }
  count_.store(count + made.count, std::memory_order_relaxed);
  return result;
}

ScenarioBytes ScenarioBudget::open_bytes() {
  std::lock_guard<std::mutex> lock(mu_);
  return ScenarioBytes(std::min(kScenarioValueBytes, bytes_left_));
}

void ScenarioBudget::close_bytes(const ScenarioBytes& bytes, std::uint64_t given) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t used = given - std::min(given, bytes.left());
  bytes_left_ -= std::min(used, bytes_left_);
}

}  // namespace stackvet::template_model::model
