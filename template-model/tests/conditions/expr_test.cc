#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/src/log.h"
#include "template-model/src/conditions/model.h"
#include "template-model/src/conditions/reader.h"
#include "template-model/src/conditions/satisfiability.h"

namespace stackvet::template_model::conditions {
namespace {

using ir::Intrinsic;
using ir::IrValue;
using ir::NodeRef;

// Builds small arenas the way the template reader lays them out.
struct Arena {
  ir::IrArena arena;

  NodeRef str(std::string s) { return arena.push(IrValue::string(std::move(s)), ""); }
  NodeRef integer(std::int64_t i) { return arena.push(IrValue::integer(i), ""); }
  NodeRef boolean(bool b) { return arena.push(IrValue::boolean(b), ""); }
  NodeRef number(double d) { return arena.push(IrValue::number(d), ""); }
  NodeRef null() { return arena.push(IrValue::null(), ""); }
  NodeRef call(Intrinsic i) { return arena.push(IrValue::intrinsic(std::move(i)), ""); }
  NodeRef ref(std::string target) { return call(Intrinsic::Ref{std::move(target)}); }
  NodeRef cond(std::string name) { return ref("Condition:" + name); }
  NodeRef equals(NodeRef a, NodeRef b) { return call(Intrinsic::Equals{a, b}); }
  NodeRef all(std::vector<NodeRef> v) { return call(Intrinsic::make_and(std::move(v))); }
  NodeRef any(std::vector<NodeRef> v) { return call(Intrinsic::make_or(std::move(v))); }
  NodeRef negate(NodeRef a) { return call(Intrinsic::Not{a}); }
  NodeRef find_in_map(NodeRef m, NodeRef a, NodeRef b) { return call(Intrinsic::FindInMap{m, a, b, std::nullopt}); }
  NodeRef list(std::vector<NodeRef> v) { return arena.push(IrValue::array(std::move(v)), ""); }
  NodeRef object(ir::IrMembers m) { return arena.push(IrValue::object(std::move(m)), ""); }
  NodeRef select(NodeRef index, NodeRef list) { return call(Intrinsic::Select{index, list}); }
  NodeRef join(NodeRef delimiter, NodeRef values) { return call(Intrinsic::Join{delimiter, values}); }
};

ParameterDecls declared(std::initializer_list<std::string> names) {
  ParameterDecls d;
  for (const auto& n : names) d[n];
  return d;
}

TEST(ConditionReading, ExpressionsAndOperands) {
  Arena a;
  const ParameterDecls params = declared({"Env"});
  struct Case {
    NodeRef node;
    std::string rendered;
  } cases[] = {
      {a.equals(a.ref("Env"), a.str("prod")), "Equals(Param(Env), \"prod\")"},
      {a.equals(a.ref("Undeclared"), a.str("prod")), "Equals(?, \"prod\")"},
      {a.equals(a.ref("AWS::Region"), a.str("us-east-1")), "Equals(AWS::Region, \"us-east-1\")"},
      {a.equals(a.ref("AWS::"), a.str("x")), "Equals(AWS::, \"x\")"},
      {a.equals(a.ref("AWS:"), a.str("x")), "Equals(?, \"x\")"},
      {a.equals(a.boolean(true), a.integer(1)), "Equals(\"true\", \"1\")"},
      {a.equals(a.integer(-7), a.number(1.5)), "Equals(\"-7\", ?)"},
      {a.equals(a.null(), a.list({})), "Equals(?, ?)"},
      {a.equals(a.find_in_map(a.str("M"), a.ref("Env"), a.find_in_map(a.ref("Env"), a.str("k"), a.str("j"))),
                a.str("v")),
       "Equals(FindInMap(M, Param(Env), FindInMap(?, \"k\", \"j\")), \"v\")"},
      {a.all({a.cond("B"), a.any({a.negate(a.cond("C"))}), a.cond("")}),
       "And(Condition(B), Or(Not(Condition(C))), Condition())"},
      {a.str("prod"), "Invalid"},
      {a.ref("Bucket"), "Invalid"},
      {a.ref("Condition"), "Invalid"},
      {a.call(Intrinsic::If{"C", a.str("x"), a.str("y")}), "Invalid"},
      {a.object({{"Fn::Not", a.list({})}}), "Invalid"},
      {a.object({{"Fn::Not", a.list({a.cond("A"), a.cond("B")})}}), "Not(Condition(A))"},
      {a.object({{"Fn::And", a.list({a.cond("A")})}}), "And(Condition(A))"},
      {a.object({{"Fn::Or", a.str("A")}}), "Invalid"},
      {a.object({{"Condition", a.str("A")}}), "Condition(A)"},
      {a.object({{"Fn::Equals", a.list({a.ref("Env"), a.str("x")})}}), "Equals(Param(Env), \"x\")"},
      {a.object({{"Fn::Equals", a.list({a.str("x")})}}), "Invalid"},
      {a.object({{"Condition", a.str("A")}, {"Fn::Not", a.list({})}}), "Invalid"},
      {ir::NULL_REF, "Invalid"},
  };
  log::ScopedCapture capture;  // out-of-range lookups warn
  for (const Case& c : cases) EXPECT_EQ(render_expr(expr_from_ir(a.arena, c.node, params)), c.rendered);
}

// Fn::Select and Fn::Join of a list parameter read as a part of its value;
// of anything else they stay unknown operands.
TEST(ConditionReading, PartsOfListParameters) {
  Arena a;
  ParameterDecls params = declared({"Text"});
  params["Regions"].list = true;
  struct Case {
    NodeRef node;
    std::string rendered;
  } cases[] = {
      {a.equals(a.select(a.integer(0), a.ref("Regions")), a.str("")), "Equals(Select(0, Param(Regions)), \"\")"},
      {a.equals(a.select(a.str("2"), a.ref("Regions")), a.str("x")), "Equals(Select(2, Param(Regions)), \"x\")"},
      {a.equals(a.str(""), a.join(a.str(","), a.ref("Regions"))), "Equals(\"\", Join(\",\", Param(Regions)))"},
      {a.equals(a.select(a.integer(-1), a.ref("Regions")), a.str("")), "Equals(?, \"\")"},
      {a.equals(a.select(a.str("0x"), a.ref("Regions")), a.str("")), "Equals(?, \"\")"},
      {a.equals(a.select(a.integer(0), a.ref("Text")), a.str("")), "Equals(?, \"\")"},
      {a.equals(a.select(a.integer(0), a.list({a.ref("Regions")})), a.str("")), "Equals(?, \"\")"},
      {a.equals(a.join(a.ref("Text"), a.ref("Regions")), a.str("")), "Equals(?, \"\")"},
      {a.equals(a.join(a.str(","), a.ref("Undeclared")), a.str("")), "Equals(?, \"\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_expr(expr_from_ir(a.arena, c.node, params)), c.rendered);
}

TEST(ConditionReading, DeepNestingIsCutToInvalid) {
  Arena a;
  NodeRef n = a.equals(a.str("x"), a.str("x"));
  for (int i = 0; i < 5000; ++i) n = a.negate(n);
  ConditionExpr e = expr_from_ir(a.arena, n, {});
  EXPECT_TRUE(has_other_part(e));
  std::vector<std::string> refs;
  referenced_conditions(e, refs);
  EXPECT_TRUE(refs.empty());
}

TEST(ConditionModelBuild, SectionShapes) {
  Arena a;
  NodeRef list = a.list({a.cond("A")});
  NodeRef section = a.object({{"A", a.equals(a.ref("Env"), a.str("prod"))},
                              {"B", a.equals(a.ref("Env"), a.str("dev"))},
                              {"A", a.equals(a.ref("Env"), a.str("test"))}});
  for (NodeRef empty_section : {ir::NULL_REF, list}) {
    log::ScopedCapture capture;
    log::set_max_level(log::Level::Info);
    ConditionModel m = ConditionModel::build(a.arena, empty_section, {}, {}, {}, nullptr);
    EXPECT_TRUE(m.conditions.empty());
    EXPECT_TRUE(m.mutex_groups.empty());
    ASSERT_EQ(capture.records("template_model::conditions").size(), 1u);
    EXPECT_EQ(capture.records("template_model::conditions")[0].message,
              "Condition model: 0 conditions, 0 mutex groups (params: []), 0 implications");
  }
  log::ScopedCapture capture;
  log::set_max_level(log::Level::Info);
  ConditionModel m = ConditionModel::build(a.arena, section, declared({"Env"}), {}, {}, nullptr);
  ASSERT_EQ(m.conditions.size(), 2u);
  // The later duplicate replaces the earlier one.
  EXPECT_EQ(render_expr(*m.conditions.find("A")), "Equals(Param(Env), \"test\")");
  EXPECT_EQ(capture.records("template_model::conditions").at(0).message,
            "Condition model: 2 conditions, 1 mutex groups (params: [\"Env\"]), 0 implications");
}

TEST(ConditionModelBuild, BuiltFromArenaAnswersQueries) {
  // Conditions: {A: Fn::Equals [Ref P, "x"], B: {"Fn::Equals": [{"Ref": "P"}, "y"]}} (B long form)
  Arena a;
  NodeRef section = a.object({{"A", a.equals(a.ref("P"), a.str("x"))},
                              {"B", a.object({{"Fn::Equals", a.list({a.ref("P"), a.str("y")})}})}});
  struct Case {
    std::optional<std::vector<std::string>> allowed;
    std::vector<ConditionAssignment> scenario;
    Satisfiability expected;
  } cases[] = {
      {std::nullopt, {{"A", true}, {"B", true}}, Satisfiability::Unsatisfiable},
      {std::nullopt, {{"A", false}, {"B", false}}, Satisfiability::Satisfiable},
      {std::vector<std::string>{"x", "y"}, {{"A", false}, {"B", false}}, Satisfiability::Unsatisfiable},
      {std::vector<std::string>{"x", "y", "z"}, {{"A", false}, {"B", false}}, Satisfiability::Satisfiable},
  };
  for (const Case& c : cases) {
    ParameterDecls params;
    params["P"].allowed_values = c.allowed;
    ConditionModel m = ConditionModel::build(a.arena, section, params, {}, {}, std::make_shared<ExhaustedBudgets>());
    EXPECT_EQ(m.check_satisfiability(c.scenario), c.expected) << render_scenario(c.scenario);
  }
}

using Op = ConditionOperand;
using Expr = ConditionExpr;
Op P(std::string n) { return Op::param(std::move(n)); }
Op L(std::string t) { return Op::literal(std::move(t)); }
Expr Eq(Op a, Op b) { return Expr::equals(std::move(a), std::move(b)); }
Expr Ref(std::string n) { return Expr::condition(std::move(n)); }

ConditionModel model_of(std::vector<std::pair<std::string, Expr>> conds, ParameterDecls params = {},
                        PseudoOverrides overrides = {}) {
  return ConditionModel::from_conditions(std::move(conds), std::move(params), std::move(overrides), {}, nullptr);
}

TEST(ConditionRelations, MutexGroups) {
  ConditionModel m = model_of({{"IsProd", Eq(P("Env"), L("prod"))},
                               {"IsDev", Eq(L("dev"), P("Env"))},
                               {"IsTest", Expr::negation(Eq(P("Env"), L("test")))},
                               {"IsStage", Expr::negation(Expr::negation(Eq(P("Env"), L("stage"))))},
                               {"Single", Eq(P("Other"), L("x"))},
                               {"Pseudo1", Eq(Op::pseudo_param("AWS::Region"), L("a"))},
                               {"Pseudo2", Eq(Op::pseudo_param("AWS::Region"), L("b"))},
                               {"Twice1", Eq(P("T"), L("same"))},
                               {"Twice2", Eq(P("T"), L("same"))}});
  std::vector<MutexGroup> expected = {
      {{"IsProd", "IsDev", "IsStage"}, "Env", {"prod", "dev", "stage"}},
      {{"Twice1", "Twice2"}, "T", {"same", "same"}},
  };
  EXPECT_EQ(m.mutex_groups, expected);
}

TEST(ConditionRelations, Implications) {
  ConditionModel m = model_of({
      {"A", Expr::all_of({Ref("B"), Expr::all_of({Ref("C"), Eq(P("X"), L("y"))}), Expr::any_of({Ref("D")})})},
      {"E", Expr::any_of({Ref("F"), Expr::any_of({Ref("G")}), Expr::all_of({Ref("H")})})},
      {"N", Expr::negation(Expr::all_of({Ref("B")}))},
  });
  std::vector<Implication> expected = {{"A", "B"}, {"A", "C"}, {"F", "E"}, {"G", "E"}};
  EXPECT_EQ(m.implications, expected);
}

TEST(ConditionRelations, RuleConditions) {
  Arena a;
  NodeRef rc = a.equals(a.ref("Env"), a.str("prod"));
  NodeRef a0 = a.equals(a.ref("Size"), a.str("large"));
  NodeRef a2 = a.equals(a.ref("Size"), a.str("small"));
  for (bool with_condition : {true, false}) {
    ConditionModel m = model_of({{"Existing", Eq(P("Env"), L("dev"))}}, declared({"Env", "Size"}));
    m.parameter_candidates();
    RuleConditionNodes rule{"R1", with_condition ? rc : ir::NULL_REF, {a0, ir::NULL_REF, a2}};
    register_rule_conditions(m, a.arena, {rule});
    std::vector<std::string> names;
    for (const auto& [name, expr] : m.conditions_iter()) names.push_back(name);
    if (with_condition) {
      EXPECT_EQ(names, (std::vector<std::string>{"Existing", "__rule_cond_R1", "__rule_assert_R1_0", "__rule_assert_R1_2"}));
      EXPECT_EQ(m.rule_assertions, (std::vector<RuleAssertionPair>{{"__rule_cond_R1", "__rule_assert_R1_0"},
                                                                   {"__rule_cond_R1", "__rule_assert_R1_2"}}));
      // The rule's test of Env joins the group, and the candidates are rebuilt.
      ASSERT_EQ(m.mutex_groups.size(), 2u);
      EXPECT_EQ(m.parameter_candidates().at("Env"), (std::vector<std::string>{"__unknown__", "dev", "prod"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"Existing", "__rule_assert_R1_0", "__rule_assert_R1_2"}));
      // Without a RuleCondition the assertions always hold.
      EXPECT_EQ(m.rule_assertions,
                (std::vector<RuleAssertionPair>{{"", "__rule_assert_R1_0"}, {"", "__rule_assert_R1_2"}}));
    }
    EXPECT_EQ(render_expr(*m.conditions.find("__rule_assert_R1_2")), "Equals(Param(Size), \"small\")");
  }
}

TEST(ConditionQueries, ParamRefsAndReferencedConditions) {
  ConditionModel m = model_of({
      {"A", Eq(Op::find_in_map("MapName", P("KeyParam"), Op::pseudo_param("AWS::Region")), P("Env"))},
      {"B", Expr::negation(Expr::any_of({Eq(P("Env"), L("x")), Ref("A")}))},
  });
  EXPECT_EQ(condition_param_refs(m), (std::vector<std::string>{"Env", "KeyParam"}));

  std::vector<std::string> out = {"pre"};
  referenced_conditions(Expr::any_of({Ref("A"), Expr::negation(Ref("A"))}), out);
  EXPECT_EQ(out, (std::vector<std::string>{"pre", "A", "A"}));
}

TEST(ConditionQueries, ParameterNamesInWalkOrder) {
  Expr e = Expr::all_of({Eq(Op::find_in_map("M", P("Top"), P("Second")), P("Right")),
                         Expr::negation(Eq(Op::pseudo_param("AWS::Region"), L("x"))), Ref("C"), Expr::invalid()});
  std::vector<std::string_view> names;
  equals_parameter_names(e, names);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Top", "Second", "Right", "AWS::Region"}));
}

TEST(ConditionQueries, ParameterCandidates) {
  ParameterDecls params = declared({"Env", "Tier", "Unused"});
  params["Tier"].allowed_values = std::vector<std::string>{"gold", "bronze", "silver"};
  ConditionModel m = model_of(
      {
          {"IsProd", Eq(P("Env"), L("prod"))},
          {"IsProd2", Eq(L("prod"), P("Env"))},
          {"Gold", Eq(P("Tier"), L("gold"))},
          {"East", Eq(Op::pseudo_param("AWS::Region"), L("us-east-1"))},
          {"Stack", Eq(Op::pseudo_param("AWS::StackName"), L("b"))},
          {"Keyed", Eq(Op::find_in_map("M", P("KeyOnly"), L("k")), L("v"))},
      },
      params, {{"AWS::StackName", "mystack"}});
  const CandidateMap& c = m.parameter_candidates();
  EXPECT_EQ(c.at("Env"), (std::vector<std::string>{"__unknown__", "prod"}));
  EXPECT_EQ(c.at("Tier"), (std::vector<std::string>{"gold", "bronze", "silver"}));
  EXPECT_EQ(c.at("AWS::Region"), (std::vector<std::string>{"__unknown__", "us-east-1"}));
  EXPECT_EQ(c.at("AWS::StackName"), (std::vector<std::string>{"mystack"}));
  EXPECT_EQ(c.at("KeyOnly"), (std::vector<std::string>{"__unknown__"}));
  EXPECT_FALSE(c.contains("Unused"));
}

TEST(ConditionQueries, FingerprintsAndRendering) {
  struct Case {
    Expr expr;
    std::string fingerprint;
    std::string rendered;
  } cases[] = {
      {Eq(P("Env"), L("prod")), R"(EQ(L("prod"),P("Env")))", "Equals(Param(Env), \"prod\")"},
      {Eq(L("prod"), P("Env")), R"(EQ(L("prod"),P("Env")))", "Equals(\"prod\", Param(Env))"},
      {Expr::all_of({Ref("Q"), Ref("P"), Ref("P")}), R"(AND(CREF("P"),CREF("P"),CREF("Q")))",
       "And(Condition(Q), Condition(P), Condition(P))"},
      {Expr::any_of({}), "OR()", "Or()"},
      {Expr::negation(Expr::invalid()), "NOT(INVALID)", "Not(Invalid)"},
      {Eq(Op::find_in_map("M", Op::pseudo_param("AWS::Region"), Op::other()), L("a,b)")),
       R"fp(EQ(L("a,b)"),MAP("M",PP("AWS::Region"),?)))fp", "Equals(FindInMap(M, AWS::Region, ?), \"a,b)\")"},
      {Eq(P("E"), L("q\"\\")), R"(EQ(L("q\"\\"),P("E")))", "Equals(Param(E), \"q\"\\\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fingerprint(c.expr), c.fingerprint);
    EXPECT_EQ(render_expr(c.expr), c.rendered);
  }
}

}  // namespace
}  // namespace stackvet::template_model::conditions
