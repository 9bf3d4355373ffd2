/*
 * Runs single rule expressions against one small template and pins how many findings come back and
 * what they contain. The template is built into a model once; a helper wraps an expression in a
 * rule, evaluates it for one logical id through the shared queries and returns the findings. The
 * later tests skip that path and call lower steps directly: the array item walk, the value
 * lambdas, the loading of a rule document and the category filter. Expressions have to match known
 * text forms, so many cases show that a near miss yields nothing instead of an error.
 */
#include "cel-engine/src/rule_evaluator.h"

#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::cel_engine::rule_evaluator {
namespace {

using template_model::model::SemanticModel;

constexpr std::string_view kTemplate = R"({
  "Parameters": {"Env": {"Type": "String", "AllowedValues": ["prod", "dev"]}, "Tag": {"Type": "String"}},
  "Conditions": {"IsProd": {"Fn::Equals": [{"Ref": "Env"}, "prod"]},
                 "IsDev": {"Fn::Equals": [{"Ref": "Env"}, "dev"]}},
  "Resources": {
    "Empty": {"Type": "AWS::Test::Thing"},
    "Props": {"Type": "AWS::Test::Thing", "Properties": {
      "A": 1, "B": "x", "C": true,
      "Tags": [{"Key": "k1"}, {"Key": 5}, {"Value": "v"}],
      "DynTags": {"Ref": "Tag"},
      "Num": "1", "Flag": true, "Text": "b",
      "Mode": {"Fn::If": ["IsProd", "p", "d"]},
      "Both": {"Fn::If": ["IsProd", {"Fn::If": ["IsDev", "never", "prod-only"]}, "dev"]},
      "Pattern": "abc", "Literal": "${NotAVariable}", "Slashed": "a\\b",
      "Items": [{"A": 1, "B": 2}, {"A": 1}, {"B": 2}, "s"],
      "Runtime": "nodejs12.x",
      "EmptyList": [],
      "Partial": {"Key": {"Ref": "Tag"}, "Other": 1}
    }}
  }
})";

// Keeps the model beside the queries built from it. Members are destroyed in reverse order of
// declaration, so the queries go before this reference to the model is released.
struct Fixture {
  std::shared_ptr<const SemanticModel> model;
  std::unique_ptr<ModelQueries> q;
};

const Fixture& fixture() {
  // A function-local static is initialised on the first call and then kept, so the template is
  // parsed once and every later call gets the same model and queries.
  static const Fixture f = [] {
    auto built = SemanticModel::build(kTemplate, {});
    EXPECT_TRUE(built.ok());
    return Fixture{built->model, std::make_unique<ModelQueries>(built->model)};
  }();
  return f;
}

// evaluate_rule reports through its first argument, so each call starts with an empty vector and
// findings from an earlier expression cannot leak into a count. The message, path and fix are
// fixed texts, which lets the tests tell what is taken from the rule from what the evaluator
// writes itself. The rule id can be changed because the wording for runtimes depends on it.
std::vector<Finding> run(std::string_view logical_id, std::string expression, std::string rule_id = "W3011") {
  RuleDescriptor rule{std::move(rule_id), "AWS::Test::Thing", std::move(expression), "msg", "Properties.A", "fix"};
  std::vector<Finding> out;
  evaluate_rule(out, *fixture().q, logical_id, "AWS::Test::Thing", rule);
  return out;
}

std::size_t count(std::string_view logical_id, std::string expression) { return run(logical_id, expression).size(); }

