// Resource-level conditional schemas: the branch chosen per scenario of the
// condition's properties, the special-rule table for built-in conditionals
// and the full branch check for caller conditionals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schema-validator/src/validate/conditional_schemas.h"
#include "schema-validator/tests/validate/validate_test_util.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

IfThenElse conditional(std::string_view json) {
  auto r = IfThenElse::from_json(json);
  EXPECT_TRUE(r.ok()) << json;
  return r.ok() ? std::move(r).value() : IfThenElse{};
}

// The catalog with built-in style conditionals added to a few types.
const store::SchemaStore& special_store() {
  static const store::SchemaStore store = [] {
    store::SchemaStore s = catalog({{"Acme::Test::Caller", R"({"properties": {"Engine": {"type": "string"}, "Timeout": {}},
        "allOf": [{"if": {"properties": {"Engine": {"const": "x"}}, "required": ["Engine"]},
                   "then": {"required": ["Timeout"]}, "else": {"properties": {"Timeout": {"maximum": 5}}}}]})"}});
    auto add = [&](std::string_view type, std::string_view json) {
      CompiledSchema schema = *s.schema(type);
      schema.if_then_else.push_back(conditional(json));
      s.put_schema(std::string(type), std::move(schema));
    };
    add("AWS::RDS::DBInstance", R"({"condition": {"required": ["Engine"], "properties": {"Engine": {"pattern": "^aurora"}}},
        "then_schema": {"dependent_required": {"Engine": ["DBClusterIdentifier"]}},
        "else_schema": {"properties": {"BackupRetentionPeriod": {"minimum": 1.0, "enum": [1, 2]}}}})");
    add("AWS::Cognito::UserPoolDomain", R"({"condition": {"type": "object"},
        "then_schema": {"properties": {"Domain": {"pattern": "^[a-z-]+$"}}}})");
    add("AWS::Lambda::Function", R"({"condition": {"required": ["Runtime"]},
        "then_schema": {"properties": {"Timeout": {"enum": [1]}}},
        "else_schema": {"properties": {"Timeout": {"maximum": 900.0}}}})");
    add("Acme::Test::Caller", R"({"condition": {"type": "object"},
        "then_schema": {"properties": {"Timeout": {"maximum": 1.0}}}})");
    return s;
  }();
  return store;
}

constexpr std::string_view kHead = R"(
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod]}
  Days: {Type: Number, Default: 0}
Conditions:
  IsAurora: !Equals [!Ref Env, prod]
  Other: !Equals [!Ref Env, dev]
Resources:
)";

std::vector<std::string> findings_of(std::string_view resources, std::initializer_list<std::string_view> rules) {
  Findings f = validate_template(special_store(), std::string(kHead) + std::string(resources));
  std::vector<std::string> out;
  for (const Finding& finding : f) {
    for (std::string_view r : rules) {
      if (finding.rule_id == r) out.push_back(describe(finding));
    }
  }
  return out;
}

TEST(ConditionalSchemas, SpecialRules) {
  struct Case {
    std::string resources;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(  Db:
    Type: AWS::RDS::DBInstance
    Properties:
      Engine: !If [IsAurora, aurora-mysql, mysql]
      BackupRetentionPeriod: 0
)",
       {"F3021 Properties: 'DBClusterIdentifier' is a dependency of 'Engine' [IsAurora=true]",
        "E3719 Properties.BackupRetentionPeriod: 0 is below minimum 1 for a non-Aurora engine [IsAurora=false]"}},
      // A value from a parameter is not judged.
      {"  Db: {Type: AWS::RDS::DBInstance, Properties: {Engine: mysql, BackupRetentionPeriod: !Ref Days}}\n", {}},
      // Two scenario entries with the same failure: one finding.
      {"  Db: {Type: AWS::RDS::DBInstance, Properties: {Engine: mysql, BackupRetentionPeriod: !If [Other, 0, 0]}}\n",
       {"E3719 Properties.BackupRetentionPeriod: 0 is below minimum 1 for a non-Aurora engine [Other=true]"}},
      // A condition that only asks for an object holds; the row has no condition text.
      {"  D: {Type: AWS::Cognito::UserPoolDomain, Properties: {Domain: Bad_Domain, UserPoolId: p}}\n",
       {"E3031 Properties.Domain: 'Bad_Domain' does not match pattern '^[a-z-]+$'"}},
      // Only enum in the branch: nothing to report; else branch with a maximum.
      {"  F: {Type: AWS::Lambda::Function, Properties: {Runtime: python3.12, Timeout: 3, Role: r, Code: {ZipFile: x}}}\n", {}},
      {"  F: {Type: AWS::Lambda::Function, Properties: {Timeout: 1000, Role: r, Code: {ZipFile: x}}}\n",
       {"E3717 Properties.Timeout: 1000 exceeds maximum 900 for a function without CapacityProviderConfig"}},
      // Properties as one Fn::If: the only candidate key is Fn::If, so "required" never holds.
      {R"(  F:
    Type: AWS::Lambda::Function
    Properties:
      Fn::If: [IsAurora, {Runtime: python3.12, Timeout: 1000, Role: r, Code: {ZipFile: x}}, {Role: r, Code: {ZipFile: x}}]
)",
       {"E3717 Properties.Timeout: 1000 exceeds maximum 900 for a function without CapacityProviderConfig [IsAurora=true]"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findings_of(c.resources, {"F3021", "E3719", "E3031", "E3717"}), c.expected) << c.resources;
  }
}

TEST(ConditionalSchemas, CallerConditionalsGetTheFullBranchCheck) {
  // The caller's own conditional gets the full branch check; the built-in
  // style one added to the type contributes only dependencies (none here).
  EXPECT_EQ(findings_of("  C: {Type: Acme::Test::Caller, Properties: {Engine: x}}\n", {"F3003", "F3017", "E3717"}),
            (std::vector<std::string>{"F3003 Properties: 'Timeout' is a required property"}));
  EXPECT_EQ(findings_of("  C: {Type: Acme::Test::Caller, Properties: {Engine: y, Timeout: 7}}\n", {"F3003", "F3017"}),
            (std::vector<std::string>{
                "F3017 Properties.Timeout: 7 at 'Timeout' does not satisfy the composition branch constraint (maximum "
                "5): 7 exceeds maximum 5"}));
}

TEST(ConditionalSchemas, ConditionPropertyNames) {
  auto c = ConditionSchema::from_json(R"({"properties": {"A": {}}, "required": ["B"], "absent": ["C"],
      "any_of": [{"required": ["D"]}], "one_of": [{"properties": {"E": {}}}], "not": {"absent": ["F"]}})");
  ASSERT_TRUE(c.ok());
  std::set<std::string> names;
  condition_property_names(c.value(), names);
  EXPECT_EQ(names, (std::set<std::string>{"A", "B", "C", "D", "E", "F"}));
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
