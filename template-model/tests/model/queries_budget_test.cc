// The scenario budget: per-call cap, cumulative limit, and which budget kind
// each cut records.
#include <gtest/gtest.h>

#include "template-model/src/model/scenario_budget.h"

namespace stackvet::template_model::model {
namespace {

using resolver::Concrete;
using resolver::Enum;
using resolver::ResolvedValue;

ResolvedValue enum_of(std::size_t n) {
  Enum e;
  e.variants.reserve(n);
  for (std::size_t i = 0; i < n; ++i) e.variants.push_back(Concrete{JsonData(static_cast<unsigned long long>(i))});
  return e;
}

TEST(ScenarioBudget, LimitsAndRecordedKinds) {
  struct Case {
    const char* name;
    std::uint64_t spent;
    std::size_t alternatives;
    std::uint64_t cap;
    std::size_t scenarios;
    bool truncated;
    std::vector<BudgetKind> recorded;
  };
  const Case cases[] = {
      {"no limit reached", 0, 5, kScenarioCombinationsPerValue, 5, false, {}},
      {"one left in the model", kScenarioCombinationsTotal - 1, 5, kScenarioCombinationsPerValue, 1, true,
       {BudgetKind::ScenarioCombinationsTotal}},
      {"per-value cap", 0, 300'000, kScenarioCombinationsPerValue, 262'144, true,
       {BudgetKind::ScenarioCombinationsPerValue}},
      {"caller's own cap records nothing", 0, 300, 257, 257, true, {}},
      {"remaining equals the per-value cap", kScenarioCombinationsTotal - kScenarioCombinationsPerValue, 300'000,
       kScenarioCombinationsPerValue, 262'144, true,
       {BudgetKind::ScenarioCombinationsPerValue, BudgetKind::ScenarioCombinationsTotal}},
      {"caller's cap beyond what remains", kScenarioCombinationsTotal - 10, 300, 257, 10, true,
       {BudgetKind::ScenarioCombinationsTotal}},
      {"spent", kScenarioCombinationsTotal, 2, kScenarioCombinationsPerValue, 0, true,
       {BudgetKind::ScenarioCombinationsTotal}},
  };
  for (const Case& c : cases) {
    ScenarioBudget budget(c.spent);
    ExhaustedBudgets exhausted;
    ScenarioEnumeration e = budget.enumerate(enum_of(c.alternatives), {}, c.cap, &exhausted);
    EXPECT_EQ(e.scenarios.size(), c.scenarios) << c.name;
    EXPECT_EQ(e.truncated, c.truncated) << c.name;
    EXPECT_EQ(exhausted.kinds(), c.recorded) << c.name;
    EXPECT_EQ(budget.spent(), c.spent + c.scenarios) << c.name;
  }
}

TEST(ScenarioBudget, ReachingTheLimitEmptiesLaterEnumerations) {
  ScenarioBudget budget(kScenarioCombinationsTotal - 1);
  ExhaustedBudgets exhausted;
  ScenarioEnumeration first = budget.enumerate(enum_of(5), {}, kScenarioCombinationsPerValue, &exhausted);
  ASSERT_EQ(first.scenarios.size(), 1u);
  EXPECT_TRUE(budget.exhausted());
  ScenarioEnumeration next = budget.enumerate(ResolvedValue(Concrete{JsonData("x")}), {}, 10, &exhausted);
  EXPECT_TRUE(next.scenarios.empty());
  EXPECT_TRUE(next.truncated);
  EXPECT_EQ(budget.spent(), kScenarioCombinationsTotal);
}

TEST(ScenarioBudget, AssumptionsCarryIntoScenarios) {
  ScenarioBudget budget;
  ResolvedValue v = ResolvedValue::conditional("C", Concrete{JsonData("a")}, Concrete{JsonData("b")});
  ScenarioEnumeration e = budget.enumerate(v, {{"C", false}}, 10, nullptr);
  ASSERT_EQ(e.scenarios.size(), 1u);
  EXPECT_EQ(e.scenarios[0].value, ResolvedValue(Concrete{JsonData("b")}));
  EXPECT_EQ(e.scenarios[0].conditions, (ConditionScenario{{"C", false}}));
}

}  // namespace
}  // namespace stackvet::template_model::model
