// Composition: anyOf / oneOf findings at object and property level with
// their messages, combinations and extra objects; allOf and caller
// conditionals of values; and the reporting checks of a branch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fmt/format.h"
#include "schema-validator/src/validate/branch_checks.h"
#include "schema-validator/src/validate/composition.h"
#include "schema-validator/src/validate/findings.h"
#include "schema-validator/src/validate/scenarios.h"
#include "schema-validator/src/validate/template_checks.h"
#include "schema-validator/tests/validate/validate_test_util.h"
#include "template-model/src/json/writer.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string many_names(char prefix) {
  std::string out;
  for (int i = 0; i < 100; ++i) out += fmt::format(R"({}"{}{}")", i ? "," : "", prefix, i);
  return out;
}

const store::SchemaStore& composition_store() {
  static const store::SchemaStore store = catalog({
      {"AWS::X::Y", R"({"properties": {"A": {"type": "string"}, "B": {"type": "string"}, "C": {}},
                        "anyOf": [{"required": ["A"]}, {"required": ["B"]}]})"},
      {"Acme::Test::OneOf", R"({"properties": {"A": {}, "C": {}},
                        "oneOf": [{"required": ["C"]}, {"required": ["A"]}, {"properties": {"C": {"type": "integer"}}}]})"},
      {"Acme::Test::Many", fmt::format(R"({{"properties": {{"Z": {{}}}},
                        "anyOf": [{{"requiredOr": [{}]}}, {{"requiredOr": [{}]}}, {{"requiredOr": [{}]}}]}})",
                                       many_names('A'), many_names('B'), many_names('C'))},
      {"Acme::Test::Values", R"({"properties": {
          "P": {"anyOf": [{"type": "string", "maxLength": 2}, {"type": "integer"}]},
          "Q": {"type": "string", "if": {"required": ["x"]}, "then": {"maxLength": 2}},
          "R": {"allOf": [{"maxLength": 2}]},
          "S": {"oneOf": [{"type": "string"}, {"maxLength": 9}]},
          "Obj": {"type": "object", "anyOf": [{"minProperties": 3}, {"required": ["Z"], "properties": {"A": {"type": "boolean"}}}]}}})"},
      {"AWS::SNS::Topic", R"({"properties": {"KmsMasterKeyId": {"type": "string", "anyOf": [{"maxLength": 1}]}}})"},
  });
  return store;
}

constexpr std::string_view kHead = R"(
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod]}
  Named: {Type: String, Default: abcd}
Conditions:
  IsProd: !Equals [!Ref Env, prod]
Resources:
)";

Findings run(std::string_view resources) {
  return validate_template(composition_store(), std::string(kHead) + std::string(resources));
}

const Finding* first_of(const Findings& f, std::string_view rule) {
  for (const Finding& finding : f) {
    if (finding.rule_id == rule) return &finding;
  }
  return nullptr;
}

std::string extra_json(const Finding& f) {
  JsonObject o;
  if (f.context && f.context->extra) {
    for (const auto& [k, v] : *f.context->extra) o.append(k, v);
  }
  return template_model::to_json(JsonData(std::move(o)));
}

TEST(Composition, AnyOfAtObjectLevel) {
  Findings f = run("  XY: {Type: AWS::X::Y, Properties: {C: 1}}\n");
  EXPECT_THAT(of_rule(f, "F3017"),
              ElementsAre("F3017 Properties: Value is not valid under any of the 2 anyOf schemas for AWS::X::Y (0 "
                          "branches matched; at least one is required). Required property combinations: ['A'] or "
                          "['B']. Branch failures: branch 1: 'A' is a required property; branch 2: 'B' is a required "
                          "property."));
  const Finding* finding = first_of(f, "F3017");
  ASSERT_NE(finding, nullptr);
  ASSERT_TRUE(finding->context);
  EXPECT_EQ(finding->context->expected_constraint, std::optional<std::string>("at least one anyOf branch"));
  EXPECT_FALSE(finding->context->actual_value);
  EXPECT_EQ(extra_json(*finding),
            R"({"branchCount":2,"branchFailures":[{"branch":1,"reasons":[{"message":"'A' is a required property",)"
            R"("propertyPath":"Properties"}]},{"branch":2,"reasons":[{"message":"'B' is a required property",)"
            R"("propertyPath":"Properties"}]}],"compositionKind":"anyOf","matchCount":0,"matchOutcome":"zeroMatches",)"
            R"("validPropertyCombinations":[["A"],["B"]]})");
  EXPECT_THAT(of_rule(run("  XY: {Type: AWS::X::Y, Properties: {A: a}}\n"), "F3017"), IsEmpty());
  // Under each scenario of the mentioned properties.
  EXPECT_THAT(of_rule(run("  XY: {Type: AWS::X::Y, Properties: {A: !If [IsProd, a, !Ref AWS::NoValue]}}\n"), "F3017"),
              ElementsAre(::testing::EndsWith("[IsProd=false]")));
}

