// The quiet branch matcher and the condition test: failure texts, their
// order, the depth bound and the matching allowance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "fmt/format.h"
#include "schema-validator/src/validate/branch_matching.h"
#include "schema-validator/src/validate/constraint_description.h"
#include "schema-validator/src/validate/findings.h"
#include "schema-validator/tests/validate/validate_test_util.h"
#include "template-model/src/json/reader.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

using ::testing::ElementsAre;

PropSchema prop(std::string_view json) {
  auto r = PropSchema::from_json(json);
  EXPECT_TRUE(r.ok()) << json;
  return r.ok() ? std::move(r).value() : PropSchema{};
}

JsonData json(std::string_view text) {
  auto r = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonData();
}

// "path: message" per failure, "" for a failure at the base.
std::vector<std::string> texts(const BranchFailures& failures) {
  std::vector<std::string> out;
  for (const auto& f : failures) out.push_back(f.path.empty() ? f.message : f.path + ": " + f.message);
  return out;
}

std::vector<std::string> match(std::string_view schema, std::string_view value, const Definitions& defs = {}) {
  reset_match_allowance();
  return texts(check_branch_value(json(value), prop(schema), defs, 0, ""));
}

TEST(BranchMatching, FailureTexts) {
  struct Case {
    std::string schema;
    std::string value;
    std::vector<std::string> failures;
  } cases[] = {
      {R"({"type": "string", "required": ["A"]})", "null", {}},
      {R"({"type": ["string", "null"], "enum": ["b"], "max_items": 0})", R"(["a"])",
       {"['a'] has type 'array', expected type 'string|null'"}},
      {R"({"type": "string"})", "5", {}},
      {R"({"type": "string"})", "true", {}},
      {R"({"type": "integer", "maximum": 10.0})", R"("12")", {"12 exceeds maximum 10"}},
      {R"({"type": "boolean"})", "1.5", {"1.5 has type 'number', expected type 'boolean'"}},
      {R"({"enum": ["a", 1]})", R"("1")", {}},
      {R"({"enum": ["a"], "enum_case_insensitive": ["B"], "not_enum": ["x"], "const": "y"})", R"("x")",
       {"'x' does not match pattern-free const", "", ""}},
      {R"({"max_length": 3})", "12345", {"String length 5 exceeds maximum 3"}},
      {R"({"min_length": 3})", "{}", {}},
      {R"({"min_items": 2})", "[1, null, null]", {"Array length 1 is below minimum 2"}},
      {R"({"unique_items": true})", "[1, 1.0]", {}},
      {R"({"unique_items": true})", "[1, 1, 2, 2]", {"Array items must be unique"}},
      {R"({"items": {"type": "boolean"}})", R"([true, "no", "maybe", 3])",
       {"2: 'maybe' has type 'string', expected type 'boolean'", "3: 3 has type 'integer', expected type 'boolean'"}},
      {R"({"minimum": 1.0, "exclusive_maximum": 5.0, "exclusive_minimum": 2.0, "multiple_of": 2.5})", "2",
       {"2 is not a multiple of 2.5", "2 must be greater than 2"}},
      {R"({"exclusive_maximum": 5.0, "minimum": 6.0})", "5", {"5 is below minimum 6", "5 must be less than 5"}},
      {R"({"required": ["A", "B"], "max_properties": 1, "min_properties": 2,
           "dependent_required": {"C": ["A"]}, "dependent_excluded": {"C": ["D"]},
           "required_or": ["A", "B"], "required_xor": ["C", "D"]})",
       R"({"A": null, "C": 1, "D": 2})",
       {"'A' is a dependency of 'C'", "'A' is a required property", "'B' is a required property",
        "D: 'D' should not be included with 'C'", "At least one of 'A', 'B' is required",
        "Exactly one of 'C', 'D' is required, but 2 are present", "Object has 2 properties, maximum is 1"}},
      {R"({"additional_properties": false, "pattern_properties": {"^x": {}}})", R"({"xa": 1, "b": 2, "c": null})",
       {"b: Additional property 'b' is not allowed"}},
      {R"({"additional_properties": false, "properties": {"a": {"type": "string"}}})", R"({"a": [], "b": 1})",
       {"b: Additional property 'b' is not allowed", "a: [] has type 'array', expected type 'string'"}},
      {R"({"one_of": [{"type": "string"}, {"type": "boolean"}, {"max_length": 9}]})", R"("a")",
       {"Value matches nested oneOf branches 1, 3; exactly one must match"}},
      {R"({"one_of": [{"type": "boolean"}, {"type": "object"}]})", R"("a")",
       {"'a' has type 'string', expected type 'boolean'", "'a' has type 'string', expected type 'object'"}},
      {R"({"any_of": [{"type": "boolean"}, {"max_length": 0}], "all_of": [{"pattern": "^b"}]})", R"("a")",
       {"'a' does not match pattern '^b'", "'a' has type 'string', expected type 'boolean'", "String length 1 exceeds maximum 0"}},
      {R"({"any_of": [{"type": "boolean"}, {"max_length": 5}]})", R"("a")", {}},
      {R"({"ref_name": "Missing", "type": "string"})", "5", {"Composition branch references undefined definition 'Missing'"}},
      {R"({"pattern": "("})", R"("a")", {}},
      {R"({"format": "AWS::EC2::VPC.Id"})", R"("vpc-1")", {"'vpc-1' does not match format 'AWS::EC2::VPC.Id'"}},
      {R"({"format": "ipv4-network"})", R"("10.0.0.0/8")", {}},
      {R"({"format": "ipv4-network"})", R"("10.0.0.0")", {"'10.0.0.0' does not match format 'ipv4-network'"}},
      {R"({"format": "json"})", R"("{\"a\": 1}")", {}},
      {R"({"format": "json"})", R"("{")", {"'{' does not match format 'json'"}},
      {R"({"format": "AWS::EC2::SecurityGroup.Ids"})", R"("sg-1")", {"'sg-1' does not match format 'AWS::EC2::SecurityGroup.Ids'"}},
      {R"({"format": "something-else"})", R"("x")", {}},
      {R"({"if_then_else": [{"condition": {"required": ["A"]}, "then_schema": {"required": ["B"]}}]})", R"({"A": 1})", {}},
  };
  cases[7].failures = {"'x' is not one of ['B'] (case-insensitive)", "'x' is not one of ['a']", "'x' must equal 'y'",
                       "'x' must not be one of ['x']"};
  for (const auto& c : cases) EXPECT_EQ(match(c.schema, c.value), c.failures) << c.schema << " / " << c.value;
}

TEST(BranchMatching, CallerConditionalsOnly) {
  auto ite = IfThenElse::from_json(R"({"condition": {"required": ["A"], "properties": {"Mode": {"enum": ["x"]}}},
                                       "then_schema": {"required": ["B"]}, "else_schema": {"required": ["C"]}})");
  ASSERT_TRUE(ite.ok());
  PropSchema schema;
  IfThenElse caller = ite.value();
  caller.from_overlay = true;
  schema.if_then_else.emplace_back(std::move(caller));
  reset_match_allowance();
  EXPECT_THAT(texts(check_branch_value(json(R"({"A": 1, "Mode": "x"})"), schema, {}, 0, "P")),
              ElementsAre("P: 'B' is a required property"));
  EXPECT_THAT(texts(check_branch_value(json(R"({"A": 1, "Mode": "y"})"), schema, {}, 0, "P")),
              ElementsAre("P: 'C' is a required property"));
  EXPECT_TRUE(check_branch_value(json(R"("not an object")"), schema, {}, 0, "P").empty());
  PropSchema built_in;
  built_in.if_then_else.emplace_back(ite.value());
  EXPECT_TRUE(check_branch_value(json(R"({"A": 1, "Mode": "x"})"), built_in, {}, 0, "P").empty());
}