// Mixed forms are narrower than ordinary boolean logic. X is absent and A is not null, yet joining
// those two tests with && gives no finding, because an absent property followed by a scenario
// check is not a form that is evaluated. A resolve_val_eq test does combine with one has_property
// test, plain or negated. Malformed arguments, such as a list that is not JSON, a cut-off list or
// the pattern "(", give no finding either.
TEST(DeclarativeRules, FormsAndTheirEdges) {
  struct Case {
    std::string logical_id;
    std::string expression;
    // A number and not a flag, because one rule can report several times: Mode gives two findings,
    // one for each branch of IsProd.
    std::size_t findings;
  };
  // Two rows worked through. In Tags, "k1" is a string and passes, 5 is reported, and the third
  // item has no Key, so it reads as null and the lambda excludes it: one finding. In Items,
  // requiring B beside A reports only the second object, while excluding B beside A reports only
  // the first; the text "s" counts for neither. resolve_val_eq is stricter than the enumeration
  // check: the number 1 equals neither 1.0 nor the text "1".
  const Case cases[] = {
      {"Props", "true", 1},
      {"Props", "True", 0},
      {"Props", " true", 0},
      {"Props", "true ", 0},
      // One absent property; a value known only at deployment still counts as present.
      {"Props", R"(!has_property(name, "DynTags"))", 0},
      {"Props", R"(!has_property(name, "Missing"))", 1},
      {"Empty", R"(!has_property(name, "A"))", 1},
      {"Nowhere", R"(!has_property(name, "A"))", 1},
      {"Props", R"(!has_property(name, "Tags.Key"))", 1},
      {"Props", R"(!has_property(name, "A") || has_property(name, "B"))", 1},
      // Present and absent, both present, all absent.
      {"Props", R"(has_property(name, "A") && !has_property(name, "Missing"))", 1},
      {"Props", R"(has_property(name, "A") && !has_property(name, "B"))", 0},
      {"Empty", R"(has_property(name, "A") && !has_property(name, "B"))", 0},
      {"Props", R"(has_property(name, "A") && has_property(name, "B"))", 1},
      {"Props", R"(has_property(name, "A") && has_property(name, "Missing"))", 0},
      {"Empty", R"(!has_property(name, "A") && !has_property(name, "B"))", 1},
      {"Props", R"(!has_property(name, "X") && !has_property(name, "Y") && !has_property(name, "Z"))", 1},
      {"Props", R"(!has_property(name, "X") && !has_property(name, "A"))", 0},
      {"Props", R"(!has_property(name, "X") && scenario_check(name, "A", |val| !is_null(val)))", 0},
      // Unknown properties: an invalid list takes no step.
      {"Props", R"(has_unknown_properties(name, not json))", 0},
      {"Empty", R"(has_unknown_properties(name, []))", 0},
      // Scenario checks.
      {"Props", R"(scenario_check(name, "Tags.{}.Key", |val| !is_string(val) && !is_null(val)))", 1},
      {"Props", R"(scenario_check(name, "EmptyList.{}.Key", |val| !is_string(val) && !is_null(val)))", 0},
      {"Props", R"(scenario_check(name, "Mode", |val| !is_array(val) && !is_null(val)))", 2},
      {"Props", R"(scenario_check(name, "B", |val| size(coerce_to_string(val)) < 2))", 1},
      {"Props", R"(scenario_check(name, "Partial", |val| is_object(val) && !has_key(val, "Key")))", 0},
      {"Props", R"(scenario_check(name, "Partial", |val| is_object(val) && !has_key(val, "Missing")))", 1},
      // Enumerations: the text 1 and the number 1 are both 1; true is not.
      {"Props", R"(scenario_enum_check(name, "Num", [1, "a"]))", 0},
      {"Props", R"(scenario_enum_check(name, "A", [1, "a"]))", 0},
      {"Props", R"(scenario_enum_check(name, "A", not json))", 0},
      {"Props", R"(scenario_enum_check(name, "Both", ["prod-only", "dev"]))", 0},
      // Patterns: "${" texts are never judged; a doubled backslash is one.
      {"Props", R"(scenario_pattern_check(name, "Pattern", "^a.c$"))", 0},
      {"Props", R"(scenario_pattern_check(name, "Pattern", "^x"))", 1},
      {"Props", R"(scenario_pattern_check(name, "Literal", "^x"))", 0},
      {"Props", R"(scenario_pattern_check(name, "Slashed", "^a\\\\b$"))", 0},
      {"Props", R"(scenario_pattern_check(name, "Pattern", "("))", 0},
      // Array items: non-objects and deploy-time markers are passed over.
      {"Props", R"(array_item_missing_key(name, "Items", "A"))", 1},
      {"Props", R"(array_item_dep_required(name, "Items", "A", "B"))", 1},
      {"Props", R"(array_item_dep_excluded(name, "Items", "A", "B"))", 1},
      {"Props", R"(array_item_dep_required(name, "Missing", "A", "B"))", 0},
      // Resolved values.
      {"Props", R"(resolve_val_eq(name, "B", "x"))", 1},
      {"Props", R"(resolve_val_eq(name, "A", 1.0))", 0},
      {"Props", R"(resolve_val_eq(name, "A", "1"))", 0},
      {"Props", R"(resolve_val_in(name, "Mode", ["p", "z"]))", 1},
      {"Props", R"(resolve_val_in(name, "Mode", ["p", )", 0},
      {"Props", R"(resolve_val_eq(name, "B", "x") && has_property(name, "Missing"))", 0},
      {"Props", R"(resolve_val_eq(name, "B", "x") && !has_property(name, "Missing"))", 1},
      {"Props", R"(resolve_val_eq(name, "B", "x") && !has_property(name, "A"))", 0},
      // Runtimes.
      {"Props", R"(runtime_in_list(name, ["nodejs12.x", "python2.7"]))", 1},
      {"Props", R"(runtime_in_list(name, ["python2.7"]))", 0},
      // Anything else.
      {"Props", "A > 1", 0},
  };
  // EXPECT lets the loop go on after a mismatch, and the expression is printed because the table
  // rows have no other name.
  for (const Case& c : cases) EXPECT_EQ(count(c.logical_id, c.expression), c.findings) << c.expression;
}

// Checks the contents of findings, which the counts above cannot show: which fields are copied
// from the rule, which ones the evaluator replaces, and which conditions are attached.
TEST(DeclarativeRules, FindingFields) {
  auto plain = run("Props", "true");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].rule_id, "W3011");
  EXPECT_EQ(plain[0].message, "msg");
  EXPECT_EQ(plain[0].property_path, "Properties.A");
  EXPECT_EQ(plain[0].suggested_fix, "fix");
  // The helper passes neither a severity nor a category, so both values are supplied during
  // evaluation.
  EXPECT_EQ(plain[0].severity, rules::severity::Severity::Warn);
  EXPECT_EQ(plain[0].category, "Best Practice");
  EXPECT_FALSE(plain[0].condition_scenario.has_value());
  ASSERT_TRUE(plain[0].entity.has_value());
  EXPECT_EQ(plain[0].entity->logical_id, "Props");
  EXPECT_EQ(plain[0].entity->resource_type, "AWS::Test::Thing");
  ASSERT_TRUE(plain[0].span.has_value());
  EXPECT_EQ(plain[0].span->start_line, 8u);

  // The list names every property of Props except Partial, so exactly one is left over. The
  // evaluator then replaces the rule's message, path and fix with texts naming that property.
  auto unknown = run("Props", R"(has_unknown_properties(name, ["A", "B", "C", "Tags", "DynTags", "Num", "Flag",
      "Text", "Mode", "Both", "Pattern", "Literal", "Slashed", "Items", "Runtime", "EmptyList"]))");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].message, "Unknown property 'Partial' for AWS::Test::Thing");
  EXPECT_EQ(unknown[0].property_path, "Properties.Partial");
  EXPECT_EQ(unknown[0].suggested_fix, "Remove the unknown property 'Partial'");
  // With nothing allowed, each of the 17 properties gets its own finding.
  EXPECT_EQ(run("Props", "has_unknown_properties(name, [])").size(), 17u);

  auto tags = run("Props", R"(scenario_check(name, "Tags.{}.Key", |val| !is_string(val) && !is_null(val)))");
  ASSERT_EQ(tags.size(), 1u);
  // The wildcard is replaced by the zero-based index of the item at fault, and the path comes from
  // the expression, without the "Properties." prefix the rule's own path has.
  EXPECT_EQ(tags[0].property_path, "Tags.1.Key");

  auto modes = run("Props", R"(scenario_check(name, "Mode", |val| !is_array(val) && !is_null(val)))");
  ASSERT_EQ(modes.size(), 2u);
  // Order matters here: the branch taken when the condition is true is reported first.
  EXPECT_EQ(modes[0].condition_scenario, (ConditionScenario{{"IsProd", true}}));
  EXPECT_EQ(modes[1].condition_scenario, (ConditionScenario{{"IsProd", false}}));

  auto flag = run("Props", R"(scenario_enum_check(name, "Flag", [1, "a"]))");
  ASSERT_EQ(flag.size(), 1u);
  // Enumeration findings append the offending value as JSON text, so the boolean appears bare
  // while the string below keeps its double quotes inside the single ones.
  EXPECT_EQ(flag[0].message, "msg got 'true'");
  auto text = run("Props", R"(scenario_enum_check(name, "Text", [1, "a"]))");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].message, "msg got '\"b\"'");
  auto both = run("Props", R"(scenario_enum_check(name, "Both", ["dev"]))");
  ASSERT_EQ(both.size(), 1u);  // "never" needs IsProd and IsDev at once
  EXPECT_EQ(both[0].message, "msg got '\"prod-only\"'");
  // Both conditions on the way to "prod-only" are recorded, including the inner one that has to be
  // false.
  EXPECT_EQ(both[0].condition_scenario, (ConditionScenario{{"IsDev", false}, {"IsProd", true}}));

  // The rule id selects the sentence, as the expression is the same in both calls; the rule's own
  // "msg" is not used.
  EXPECT_EQ(run("Props", R"(runtime_in_list(name, ["nodejs12.x"]))", "E2533")[0].message,
            "Lambda runtime 'nodejs12.x' is end-of-life and cannot be updated");
  EXPECT_EQ(run("Props", R"(runtime_in_list(name, ["nodejs12.x"]))", "W2531")[0].message,
            "Lambda runtime 'nodejs12.x' is deprecated");
}