TEST(Composition, OneOfWithSeveralMatches) {
  Findings f = run("  O: {Type: Acme::Test::OneOf, Properties: {C: 1}}\n");
  EXPECT_THAT(of_rule(f, "F3018"),
              ElementsAre("F3018 Properties: Value is valid under more than one of the 3 oneOf schemas for "
                          "Acme::Test::OneOf (2 branches matched; exactly one is required). Matching branches: 1, 3. "
                          "Required property combinations: ['A'] or ['C']."));
  const Finding* finding = first_of(f, "F3018");
  ASSERT_NE(finding, nullptr);
  EXPECT_EQ(finding->context->expected_constraint, std::optional<std::string>("exactly one oneOf branch"));
  EXPECT_EQ(extra_json(*finding),
            R"({"branchCount":3,"branchFailures":[{"branch":2,"reasons":[{"message":"'A' is a required property",)"
            R"("propertyPath":"Properties"}]}],"compositionKind":"oneOf","matchCount":2,"matchOutcome":"multipleMatches",)"
            R"("matchingBranches":[1,3],"validPropertyCombinations":[["A"],["C"]]})");
}

TEST(Composition, CombinationsPastTheLimit) {
  Harness h(composition_store(), std::string(kHead) + "  M: {Type: Acme::Test::Many, Properties: {Z: 1}}\n");
  Findings f = check_template(h.cx());
  const Finding* finding = first_of(f, "F3017");
  ASSERT_NE(finding, nullptr);
  EXPECT_NE(finding->message.find(" Additional required-property combinations were omitted after the deterministic "
                                  "limit of 256. Branch failures: "),
            std::string::npos);
  const auto& extra = *finding->context->extra;
  EXPECT_EQ(extra.at("validPropertyCombinations").as_array().size(), 256u);
  EXPECT_EQ(extra.at("validPropertyCombinationsCurtailed"), JsonData(true));
  EXPECT_EQ(extra.at("validPropertyCombinationsLimit"), JsonData(256));
  EXPECT_EQ(budget_names(*h.model()), std::vector<std::string>{"requiredPropertyCombinations"});
}

TEST(Composition, PropertyLevel) {
  Findings f = run(R"(  V:
    Type: Acme::Test::Values
    Properties:
      P: abcd
      Q: abcd
      R: !If [IsProd, abcd, efgh]
      S: ab
)");
  EXPECT_THAT(of_rule(f, "F3017"),
              ElementsAre("F3017 Properties.P: Value is not valid under any of the 2 anyOf schemas (0 branches "
                          "matched; at least one is required). Branch failures: branch 1: String length 4 exceeds "
                          "maximum 2; branch 2: 'abcd' has type 'string', expected type 'integer'.",
                          "F3017 Properties.Q: Value does not satisfy conditional schema constraint",
                          "F3017 Properties.R: Value does not satisfy allOf constraint [IsProd=true]",
                          "F3017 Properties.R: Value does not satisfy allOf constraint [IsProd=false]"));
  EXPECT_THAT(of_rule(f, "F3018"),
              ElementsAre("F3018 Properties.S: Value is valid under more than one of the 2 oneOf schemas (2 branches "
                          "matched; exactly one is required). Matching branches: 1, 2."));
  const Finding* p = first_of(f, "F3017");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->context->actual_value, std::optional<JsonData>(JsonData("abcd")));
  // The branches of a nested object: a branch's value-level constraints judge the whole object.
  EXPECT_THAT(of_rule(run("  V: {Type: Acme::Test::Values, Properties: {Obj: {A: x}}}\n"), "F3017"),
              ElementsAre("F3017 Properties.Obj: Value is not valid under any of the 2 anyOf schemas for "
                          "Acme::Test::Values (0 branches matched; at least one is required). Required property "
                          "combinations: ['Z']. Branch failures: branch 1: {'A': 'x'} does not satisfy the composition "
                          "branch constraint (minProperties 3): Object has 1 properties, minimum is 3; branch 2: 'Z' is "
                          "a required property, at 'Properties.Obj.A': 'x' at 'A' does not satisfy the composition "
                          "branch constraint (type 'boolean'): 'x' has type 'string', expected type 'boolean'."));
  // A value from a parameter is set aside.
  EXPECT_THAT(of_rule(run("  V: {Type: Acme::Test::Values, Properties: {P: !Ref Named}}\n"), "F3017"), IsEmpty());
  // The KmsMasterKeyId of a topic gets no anyOf finding.
  EXPECT_THAT(of_rule(run("  T: {Type: AWS::SNS::Topic, Properties: {KmsMasterKeyId: abc}}\n"), "F3017"), IsEmpty());
}

