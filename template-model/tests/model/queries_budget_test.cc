// The scenario budget: per-call cap, cumulative limit, and which budget kind
// each cut records.
#include <gtest/gtest.h>

#include <algorithm>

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

// Every enumeration and every expansion opened outside it draw on one total
// of bytes: what an expansion leaves unused goes back, and once the total is
// spent later enumerations build nothing and name scenarioValueBytes.
TEST(ScenarioBudget, BytesTotalSharedByEnumerationsAndExpansions) {
  ScenarioBudget budget;
  std::uint64_t left = kScenarioValueBytesTotal;
  ScenarioBytes small = budget.open_bytes();
  const std::uint64_t small_given = small.left();
  EXPECT_EQ(small_given, std::min(kScenarioValueBytes, left));
  ASSERT_TRUE(small.take(100));
  budget.close_bytes(small, small_given);
  left -= 100;
  while (left > 0) {
    ScenarioBytes bytes = budget.open_bytes();
    const std::uint64_t given = bytes.left();
    ASSERT_EQ(given, std::min(kScenarioValueBytes, left));
    ASSERT_TRUE(bytes.take(given));
    budget.close_bytes(bytes, given);
    left -= given;
  }
  EXPECT_EQ(budget.open_bytes().left(), 0u);
  ExhaustedBudgets exhausted;
  ScenarioEnumeration e = budget.enumerate(enum_of(5), {}, kScenarioCombinationsPerValue, &exhausted);
  EXPECT_TRUE(e.scenarios.empty());
  EXPECT_TRUE(e.truncated);
  EXPECT_EQ(exhausted.kinds(), std::vector<BudgetKind>{BudgetKind::ScenarioValueBytes});
}

// Expansions open at once (one model validated on two threads) each get the
// per-value bound; the total is charged with what each used when it closes.
TEST(ScenarioBudget, ExpansionsOpenAtOnceEachGetTheirBound) {
  ScenarioBudget budget;
  ScenarioBytes first = budget.open_bytes();
  ScenarioBytes second = budget.open_bytes();
  const std::uint64_t given = first.left();
  EXPECT_EQ(given, kScenarioValueBytes);
  EXPECT_EQ(second.left(), given);
  ASSERT_TRUE(first.take(1000));
  ASSERT_TRUE(second.take(24));
  budget.close_bytes(first, given);
  budget.close_bytes(second, given);
  EXPECT_EQ(budget.open_bytes().left(), std::min(kScenarioValueBytes, kScenarioValueBytesTotal - 1024));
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