// Calls the walk directly with a counting callback, which runs once for each item that breaks the
// dependency. Of the three objects, {"A": 1} lacks the required B, and {"A": 1, "B": 2} has the
// excluded one.
TEST(DeclarativeRules, DependencyWalkItems) {
  auto parsed = template_model::json_reader::parse_json(R"([{"A": 1, "B": 2}, {"A": 1}, {"B": 2}])");
  ResolvedValue concrete = ResolvedValue::concrete(*parsed);
  int required = 0, excluded = 0;
  walk_array_item_dependency(concrete, "A", "B", DependencyMode::Required, [&] { ++required; });
  walk_array_item_dependency(concrete, "A", "B", DependencyMode::Excluded, [&] { ++excluded; });
  EXPECT_EQ(required, 1);
  EXPECT_EQ(excluded, 1);

  // A partly resolved list: its concrete arrays' objects and its maps are items.
  template_model::resolver::Map map;
  // The key counts as present although its value is unknown until deployment, so this map needs B
  // as well.
  map.entries.emplace_back("A", ResolvedValue::dynamic("x"));
  template_model::resolver::List list;
  list.items.push_back(ResolvedValue(std::move(map)));
  list.items.push_back(concrete);
  int items = 0;
  walk_array_item_dependency(ResolvedValue(std::move(list)), "A", "B", DependencyMode::Required, [&] { ++items; });
  // One hit comes from the map without B and one from {"A": 1} inside the nested concrete array,
  // whose objects are walked as if they stood in the outer list.
  EXPECT_EQ(items, 2);
}