TEST(Composition, BuiltInConditionalsOfValuesAreNotChecked) {
  Harness h(composition_store(), std::string(kHead) + "  V: {Type: Acme::Test::Values, Properties: {Q: abcd}}\n");
  auto ite = IfThenElse::from_json(R"({"condition": {}, "then_schema": {"max_length": 1}})");
  ASSERT_TRUE(ite.ok());
  PropSchema schema;
  schema.if_then_else.emplace_back(ite.value());
  Findings f;
  check_all_of_and_conditionals(h.cx(), f, "V", "Properties.Q", schema, {},
                                ScenarioValues(std::vector<JsonScenario>{JsonScenario{JsonData("abcd"), {}}}));
  EXPECT_THAT(f, IsEmpty());
}

TEST(BranchChecks, ReportingObjectCheck) {
  Harness h(composition_store(), std::string(kHead) + R"(  V:
    Type: Acme::Test::Values
    Properties:
      P: !If [IsProd, !Ref Named, bad]
      Q: plain
)");
  const auto& cx = h.cx();
  clear_condition_scenario();
  auto branch = [](std::string_view json) { return PropSchema::from_json(json).value(); };
  struct Case {
    std::string branch;
    std::vector<std::string> present;
    std::vector<std::string> expected;
  } cases[] = {
      {R"({"additional_properties": false, "pattern_properties": {"^x": {}}})", {"y"}, {}},
      {R"({"additional_properties": false, "properties": {"P": {}}, "pattern_properties": {"^x": {}}})", {"P", "xa", "y"},
       {"F3002 Properties.y: Additional properties are not allowed ('y' was unexpected)"}},
      {R"({"required": ["P", "Missing", "BackupRetentionPeriod"]})", {"P"},
       // BackupRetentionPeriod is exempt for DB instances.
       {"F3003 Properties: 'Missing' is a required property"}},
      {R"({"ref_name": "Nope"})", {}, {"F3003 Properties: Composition branch references undefined definition 'Nope'"}},
      {R"({"properties": {"Q": {"max_length": 3}}})", {"Q"},
       {"F3017 Properties.Q: 'plain' at 'Q' does not satisfy the composition branch constraint (maxLength 3): String "
        "length 5 exceeds maximum 3"}},
      // One kept scenario depends on a parameter: no finding.
      {R"({"properties": {"P": {"max_length": 1}}})", {"P"}, {}},
      {R"({"properties": {"Q": {}}})", {"Q"}, {}},
      {R"({"properties": {"Q": {"type": "string"}}, "min_properties": 5})", {"Q"}, {}},
  };
  for (const auto& c : cases) {
    Findings f;
    reset_match_allowance();
    check_branch_object(cx, f, "V", "AWS::RDS::DBInstance", c.present, branch(c.branch), {}, "Properties", 0);
    EXPECT_EQ(describe_all(f), c.expected) << c.branch;
  }
  // A built-in conditional of a branch contributes only its dependencies.
  auto ite = IfThenElse::from_json(R"({"condition": {}, "then_schema": {"required": ["Missing"],
                                        "dependent_required": {"Q": ["Other"]}}})");
  PropSchema with_conditional;
  with_conditional.if_then_else.emplace_back(ite.value());
  Findings f;
  check_branch_object(cx, f, "V", "Acme::Test::Values", {"Q"}, with_conditional, {}, "Properties", 0);
  EXPECT_THAT(describe_all(f), ElementsAre("F3021 Properties: 'Other' is a dependency of 'Q'"));
  // Too deep: nothing, one budget record.
  f.clear();
  check_branch_object(cx, f, "V", "Acme::Test::Values", {"Q"}, branch(R"({"required": ["Missing"]})"), {}, "Properties", 17);
  check_branch_object(cx, f, "V", "Acme::Test::Values", {"Q"}, branch(R"({"required": ["Missing"]})"), {}, "Properties", 18);
  EXPECT_THAT(f, IsEmpty());
  EXPECT_EQ(budget_names(*h.model()), std::vector<std::string>{"schemaMatchDepth"});
}

TEST(BranchChecks, SummariesAndDetails) {
  BranchFailures failures{BranchFailure::from_texts("m1", ""), BranchFailure::from_texts("m2", "P"),
                          BranchFailure::from_texts("m3", "P.x")};
  EXPECT_EQ(summarize_branch_failures(failures, "P"), "m1, m2, at 'P.x': m3");
  EXPECT_EQ(summarize_branch_failures({}, "P"), "");
  BranchResult r = BranchResult::make(2, false, {{{"b", "a", "a"}, {}, {"a", "b"}, {"c"}}, false},
                                      {BranchFailure::from_texts("z", ""), BranchFailure::from_texts("a", ""),
                                       BranchFailure::from_texts("a", "")});
  EXPECT_EQ(r.combinations, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  EXPECT_EQ(r.failures.size(), 2u);
  EXPECT_EQ(template_model::to_json(JsonData(JsonArray(branch_failure_details({r})))),
            R"([{"branch":2,"reasons":[{"message":"a","propertyPath":""},{"message":"z","propertyPath":""}]}])");
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
