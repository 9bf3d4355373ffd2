// Every rule the schema validator lists is reported by at least one fixture
// (E3040 is listed only: no check of schema validation reports it), and
// every rule a fixture reports is one it lists (or a format rule E1150 to
// E1156, which the format check reports in place of E1103).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "schema-validator/src/validate/schema_validator.h"
#include "schema-validator/tests/validate/validate_test_util.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

const store::SchemaStore& coverage_store() {
  static const store::SchemaStore store = [] {
    store::SchemaStore s = catalog_with(
        SideDocuments{
            .lambda_runtimes = R"({"lambda_runtimes": {"current": [], "deprecated": ["python3.8"],
                "create_blocked": ["python3.7"], "eol": ["python2.7"], "lifecycle": {"python2.7": {"deprecated": "a",
                "create_block": "b", "update_block": "c", "successor": null}}}})",
            .resource_lifecycle = R"({"resource_lifecycle": {"AWS::SDB::Domain": {"status": "shutdown"},
                "AWS::CodeCommit::Repository": {"status": "maintenance"}, "AWS::Cloud9::EnvironmentEC2": {"status": "sunset"}}})",
            .extensions = R"({"AWS::SQS::Queue": [
                {"if": {"properties": {"FifoQueue": false}}, "then": {"properties": {"ContentBasedDeduplication": false,
                 "FifoThroughputLimit": {"enum": ["perQueue"]}}}},
                {"cfnGather": {"gather": {"self": {"properties": {"delay": "/DelaySeconds"}}},
                 "schema": {"if": {"required": ["self"]}, "then": {"properties": {"self": {"properties": {"delay": {"const": 0}}}}}}}}]})",
            .region_resource_types = R"({"region_resource_types": {"us-east-1": {"AWS::SNS::Topic": true}, "eu-west-1": {"AWS::S3::Bucket": true}}})",
            .region_enums = std::nullopt,
        },
        {{"Acme::Test::All", R"({"additionalProperties": false, "required": ["Req"],
          "properties": {"Req": {}, "Int": {"type": "integer"}, "Str": {"type": "string"}, "Enum": {"enum": ["a"]},
            "Const": {"const": "c"}, "Pat": {"pattern": "^a"}, "Key": {"format": "AWS::EC2::KeyPair.KeyName"},
            "Vpc": {"format": "AWS::EC2::VPC.Id"}, "Items": {"type": "array", "maxItems": 1}, "Len": {"maxLength": 1},
            "Num": {"maximum": 1}, "Uniq": {"type": "array", "uniqueItems": true}, "Secret": {"type": "string"},
            "Old": {}, "Fixed": {}, "A": {}, "B": {}, "C": {}, "D": {}, "Dep": {}, "Need": {}, "X1": {}, "X2": {}},
          "requiredOr": ["A", "B"], "requiredXor": ["C", "D"], "dependencies": {"Dep": ["Need"]},
          "dependentExcluded": {"X1": ["X2"]}, "writeOnlyProperties": ["/properties/Secret"],
          "deprecatedProperties": ["/properties/Old"], "createOnlyProperties": ["/properties/Fixed"],
          "anyOf": [{"required": ["Int"]}, {"required": ["Str"]}], "oneOf": [{"required": ["Len"]}, {"required": ["Num"]}]})"}});
    auto special = [&](std::string_view type, std::string_view branch) {
      CompiledSchema schema = *s.schema(type);
      schema.if_then_else.push_back(
          IfThenElse::from_json(std::string(R"({"condition": {"type": "object"}, "then_schema": )") + std::string(branch) + "}")
              .value());
      s.put_schema(std::string(type), std::move(schema));
    };
    special("AWS::RDS::DBCluster", R"({"properties": {"MasterUsername": {"not_enum": ["postgres"]}}})");
    special("AWS::DynamoDB::Table", R"({"properties": {"KeySchema": {"max_items": 1}}})");
    special("AWS::ApiGateway::Authorizer", R"({"properties": {"AuthorizerResultTtlInSeconds": {"maximum": 3600.0}}})");
    special("AWS::Cognito::UserPoolDomain", R"({"properties": {"Domain": {"pattern": "^[a-z]+$"}}})");
    special("AWS::Lambda::Function", R"({"properties": {"Timeout": {"maximum": 900.0}}})");
    special("AWS::RDS::DBInstance", R"({"properties": {"BackupRetentionPeriod": {"maximum": 35.0}}})");
    return s;
  }();
  return store;
}