TEST(BranchMatching, ConditionMatches) {
  auto condition = [](std::string_view text) { return ConditionSchema::from_json(text).value(); };
  const JsonData v = json(R"({"A": 1, "Mode": "x"})");
  const std::vector<std::string> present{"A", "Mode"};
  struct Case {
    std::string condition;
    bool holds;
  } cases[] = {
      {R"({"any_of": [{"required": ["Z"]}, {"required": ["A"]}], "required": ["Z"]})", true},
      {R"({"any_of": [{"required": ["Z"]}]})", false},
      {R"({"type": "object"})", true},
      {R"({"type": ["string"]})", false},
      {R"({"required": ["A"]})", true},
      {R"({"properties": {"Mode": {"enum": ["y"]}}})", false},
      {R"({"properties": {"Other": {"pattern": "^a"}}})", false},
      {R"({"properties": {"Other": {"minimum": 1.0}}})", true},
  };
  reset_match_allowance();
  for (const auto& c : cases) EXPECT_EQ(condition_matches(condition(c.condition), v, present, {}, 0), c.holds) << c.condition;
  EXPECT_FALSE(condition_matches(condition(R"({"required": ["A"]})"), v, {}, {}, 0));
}

// Schemas and values nested `levels` objects deep, the leaf failing its type.
std::pair<PropSchema, JsonData> nested(int levels) {
  std::string schema = R"({"type": "boolean"})";
  std::string value = R"("x")";
  for (int i = 0; i < levels; ++i) {
    schema = fmt::format(R"({{"properties": {{"a": {}}}}})", schema);
    value = fmt::format(R"({{"a": {}}})", value);
  }
  return {prop(schema), json(value)};
}

