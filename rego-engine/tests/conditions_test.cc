// Condition logic builtins.
#include <algorithm>

#include "rego-engine/tests/builtins_fixture.h"
#include "template-model/src/conditions/satisfiability.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kTemplate = R"(Parameters:
  Env:
    Type: String
    AllowedValues: [dev, prod, test]
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  NotProd: !Not [!Condition IsProd]
  IsDev: !Equals [!Ref Env, dev]
  Always: !Equals [a, a]
Resources:
  ProdQueue:
    Type: AWS::SQS::Queue
    Condition: IsProd
  DevQueue:
    Type: AWS::SQS::Queue
    Condition: NotProd
  Plain:
    Type: AWS::SQS::Queue
)";

TEST(ConditionLogic, Satisfiability) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string argument;
    bool expected;
  };
  const Case cases[] = {
      {"{}", true},
      {R"("text")", true},
      {"7", true},
      {R"({"IsProd": "yes"})", true},
      {R"({"IsProd": true, "NotProd": true})", false},
      {R"({"IsProd": true})", true},
      {R"({"IsProd": true, "IsDev": true})", false},
      {R"({"IsProd": false, "IsDev": false})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.eval("is_satisfiable(" + c.argument + ")"), Value::boolean(c.expected)) << c.argument;
  }
}

TEST(ConditionLogic, Implications) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string expression;
    bool expected;
  };
  const Case cases[] = {
      {"condition_implies(null, null)", false},
      {R"(condition_implies("IsProd", null))", true},
      {R"(condition_implies("IsProd", "IsProd"))", true},
      {R"(condition_implies("Unknown", "Unknown"))", true},
      {"condition_implies(null, 5)", false},
      {R"(condition_implies("IsDev", "NotProd"))", true},
      {R"(condition_implies("NotProd", "IsDev"))", false},
      {R"(conjunction_implies("IsProd", "IsDev", null))", true},
      {R"(conjunction_implies(null, null, "Always"))", true},
      {R"(conjunction_implies(null, null, "IsProd"))", false},
      {R"(conjunction_implies("IsDev", null, "NotProd"))", true},
      {R"(conjunction_implies("NotProd", null, "IsDev"))", false},
  };
  for (const Case& c : cases) EXPECT_EQ(f.eval(c.expression), Value::boolean(c.expected)) << c.expression;
  EXPECT_EQ(f.error(R"(condition_implies(5, "IsProd"))"), "not a string");
  EXPECT_EQ(f.error(R"(condition_implies("IsProd", 5))"), "not a string");
  EXPECT_EQ(f.error(R"(conjunction_implies(null, null, 5))"), "not a string");
  EXPECT_EQ(f.error(R"(conjunction_implies(1, null, "IsProd"))"), "not a string");
}

TEST(ConditionLogic, ContextsCover) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string expression;
    bool expected;
  };
  const Case cases[] = {
      {R"(contexts_cover("", ["IsProd", "!IsProd"]))", true},
      {R"(contexts_cover("", ["IsProd", "IsDev"]))", false},
      {R"(contexts_cover("NotProd", ["IsDev"]))", false},
      {R"(contexts_cover("NotProd,!IsDev", ["IsProd", "!IsProd"]))", true},
      {R"(contexts_cover("IsProd,", ["NotProd", ""]))", true},
      {R"(contexts_cover("IsProd", []))", false},
      {R"(contexts_cover("IsProd,IsDev", []))", true},
  };
  for (const Case& c : cases) EXPECT_EQ(f.eval(c.expression), Value::boolean(c.expected)) << c.expression;
  EXPECT_EQ(f.error(R"(contexts_cover(null, []))"), "not a string");
  EXPECT_EQ(f.error(R"(contexts_cover("", "IsProd"))"), "not an array");
}

