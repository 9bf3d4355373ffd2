// Lifecycle attributes and DynamoDB key schemas.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kTemplate = R"(Parameters:
  Env:
    Type: String
    AllowedValues: [dev, prod]
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  Never: !Equals [a, b]
Resources:
  Kept:
    Type: AWS::S3::Bucket
    DeletionPolicy: Retain
  Choice:
    Type: AWS::S3::Bucket
    DeletionPolicy: !If [IsProd, Retain, Delete]
  Group:
    Type: AWS::AutoScaling::AutoScalingGroup
    UpdatePolicy: !If [IsProd, {AutoScalingReplacingUpdate: {WillReplace: true}}, !Ref AWS::NoValue]
  Texty:
    Type: AWS::AutoScaling::AutoScalingGroup
    UpdatePolicy: !If [IsProd, replace, !Ref AWS::NoValue]
  Unreachable:
    Type: AWS::AutoScaling::AutoScalingGroup
    UpdatePolicy: !If [Never, {}, !Ref AWS::NoValue]
  Doomed:
    Type: AWS::S3::Bucket
    Condition: Never
    DeletionPolicy: Retain
  Table:
    Type: AWS::DynamoDB::Table
    Properties:
      AttributeDefinitions: [{AttributeName: id, AttributeType: S}, {AttributeName: extra, AttributeType: S}]
      KeySchema: [{AttributeName: id, KeyType: HASH}, {AttributeName: ts, KeyType: RANGE}]
      BillingMode: PAY_PER_REQUEST
  Partial:
    Type: AWS::DynamoDB::Table
    Properties:
      AttributeDefinitions: [{AttributeName: id, AttributeType: S}, {AttributeName: extra, AttributeType: S}]
      KeySchema: [{AttributeName: id, KeyType: HASH}, {AttributeName: ts, KeyType: RANGE}]
      GlobalSecondaryIndexes: [{IndexName: g, KeySchema: not-a-list}]
  Twice:
    Type: AWS::DynamoDB::Table
    Properties:
      AttributeDefinitions: [{AttributeName: id, AttributeType: S}]
      KeySchema: [{AttributeName: other, KeyType: HASH}]
      BillingMode: !If [IsProd, PROVISIONED, PAY_PER_REQUEST]
)";

TEST(Lifecycle, AttributeStatus) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string resource;
    std::string attribute;
    std::string expected;
  };
  const Case cases[] = {
      {"Kept", "Metadata", R"({"mayBePresent": false, "invalidValue": ""})"},
      {"Kept", "DeletionPolicy", R"({"mayBePresent": true, "invalidValue": "'Retain'"})"},
      {"Kept", "UpdatePolicy", R"({"mayBePresent": false, "invalidValue": ""})"},
      {"Group", "UpdatePolicy", R"({"mayBePresent": true, "invalidValue": ""})"},
      {"Texty", "UpdatePolicy", R"({"mayBePresent": true, "invalidValue": "'replace'"})"},
      {"Unreachable", "UpdatePolicy", R"({"mayBePresent": false, "invalidValue": ""})"},
      {"Doomed", "DeletionPolicy", R"({"mayBePresent": false, "invalidValue": ""})"},
      {"Nope", "DeletionPolicy", R"({"mayBePresent": false, "invalidValue": ""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.eval("lifecycle_attribute_status(\"" + c.resource + "\", \"" + c.attribute + "\")"), json(c.expected))
        << c.resource << " " << c.attribute;
  }
}

TEST(Lifecycle, PolicyScenarios) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(lifecycle_policy_scenarios("Choice", "DeletionPolicy"))"), json(R"(["Retain", "Delete"])"));
  EXPECT_EQ(f.eval(R"(lifecycle_policy_scenarios("Choice", "UpdatePolicy"))"), json("[]"));
  EXPECT_EQ(f.eval(R"(lifecycle_policy_scenarios("Doomed", "DeletionPolicy"))"), json("[]"));
  EXPECT_EQ(f.eval(R"(lifecycle_policy_scenarios("Kept", "UpdateReplacePolicy"))"), json("[]"));
}

TEST(DynamoDbAnalysis, KeySchemasAndThroughput) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(dynamodb_scenario_analysis("Table"))"),
            json(R"({"attribute_mismatches": [{"missing": ["ts"], "unused": ["extra"]}],
                     "explicit_provisioned_missing_throughput": false,
                     "default_provisioned_missing_throughput": false})"));
  EXPECT_EQ(f.eval(R"(dynamodb_scenario_analysis("Partial"))"),
            json(R"({"attribute_mismatches": [{"missing": ["ts"], "unused": []}],
                     "explicit_provisioned_missing_throughput": false,
                     "default_provisioned_missing_throughput": true})"));
  // Both scenarios give the same mismatch: it is listed once.
  EXPECT_EQ(f.eval(R"(dynamodb_scenario_analysis("Twice"))"),
            json(R"({"attribute_mismatches": [{"missing": ["other"], "unused": ["id"]}],
                     "explicit_provisioned_missing_throughput": true,
                     "default_provisioned_missing_throughput": false})"));
}

TEST(Lifecycle, WrongKindsAndNoEvaluation) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.error(R"(lifecycle_attribute_status("Kept", 1))"), "not a string");
  EXPECT_EQ(f.error(R"(lifecycle_policy_scenarios(1, "DeletionPolicy"))"), "not a string");
  EXPECT_EQ(f.error("dynamodb_scenario_analysis(1)"), "not a string");
  for (const char* call : {"lifecycle_attribute_status(1, 2)", "lifecycle_policy_scenarios(1, 2)",
                           "dynamodb_scenario_analysis(1)"}) {
    EXPECT_TRUE(f.eval_outside(call).is_undefined()) << call;
  }
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