TEST(BranchMatching, DepthBound) {
  static const store::SchemaStore store = catalog();
  {
    Harness h(store, "Resources: {}");
    clear_pending_budgets();
    auto [schema, value] = nested(16);
    reset_match_allowance();
    EXPECT_EQ(check_branch_value(value, schema, {}, 0, "").size(), 1u);
    flush_pending_budgets(h.cx());
    EXPECT_TRUE(budget_names(*h.model()).empty());
  }
  {
    Harness h(store, "Resources: {}");
    auto [schema, value] = nested(17);
    reset_match_allowance();
    EXPECT_TRUE(check_branch_value(value, schema, {}, 0, "").empty());
    EXPECT_TRUE(branch_value_matches(value, schema, {}, 0));
    flush_pending_budgets(h.cx());
    EXPECT_EQ(budget_names(*h.model()), std::vector<std::string>{"schemaMatchDepth"});
  }
}

TEST(BranchMatching, AllowanceEndsSelfMultiplyingCompositions) {
  // Each level tries 20 branches that all fail and each nest the next level:
  // 20^10 paths without a bound.
  Definitions defs;
  std::vector<std::pair<std::string, PropSchema>> entries;
  for (int level = 0; level < 10; ++level) {
    std::string branches;
    for (int b = 0; b < 20; ++b) {
      branches += fmt::format(R"({}{{"required": ["F{}"], "any_of": [{{"ref_name": "L{}"}}]}})", b ? "," : "", b,
                              level + 1);
    }
    entries.emplace_back(fmt::format("L{}", level), prop(fmt::format(R"({{"any_of": [{}]}})", branches)));
  }
  entries.emplace_back("L10", prop(R"({"type": "string"})"));
  defs = Definitions::from_entries(std::move(entries));
  static const store::SchemaStore store = catalog();
  Harness h(store, "Resources: {}");
  clear_pending_budgets();
  reset_match_allowance();
  // Past the allowance the nested branches count as matching: no failure is
  // made up, and the budget record says the answer is incomplete.
  EXPECT_TRUE(check_branch_value(json(R"({"X": 1})"), prop(R"({"ref_name": "L0"})"), defs, 0, "").empty());
  flush_pending_budgets(h.cx());
  EXPECT_EQ(budget_names(*h.model()), std::vector<std::string>{"schemaMatchDepth"});
}

TEST(ConstraintDescription, Fragments) {
  struct Case {
    std::string schema;
    std::string description;
    bool value_constraints;
  } cases[] = {
      {R"({"type": "string", "pattern": "^a", "min_length": 1})", "type 'string', pattern '^a', minLength 1", true},
      {R"({"type": ["string", "null"]})", "type 'string|null'", true},
      {"{}", "the branch schema", false},
      {R"({"additional_properties": false})", "the branch schema", false},
      {R"({"properties": {"A": {}}, "required": ["A"]})", "requires 'A', nested property constraints", false},
      {R"({"minimum": 5.0})", "minimum 5", true},
      {R"({"minimum": 0.5, "maximum": 10.0, "exclusive_minimum": 0.0, "exclusive_maximum": 11.0, "multiple_of": 0.5})",
       "minimum 0.5, maximum 10, exclusiveMinimum 0, exclusiveMaximum 11, multipleOf 0.5", true},
      {R"({"enum": ["a"], "enum_case_insensitive": ["B"], "not_enum": [1], "const": {"k": "v"}})",
       "one of ['a'], one of ['B'] (case-insensitive), none of [1], exactly {\"k\":\"v\"}", true},
      {R"({"max_length": 2, "min_items": 1, "max_items": 3, "min_properties": 1, "max_properties": 2, "items": {}})",
       "maxLength 2, minItems 1, maxItems 3, minProperties 1, maxProperties 2, an item schema", true},
      {R"({"any_of": [{}], "if_then_else": [{"condition": {}, "then_schema": {}}]})",
       "nested composition, a conditional constraint", true},
      {R"({"unique_items": true, "format": "date-time"})", "the branch schema", true},
  };
  for (const auto& c : cases) {
    const PropSchema s = prop(c.schema);
    EXPECT_EQ(describe_constraint(s), c.description) << c.schema;
    EXPECT_EQ(has_value_constraints(s), c.value_constraints) << c.schema;
  }
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