// A question asked again in one run is answered from memory, charging the
// work its queries charged: the answers, the model's totals and the budget
// they record are those of asking every time, wherever the totals start
// (the totals run out before, between or inside the repeated questions).
TEST(ConditionLogic, RepeatedCoverQuestionsSpendAsAskingEveryTime) {
  namespace conditions = template_model::conditions;
  const std::vector<std::vector<conditions::ConditionAssignment>> alternatives = {
      conditions::context_assignments("NotProd")};
  const auto given = conditions::context_assignments("IsDev");
  std::uint64_t work = 0;
  {
    BuiltinsFixture one(kTemplate);
    EXPECT_EQ(one.eval(R"(contexts_cover("IsDev", ["NotProd"]))"), json("true"));
    work = one.model()->condition_model.satisfiability_work.load();
  }
  ASSERT_GT(work, 1u);
  constexpr std::uint64_t kLimit = conditions::kMaxStepsTotal;
  for (const std::uint64_t start : {std::uint64_t{0}, kLimit - 2 * work - work / 2, kLimit - work / 2, kLimit}) {
    BuiltinsFixture remembered(kTemplate);
    BuiltinsFixture asked(kTemplate);
    remembered.model()->condition_model.satisfiability_work = start;
    asked.model()->condition_model.satisfiability_work = start;
    const Value answers = remembered.eval(R"([contexts_cover("IsDev", ["NotProd"]) | some _ in [1, 2, 3, 4]])");
    std::vector<Value> expected;
    for (int i = 0; i < 4; ++i) {
      expected.push_back(Value::boolean(conditions::covers(asked.model()->condition_model, given, alternatives)));
    }
    EXPECT_EQ(answers, Value::array(expected)) << start;
    EXPECT_EQ(remembered.model()->condition_model.satisfiability_work.load(),
              asked.model()->condition_model.satisfiability_work.load())
        << start;
    EXPECT_EQ(remembered.model()->condition_model.satisfiability_cost.load(),
              asked.model()->condition_model.satisfiability_cost.load())
        << start;
    EXPECT_EQ(remembered.model()->exhausted_budgets(), asked.model()->exhausted_budgets()) << start;
  }
}

TEST(ConditionLogic, ResourceConditions) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(conditions_compatible("ProdQueue", "DevQueue"))"), json("false"));
  EXPECT_EQ(f.eval(R"(conditions_compatible("ProdQueue", "Plain"))"), json("true"));
  EXPECT_EQ(f.eval(R"(conditions_compatible("ProdQueue", "ProdQueue"))"), json("true"));
  EXPECT_EQ(f.eval(R"(conditions_compatible("Nope", "DevQueue"))"), json("true"));
  EXPECT_EQ(f.eval(R"(resource_condition("ProdQueue"))"), json(R"("IsProd")"));
  EXPECT_EQ(f.eval(R"(resource_condition("Plain"))"), json("null"));
  EXPECT_EQ(f.eval(R"(resource_condition("Nope"))"), json("null"));
  EXPECT_EQ(f.error(R"(conditions_compatible("ProdQueue", 1))"), "not a string");
  EXPECT_EQ(f.error("resource_condition(1)"), "not a string");
}

TEST(ConditionLogic, NoEvaluationGivesUndefinedWhateverTheArguments) {
  BuiltinsFixture f(kTemplate);
  for (const char* call : {"is_satisfiable({})", "condition_implies(1, 2)", "conjunction_implies(1, 2, 3)",
                           "conditions_compatible(1, 2)", "resource_condition(1)"}) {
    EXPECT_TRUE(f.eval_outside(call).is_undefined()) << call;
  }
}

TEST(ConditionLogic, SpentBudgetReadsAsPossibleAndNeverAsImplied) {
  BuiltinsFixture f(kTemplate);
  // The model-wide budget runs out on the next question; later ones are undecided.
  f.model()->condition_model.satisfiability_work = template_model::conditions::kMaxStepsTotal - 1;
  f.eval(R"(is_satisfiable({"IsProd": true, "IsDev": true}))");
  EXPECT_EQ(f.eval(R"(is_satisfiable({"IsProd": true, "NotProd": true}))"), json("true"));
  EXPECT_EQ(f.eval(R"(condition_implies("IsDev", "NotProd"))"), json("false"));
  EXPECT_EQ(f.eval(R"(conjunction_implies("IsDev", null, "NotProd"))"), json("false"));
  auto exhausted = f.model()->exhausted_budgets();
  EXPECT_NE(std::find(exhausted.begin(), exhausted.end(), template_model::BudgetKind::ConditionSatIterationsTotal),
            exhausted.end());
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