// The lambda text has to match a known form exactly: a trailing space or swapped operands make it
// false, whatever the value is.
TEST(DeclarativeRules, ValueLambdas) {
  auto j = [](std::string_view text) { return *template_model::json_reader::parse_json(text); };
  const ResolvedValue dynamic = ResolvedValue::dynamic("deploy time");
  const ResolvedValue reference = ResolvedValue::reference("Other", template_model::resolver::RefKind::ref());
  template_model::resolver::List partial_list;
  partial_list.items.push_back(dynamic);
  const ResolvedValue list_value(std::move(partial_list));
  struct Case {
    std::string lambda;
    JsonData value;
    bool holds;
  };
  // Limits worth knowing before changing the forms: a numeric bound has to be a whole number, so
  // 100 does not exceed 5.5, though signs as in +3 are accepted. Text is trimmed before it becomes
  // a number, and booleans are not converted. An array has no text length, so [1,2,3,4] fails the
  // string size test. Duplicates are compared strictly: 1 differs from 1.0, and objects with the
  // same keys in another order differ. Two has_key tests may be joined, but a third makes the form
  // unknown.
  const Case cases[] = {
      {"!is_array(val) && !is_null(val)", j("1"), true},
      {"!is_array(val) && !is_null(val)", j("[]"), false},
      {"!is_array(val) && !is_null(val)", j("null"), false},
      {"!is_array(val) && !is_null(val) ", j("1"), false},
      {"!is_null(val) && !is_array(val)", j("1"), false},
      {"!is_string(val) && !is_number(val) && !is_null(val)", j("true"), true},
      {"!is_string(val) && !is_number(val) && !is_null(val)", j("\"1\""), false},
      {"!is_boolean(val) && !is_null(val)", j("false"), false},
      {"coerce_to_number(val) > 5", j("6"), true},
      {"coerce_to_number(val) > 5", j("\"6\""), true},
      {"coerce_to_number(val) > 5", j("\" 6 \""), true},
      {"coerce_to_number(val) > 5", j("true"), false},
      {"coerce_to_number(val) > 5.5", j("100"), false},
      {"coerce_to_number(val) < -1", j("-2"), true},
      {"coerce_to_number(val) < +3", j("2"), true},
      {"size(coerce_to_string(val)) > 3", j("1234"), true},
      {"size(coerce_to_string(val)) > 3", j("\"abcd\""), true},
      {"size(coerce_to_string(val)) > 3", j("[1,2,3,4]"), false},
      {"size(coerce_to_string(val)) < -1", j("\"\""), false},
      {"is_array(val) && size(val) > 1", j("[1,2]"), true},
      {"is_array(val) && size(val) < 1", j("[]"), true},
      {"is_array(val) && has_duplicates(val)", j("[\"a\", \"a\"]"), true},
      {"is_array(val) && has_duplicates(val)", j("[{\"a\":1,\"b\":2}, {\"a\":1,\"b\":2}]"), true},
      {"is_array(val) && has_duplicates(val)", j("[{\"a\":1,\"b\":2}, {\"b\":2,\"a\":1}]"), false},
      {"is_array(val) && has_duplicates(val)", j("[1, 1.0]"), false},
      {"is_object(val) && !has_key(val, \"Key\")", j("{\"Value\": 1}"), true},
      {"is_object(val) && !has_key(val, \"Key\")", j("\"Key\""), false},
      {"is_object(val) && has_key(val, \"A\") && !has_key(val, \"B\")", j("{\"A\": 1}"), true},
      {"is_object(val) && has_key(val, \"A\") && has_key(val, \"B\")", j("{\"A\": 1, \"B\": 2}"), true},
      {"is_object(val) && has_key(val, \"A\") && has_key(val, \"B\") && has_key(val, \"C\")",
       j("{\"A\": 1, \"B\": 2, \"C\": 3}"), false},
      {"unknown(val)", j("1"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate_value_lambda(c.lambda, &c.value), c.holds) << c.lambda;

  // Values that are not plain JSON.
  EXPECT_TRUE(evaluate_value_lambda("!is_string(val) && !is_null(val)", dynamic));
  // A reference, like a deploy-time value, is neither a string nor null, so a negated type test
  // holds for it.
  EXPECT_TRUE(evaluate_value_lambda("!is_string(val) && !is_null(val)", reference));
  // One unresolved item is enough for the list not to count as an array, so the negated test holds
  // and the duplicate test below does not.
  EXPECT_TRUE(evaluate_value_lambda("!is_array(val) && !is_null(val)", list_value));
  EXPECT_FALSE(evaluate_value_lambda("is_array(val) && has_duplicates(val)", list_value));

  // The shape of a partly resolved map shows its keys.
  template_model::resolver::Map map;
  map.entries.emplace_back("Value", dynamic);
  // Converting to a shape first makes key tests possible on a map whose values are not known:
  // Value is present, so the missing Key can be reported.
  JsonData shape = value_shape(ResolvedValue(std::move(map)));
  EXPECT_TRUE(evaluate_value_lambda("is_object(val) && !has_key(val, \"Key\")", &shape));
  EXPECT_EQ(value_shape(dynamic), JsonData());
}

TEST(DeclarativeRules, NotHasPropertyName) {
  EXPECT_EQ(not_has_property_name(R"(!has_property(name, "Tags"))"), "Tags");
  EXPECT_EQ(not_has_property_name(R"(!has_property(name, ""))"), "");
  // An empty optional means that the expression is not this form, which keeps that case apart from
  // any name that was found.
  EXPECT_EQ(not_has_property_name(R"(has_property(name, "Tags"))"), std::nullopt);
}

TEST(DeclarativeRules, GeneratedRuleDocument) {
  // Without an argument the loader uses its built-in document, which is expected to load and to
  // hold no rules.
  auto embedded = load_generated_rules();
  ASSERT_TRUE(embedded.ok());
  EXPECT_TRUE(embedded->global_rules.empty());
  EXPECT_TRUE(embedded->rules_by_type.empty());

  auto grouped = load_generated_rules(R"({"rules": [
      ["W3011", "AWS::S3::Bucket", "true", "a"], ["I3011", "", "true", "b"], ["W3011", "AWS::S3::Bucket", "x", "c"],
      ["W3011", "aws::s3::bucket", "true", "d"]]})");
  ASSERT_TRUE(grouped.ok());
  EXPECT_EQ(grouped->global_rules.size(), 1u);
  // Types are grouped by exact spelling, so the lower-case one forms a second group.
  EXPECT_EQ(grouped->rules_by_type.size(), 2u);
  EXPECT_EQ(grouped->rules_by_type.at("AWS::S3::Bucket").size(), 2u);
  // Rules keep their document order within a group, even with another type's rule between them:
  // "a" comes first and "c" second.
  EXPECT_EQ(grouped->rules_by_type.at("AWS::S3::Bucket")[1].message, "c");

  auto bad = load_generated_rules("{}");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the column number open.
  EXPECT_EQ(bad.error().display().rfind("Failed to parse generated rules: missing field `rules` at line 1 column ", 0),
            0u)
      << bad.error().display();
}

// Categories are compared with their case, and an id such as CUSTOM1 is not excluded by the
// category that excludes W3011.
TEST(DeclarativeRules, CategoryExclusion) {
  EXPECT_TRUE(category_excluded("W3011", {"Best Practice"}));
  EXPECT_FALSE(category_excluded("W3011", {"best practice"}));
  EXPECT_FALSE(category_excluded("W3011", {}));
  EXPECT_FALSE(category_excluded("CUSTOM1", {"Best Practice"}));
}

}  // namespace
}  // namespace stackvet::cel_engine::rule_evaluator
