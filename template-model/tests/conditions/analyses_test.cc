/*
 * Tests the analyses run over template conditions: cycles, constant comparisons, undefined
 * references and equivalent conditions, plus the ordering of resources by source position. Short
 * builders assemble expressions, model_of turns them into a ConditionModel, and the analyses read
 * that model; one test builds the model from an IR arena instead. Several analyses are tested at
 * two levels, first the raw result and then the diagnostics, which add message text and a source
 * span looked up by template path. Exact vectors are compared, so result order counts throughout.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "template-model/src/conditions/analyses.h"
#include "template-model/src/conditions/reader.h"
#include "template-model/src/conditions/source_order.h"

namespace stackvet::template_model::conditions {
namespace {

using Op = ConditionOperand;
using Expr = ConditionExpr;
using diagnostic::ModelDiagnostic;

Op P(std::string n) { return Op::param(std::move(n)); }
Op L(std::string t) { return Op::literal(std::move(t)); }
Op PP(std::string n) { return Op::pseudo_param(std::move(n)); }
Expr Eq(Op a, Op b) { return Expr::equals(std::move(a), std::move(b)); }
Expr Ref(std::string n) { return Expr::condition(std::move(n)); }
Expr And(std::vector<Expr> v) { return Expr::all_of(std::move(v)); }
Expr Or(std::vector<Expr> v) { return Expr::any_of(std::move(v)); }

// Supplies conditions only; the remaining inputs stay empty or null, so tests that need parameter
// declarations pass them to the analysis directly.
ConditionModel model_of(std::vector<std::pair<std::string, Expr>> conds) {
  return ConditionModel::from_conditions(std::move(conds), {}, {}, {}, nullptr);
}

// Flattens diagnostics to "rule message", which drops spans and paths from the comparison.
std::vector<std::string> messages(const std::vector<ModelDiagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.rule_id + " " + d.message);
  return out;
}

TEST(ConditionCycles, FromTemplateArena) {
  // Conditions: {"A": {"Condition": "B"}, "B": {"Condition": "A"}}
  ir::IrArena arena;
  // Children are pushed before their parents, because an object value holds the NodeRefs that push
  // returns.
  ir::NodeRef b_name = arena.push(ir::IrValue::string("B"), "Conditions/A/Condition");
  ir::NodeRef a_def = arena.push(ir::IrValue::object({{"Condition", b_name}}), "Conditions/A");
  // B refers to A through a Ref whose target carries the "Condition:" prefix, while A uses an
  // object with a Condition key. The cycle is found only if both forms are read as condition
  // references.
  ir::NodeRef b_def = arena.push(ir::IrValue::intrinsic(ir::Intrinsic::Ref{"Condition:A"}), "Conditions/B");
  ir::NodeRef section = arena.push(ir::IrValue::object({{"A", a_def}, {"B", b_def}}), "Conditions");
  ir::SpanIndex spans;
  // Only A has a span; the diagnostic takes its position from the first condition of the cycle.
  spans["Conditions/A"] = SourceSpan{3, 5, 3, 30};
  ConditionModel m = ConditionModel::build(arena, section, {}, {}, {}, nullptr);

  std::vector<ModelDiagnostic> found = cycle_findings(m, spans);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rule_id, "E9106");
  EXPECT_EQ(found[0].message, "Circular dependency in conditions: A -> B");
  EXPECT_EQ(found[0].span, (SourceSpan{3, 5, 3, 30}));
  EXPECT_FALSE(found[0].path.has_value());
  EXPECT_FALSE(found[0].logical_id.has_value());
}

TEST(ConditionCycles, Shapes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Expr>> conds;
    // A cycle lists its members in walking order without repeating the first at the end. Each
    // reference that closes a loop counts separately, so And(A, A) inside A gives {A} twice. A
    // condition that merely leads into a loop is left out: A -> B -> C -> B yields {B, C}.
    std::vector<ConditionCycle> cycles;
  } cases[] = {
      {"self", {{"A", Ref("A")}}, {{"A"}}},
      {"self twice", {{"A", And({Ref("A"), Ref("A")})}}, {{"A"}, {"A"}}},
      {"undefined reference", {{"A", And({Ref("B"), Ref("Missing")})}, {"B", Eq(L("x"), L("y"))}}, {}},
      {"two loops through one node",
       {{"A", And({Ref("B"), Ref("C")})}, {"B", Ref("A")}, {"C", Ref("A")}},
       {{"A", "B"}, {"A", "C"}}},
      {"loop not at the start", {{"A", Ref("B")}, {"B", Ref("C")}, {"C", Ref("B")}}, {{"B", "C"}}},
  };
  // Moves the conditions out of the table, which is why the loop variable is not const and a case
  // can run only once.
  for (Case& c : cases) EXPECT_EQ(find_condition_cycles(model_of(std::move(c.conds))), c.cycles) << c.what;
}

TEST(ConditionCycles, LongChainIsWalkedWithoutRecursion) {
  constexpr int n = 200000;
  std::vector<std::pair<std::string, Expr>> conds;
  // The modulo closes the ring: C199999 refers back to C0. A walk that used one stack frame per
  // link would have to go 200000 levels deep.
  for (int i = 0; i < n; ++i) conds.emplace_back("C" + std::to_string(i), Ref("C" + std::to_string((i + 1) % n)));
  std::vector<ConditionCycle> cycles = find_condition_cycles(model_of(std::move(conds)));
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), static_cast<std::size_t>(n));
}

TEST(ConditionChecks, ConstantEquals) {
  struct Case {
    Expr expr;
    // Pairs the owning condition's name with the constant outcome of the comparison. Comparisons
    // are found inside Not, Or and And, in written order, and an enclosing Not does not flip the
    // outcome: the last case gives true for a = a, then false for a = b.
    std::vector<ConstantComparison> found;
  } cases[] = {
      {Eq(L("prod"), L("prod")), {{"C", true}}},
      {Eq(L("prod"), L("dev")), {{"C", false}}},
      {Eq(P("Env"), P("Env")), {{"C", true}}},
      // Two parameters are constant only when their AllowedValues keep them
      // apart: Colour and Shade share no value, Colour and Tint share blue.
      {Eq(P("Colour"), P("Shade")), {{"C", false}}},
      {Eq(P("Colour"), P("Tint")), {}},
      {Eq(P("Min"), P("Max")), {}},
      {Eq(P("Colour"), P("Max")), {}},
      {Eq(P("Colour"), P("Undeclared")), {}},
      {Eq(P("Colour"), P("Colours")), {}},
      {Eq(P("Colour"), P("NoneAllowed")), {}},
      {Eq(PP("AWS::Region"), PP("AWS::AccountId")), {{"C", false}}},
      {Eq(P("Env"), L("prod")), {}},
      {Eq(P("Env"), PP("AWS::Region")), {}},
      {Eq(Op::other(), Op::other()), {}},
      {Expr::negation(Or({Eq(L("a"), L("a")), And({Eq(L("a"), L("b"))})})), {{"C", true}, {"C", false}}},
  };
  ParameterDecls parameters;
  parameters["Colour"].allowed_values = {{"red", "blue"}};
  parameters["Shade"].allowed_values = {{"dark", "light"}};
  parameters["Tint"].allowed_values = {{"blue", "green"}};
  // Shares no value with Colour, yet no finding is expected: this is the one declaration whose
  // second member is true, so disjoint values alone do not settle the comparison.
  parameters["Colours"] = ParameterDecl{std::vector<std::string>{"dark"}, true};
  // An allowed_values list that is present but empty. It overlaps with nothing, and still must not
  // make the comparison count as constant.
  parameters["NoneAllowed"].allowed_values = std::vector<std::string>{};
  // Indexing alone creates the entry, giving a declared parameter with no allowed values set.
  parameters["Min"];
  parameters["Max"];
  for (const Case& c : cases) {
    std::vector<ConstantComparison> out;
    find_constant_equals(c.expr, "C", parameters, out);
    EXPECT_EQ(out, c.found) << render_expr(c.expr);
  }

  // The message describes the Fn::Equals, not the condition around it: x = x is reported as True
  // although the Not makes the condition itself false.
  ConditionModel m = model_of({{"Always", Expr::negation(Eq(L("x"), L("x")))}});
  ir::SpanIndex spans;
  spans["Conditions/Always"] = SourceSpan{7, 3, 7, 40};
  std::vector<ModelDiagnostic> ds = constant_equals_findings(m, spans);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].message, "Fn::Equals in condition 'Always' will always return True");
  EXPECT_EQ(ds[0].path, std::optional<std::string>("Conditions/Always"));
  EXPECT_EQ(ds[0].span, (SourceSpan{7, 3, 7, 40}));
}

TEST(ConditionChecks, UndefinedReferences) {
  ConditionModel m = model_of({
      {"B", Eq(L("x"), L("y"))},
      {"A", And({Ref("B"), Ref("Missing"), Ref("Missing")})},
      {"__inline_cond_1", Ref("Gone")},
      {"Z", Or({Ref("__rule_cond_R"), Ref("Absent")})},
  });
  // Results are sorted by condition and then by missing name, not by declaration. Byte order puts
  // '_' after the capitals, so "__inline_cond_1" follows "Z". Duplicates stay, one for each
  // reference.
  EXPECT_EQ(undefined_condition_references(m),
            (std::vector<UndefinedReference>{{"A", "Missing"}, {"A", "Missing"}, {"Z", "Absent"}, {"Z", "__rule_cond_R"},
                                             {"__inline_cond_1", "Gone"}}));
  // The diagnostics are narrower than the raw list: the reference to __rule_cond_R and the one
  // made by __inline_cond_1 are dropped, leaving three of the five.
  EXPECT_EQ(messages(undefined_reference_findings(m, {})),
            (std::vector<std::string>{"E8007 Condition 'A' references undefined condition 'Missing'",
                                      "E8007 Condition 'A' references undefined condition 'Missing'",
                                      "E8007 Condition 'Z' references undefined condition 'Absent'"}));
}

TEST(ConditionChecks, EquivalentConditions) {
  ConditionModel m = model_of({
      {"X", Eq(P("Env"), L("prod"))},
      {"Y", Eq(L("prod"), P("Env"))},
      {"PQ", And({Ref("P"), Ref("Q")})},
      {"QP", And({Ref("Q"), Ref("P")})},
      {"C", Eq(L("a,b"), L("(c)"))},
      {"A", Eq(L("(c)"), L("a,b"))},
      {"B", Eq(L("a,b"), L("(c)"))},
      {"O1", Eq(Op::other(), L("x"))},
      {"O2", Eq(Op::other(), L("x"))},
      {"I1", Expr::invalid()},
      {"I2", Expr::invalid()},
      {"__inline_cond_1", Eq(P("Env"), L("prod"))},
      {"NotNotX", Expr::negation(Expr::negation(Eq(P("Env"), L("prod"))))},
  });
  // Each group is reported against its alphabetically first member, so A, B and C give {A, B} and
  // {A, C} but not {B, C}. Operands that are other(), invalid expressions and inline conditions do
  // not pair up, and a double negation is not simplified to match X.
  EXPECT_EQ(find_equivalent_conditions(m),
            (std::vector<Equivalence>{{"A", "B"}, {"A", "C"}, {"PQ", "QP"}, {"X", "Y"}}));
  ir::SpanIndex spans;
  spans["Conditions/Y"] = SourceSpan{9, 1, 9, 20};
  std::vector<ModelDiagnostic> ds = equivalence_findings(m, spans);
  ASSERT_EQ(ds.size(), 4u);
  EXPECT_EQ(ds[3].message, "Condition 'Y' is equivalent to condition 'X' - consider consolidating");
  EXPECT_EQ(ds[3].span, (SourceSpan{9, 1, 9, 20}));
  // No span was registered for this pair, so the diagnostic is still produced but its position
  // stays unset.
  EXPECT_TRUE(ds[0].span.is_unset());
}

// Texts that spell the punctuation of the fingerprint grammar must not make
// two different conditions equivalent; reordered operands still do.
TEST(ConditionChecks, EquivalenceNeedsEqualMeaning) {
  struct Case {
    std::string what;
    Expr a;
    Expr b;
    bool equivalent;
  };
  // The first case shows the danger. Written without quoting as EQ(L(text),P(Env)), the single
  // literal a),P(Env)),EQ(L(b yields EQ(L(a),P(Env)),EQ(L(b),P(Env)), exactly the text of two
  // separate comparisons. The last two cases guard the other side: strings full of punctuation
  // must still match once operands or elements are reordered.
  const Case cases[] = {
      {"a literal spelling two comparisons", Or({Eq(P("Env"), L("a")), Eq(P("Env"), L("b"))}),
       Or({Eq(P("Env"), L("a),P(Env)),EQ(L(b"))}), false},
      {"a literal spelling quoted comparisons", And({Eq(P("Env"), L("a")), Eq(P("Env"), L("b"))}),
       And({Eq(P("Env"), L(R"fp(a"),P("Env")),EQ(L("b)fp"))}), false},
      {"a condition name spelling two references", And({Ref("P"), Ref("Q")}), And({Ref("P),CREF(Q")}), false},
      {"a map name spelling a key", Eq(Op::find_in_map("M", L("k"), L("v")), L("x")),
       Eq(Op::find_in_map("M\",L(\"k", L("v"), L("v")), L("x")), false},
      {"a parameter against a literal of its name", Eq(P("Env"), L("x")), Eq(L("Env"), L("x")), false},
      {"a backslash before a quote", Eq(L("a\\"), L("b")), Eq(L("a\\\""), L("b")), false},
      {"operands swapped", Eq(L("a),P(Env"), P("Env")), Eq(P("Env"), L("a),P(Env")), true},
      {"elements reordered", Or({Eq(P("Env"), L("b\"")), Eq(P("Env"), L("a,"))}),
       Or({Eq(P("Env"), L("a,")), Eq(P("Env"), L("b\""))}), true},
  };
  for (const Case& c : cases) {
    ConditionModel m = model_of({{"X", c.a}, {"Y", c.b}});
    const std::vector<Equivalence> expected =
        c.equivalent ? std::vector<Equivalence>{{"X", "Y"}} : std::vector<Equivalence>{};
    EXPECT_EQ(find_equivalent_conditions(m), expected) << c.what;
  }
}

TEST(SourceOrder, ResourcesBySourcePosition) {
  ir::SpanIndex spans;
  spans["Resources/Late"] = SourceSpan{3, 1, 3, 9};
  spans["Resources/Early"] = SourceSpan{2, 40, 2, 50};
  spans["Resources/SameLineLeft"] = SourceSpan{5, 2, 5, 9};
  spans["Resources/SameLineRight"] = SourceSpan{5, 20, 5, 29};
  spans["Resources/Bucket2"] = SourceSpan{1, 1, 1, 2};
  // Only a child of Bucket has a span. Neither this entry nor the similarly named Bucket2 may
  // stand in for Bucket, which therefore sorts as having no position.
  spans["Resources/Bucket/Properties"] = SourceSpan{1, 5, 1, 6};
  spans["Resources"] = SourceSpan{1, 1, 1, 1};
  spans["Resources/Unset"] = SourceSpan::unset();
  spans["Resources/TieB"] = SourceSpan{8, 1, 8, 2};
  spans["Resources/TieA"] = SourceSpan{8, 1, 8, 2};
  int lookups = 0;
  // Counts its calls so that the end of the test can tell whether the sort asked for any position.
  auto key = [&](const std::string& id) {
    ++lookups;
    return sort::resource_position(spans, id);
  };
  struct Case {
    std::vector<std::string> gathered;
    // Order is by line, then column. Ids with a missing or unset span go last and keep their
    // gathered order, and so do ids at the same position: TieB stays ahead of TieA, with no
    // fallback to the name.
    std::vector<std::string> ordered;
  } cases[] = {
      {{"Late", "Early"}, {"Early", "Late"}},
      {{"SameLineRight", "SameLineLeft"}, {"SameLineLeft", "SameLineRight"}},
      {{"NoSpanB", "Bucket", "Late", "NoSpanA"}, {"Late", "NoSpanB", "Bucket", "NoSpanA"}},
      {{"Bucket", "Bucket2"}, {"Bucket2", "Bucket"}},
      {{"Unset", "Missing", "Late"}, {"Late", "Unset", "Missing"}},
      {{"TieB", "TieA"}, {"TieB", "TieA"}},
      {{"X", "Y"}, {"X", "Y"}},
  };
  for (Case& c : cases) {
    sort::resources_by_source_position(c.gathered, key);
    EXPECT_EQ(c.gathered, c.ordered);
  }
  // Reset because the cases above have already raised the counter. Lists of zero or one id need no
  // ordering, so the key must not be called for them.
  lookups = 0;
  std::vector<std::string> one = {"Late"};
  std::vector<std::string> none;
  sort::resources_by_source_position(one, key);
  sort::resources_by_source_position(none, key);
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(one, std::vector<std::string>{"Late"});
}

}  // namespace
}  // namespace stackvet::template_model::conditions
