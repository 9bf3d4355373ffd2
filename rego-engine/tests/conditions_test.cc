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