constexpr std::string_view kTemplate = R"({
  "Resources": {
    "Full": {"Type": "Acme::Test::All", "Properties": {"Extra": 1, "Int": "5", "Str": [1], "Enum": "b", "Const": "d",
      "Pat": "b", "Key": "\u0001", "Vpc": "vpc-1", "Items": [1, 2], "Len": "long", "Num": 5, "Uniq": [1, 1], "Secret": "s",
      "Old": 1, "Fixed": 1, "A": 1, "B": 1, "C": 1, "D": 1, "Dep": 1, "X1": 1, "X2": 2}},
    "Empty": {"Type": "Acme::Test::All", "Properties": {"Req": 1}},
    "Queue": {"Type": "AWS::SQS::Queue", "Properties": {"ContentBasedDeduplication": true, "FifoThroughputLimit": "x",
      "DelaySeconds": 5}},
    "Fn27": {"Type": "AWS::Lambda::Function", "Properties": {"Runtime": "python2.7", "Role": "r", "Code": {"ZipFile": "x"},
      "Timeout": 1000}},
    "Fn37": {"Type": "AWS::Lambda::Function", "Properties": {"Runtime": "python3.7", "Role": "r", "Code": {"ZipFile": "x"}}},
    "Fn38": {"Type": "AWS::Lambda::Function", "Properties": {"Runtime": "python3.8", "Role": "r", "Code": {"ZipFile": "x"}}},
    "Sdb": {"Type": "AWS::SDB::Domain"},
    "Repo": {"Type": "AWS::CodeCommit::Repository", "Properties": {"RepositoryName": "r"}},
    "Cloud9": {"Type": "AWS::Cloud9::EnvironmentEC2", "Properties": {"InstanceType": "t3.micro"}},
    "Cluster": {"Type": "AWS::RDS::DBCluster", "Properties": {"Engine": "aurora-postgresql", "MasterUsername": "postgres"}},
    "Table": {"Type": "AWS::DynamoDB::Table", "Properties": {"KeySchema": [{"AttributeName": "a", "KeyType": "HASH"},
      {"AttributeName": "b", "KeyType": "RANGE"}]}},
    "Auth": {"Type": "AWS::ApiGateway::Authorizer", "Properties": {"RestApiId": "r", "Type": "TOKEN", "Name": "n",
      "AuthorizerResultTtlInSeconds": 4000}},
    "Domain": {"Type": "AWS::Cognito::UserPoolDomain", "Properties": {"Domain": "Bad_Domain", "UserPoolId": "p"}},
    "Db": {"Type": "AWS::RDS::DBInstance", "Properties": {"BackupRetentionPeriod": 40}},
    "Topic": {"Type": "AWS::SNS::Topic"}
  },
  "Outputs": {"Leak": {"Value": {"Fn::GetAtt": ["Full", "Secret"]}}}
})";

TEST(RuleCoverage, EveryListedRuleIsReportedByAFixture) {
  std::set<std::string> reported;
  for (std::optional<std::string_view> region : {std::optional<std::string_view>(), std::optional<std::string_view>("eu-west-1")}) {
    for (const Finding& f : validate_template(coverage_store(), kTemplate, region)) reported.insert(f.rule_id);
  }
  std::set<std::string> listed(SCHEMA_RULE_IDS.begin(), SCHEMA_RULE_IDS.end());
  for (const std::string& id : listed) {
    if (id == "E3040") continue;  // listed only
    EXPECT_TRUE(reported.contains(id)) << id << " is listed but no fixture reports it";
  }
  const std::set<std::string> format_rules{"E1150", "E1151", "E1152", "E1153", "E1154", "E1155", "E1156"};
  for (const std::string& id : reported) {
    EXPECT_TRUE(listed.contains(id) || format_rules.contains(id)) << id << " is reported but not listed";
  }
  EXPECT_TRUE(reported.contains("E1151"));
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
