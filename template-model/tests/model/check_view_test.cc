// The template checks run through ModelCheckView over models built from
// template text, so that they see what the real model queries answer.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "template-model/src/checks/dynamodb.h"
#include "template-model/src/checks/hardcoded_az.h"
#include "template-model/src/checks/iam_policy.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/check_view.h"
#include "template-model/src/checks/route_table.h"
#include "template-model/src/checks/vpc_cidr.h"

namespace stackvet::template_model {
namespace {

using model::ModelCheckView;
using model::SemanticModel;

std::shared_ptr<const SemanticModel> build(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : model::format_parse_error(built.error()));
  if (!built.ok()) return nullptr;
  return built->model;
}

TEST(ChecksOnModel, SubnetCidrs) {
  const std::string vpc = R"(
  Vpc:
    Type: AWS::EC2::VPC
    Properties:
      CidrBlock: 10.0.0.0/16
)";
  struct Case {
    std::string name;
    std::string subnets;
    std::vector<vpc_cidr::SubnetOverlapFinding> overlaps;
    std::vector<vpc_cidr::SubnetOutsideVpcFinding> outside;
  } cases[] = {
      {"overlap",
       R"(
  A:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.0.0.0/24
  B:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.0.0.128/25
)",
       {{"B", "'10.0.0.128/25' overlaps with '10.0.0.0/24'", "A", "Overlapping subnet CIDR 10.0.0.0/24"}},
       {}},
      {"outside the VPC",
       R"(
  Out:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.1.0.0/24
)",
       {},
       {{"Out", "Subnet CIDR '10.1.0.0/24' is not within VPC CIDR '10.0.0.0/16'"}}},
      {"conditions that cannot hold together",
       R"(
  A:
    Type: AWS::EC2::Subnet
    Condition: IsProd
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.0.0.0/24
  B:
    Type: AWS::EC2::Subnet
    Condition: IsDev
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.0.0.0/24
)",
       {},
       {}},
  };
  const std::string head = R"(
Parameters:
  Env:
    Type: String
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  IsDev: !Not [Condition: IsProd]
Resources:)";
  for (const Case& c : cases) {
    auto m = build(head + vpc + c.subnets);
    ASSERT_NE(m, nullptr) << c.name;
    ModelCheckView view(m);
    EXPECT_EQ(vpc_cidr::overlapping_subnet_findings(view), c.overlaps) << c.name;
    EXPECT_EQ(vpc_cidr::subnets_outside_vpc_findings(view), c.outside) << c.name;
  }
}

TEST(ChecksOnModel, DynamoDbKeySchema) {
  auto m = build(R"({
  "Parameters": {"Mode": {"Type": "String"}},
  "Conditions": {"IsProv": {"Fn::Equals": [{"Ref": "Mode"}, "p"]}},
  "Resources": {
    "T": {"Type": "AWS::DynamoDB::Table", "Properties": {
      "AttributeDefinitions": [{"AttributeName": "a", "AttributeType": "S"},
                               {"AttributeName": "b", "AttributeType": "S"}],
      "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}, {"AttributeName": "c", "KeyType": "RANGE"}],
      "BillingMode": "PAY_PER_REQUEST"}},
    "Cond": {"Type": "AWS::DynamoDB::Table", "Properties": {
      "AttributeDefinitions": [{"AttributeName": "a", "AttributeType": "S"}],
      "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}],
      "BillingMode": {"Fn::If": ["IsProv", "PROVISIONED", "PAY_PER_REQUEST"]}}},
    "Default": {"Type": "AWS::DynamoDB::Table", "Properties": {
      "AttributeDefinitions": [{"AttributeName": "a", "AttributeType": "S"}],
      "KeySchema": [{"AttributeName": "a", "KeyType": "HASH"}]}}
  }})");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  struct Case {
    std::string id;
    dynamodb::DynamoDbScenarioAnalysis expected;
  } cases[] = {
      {"T", {{{{"c"}, {"b"}}}, false, false}},
      {"Cond", {{}, true, false}},
      {"Default", {{}, false, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(dynamodb::key_schema_scenario_analysis(view, c.id), c.expected) << c.id;
  EXPECT_EQ(dynamodb::mismatch_message(cases[0].expected.attribute_mismatches[0]),
            "AttributeDefinitions does not match KeySchema attributes. missing definitions: [c]; unused definitions: [b]");
}

TEST(ChecksOnModel, RouteTableAssociations) {
  using F = std::vector<route_table::SubnetAssociationFinding>;
  const std::string head = R"(
Parameters:
  Env:
    Type: String
Conditions:
  IsProd: !Equals [!Ref Env, prod]
Resources:
  Subnet:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: vpc-1
      CidrBlock: 10.0.0.0/24
  Other:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: vpc-1
      CidrBlock: 10.0.1.0/24
)";
  auto assoc = [](std::string id, std::string subnet, std::string condition = "") {
    std::string text = "  " + id + ":\n    Type: AWS::EC2::SubnetRouteTableAssociation\n";
    if (!condition.empty()) text += "    Condition: " + condition + "\n";
    return text + "    Properties:\n      RouteTableId: rtb-1\n      SubnetId: " + subnet + "\n";
  };
  struct Case {
    std::string name;
    std::string resources;
    F expected;
  } cases[] = {
      {"same Ref", assoc("A", "!Ref Subnet") + assoc("B", "!Ref Subnet"),
       F{{"A", "SubnetId in A is also associated with B"}, {"B", "SubnetId in B is also associated with A"}}},
      {"same literal", assoc("A", "subnet-1") + assoc("B", "subnet-1") + assoc("C", "subnet-2"),
       F{{"A", "SubnetId in A is also associated with B"}, {"B", "SubnetId in B is also associated with A"}}},
      {"different Refs", assoc("A", "!Ref Subnet") + assoc("B", "!Ref Other"), F{}},
      {"conditional one", assoc("Prod", "!Ref Subnet", "IsProd") + assoc("Plain", "!Ref Subnet"),
       F{{"Prod", "SubnetId in Prod is also associated with Plain"}}},
  };
  for (const Case& c : cases) {
    auto m = build(head + c.resources);
    ASSERT_NE(m, nullptr) << c.name;
    ModelCheckView view(m);
    EXPECT_EQ(route_table::duplicate_subnet_route_table_associations(view), c.expected) << c.name;
  }
}

TEST(ChecksOnModel, ManagedPolicyDocument) {
  auto m = build(R"({
  "Resources": {
    "Policy": {"Type": "AWS::IAM::ManagedPolicy", "Properties": {"PolicyDocument": {
      "Version": "2011-01-01",
      "Statement": [
        {"Sid": "One", "Effect": "allow", "Action": "s3:*", "NotAction": "ec2:*", "Resource": "*"},
        {"Sid": "One", "Effect": "Allow", "Action": "s3:*", "Resource": "*"}
      ]}}}
  }})");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  const std::string one_action = "Only one of ['Action', 'NotAction'] is a required property";
  const std::string base = "Properties.PolicyDocument";
  EXPECT_EQ(iam_policy::identity_policy_findings(view, "Policy", base),
            (std::vector<iam_policy::CheckFinding>{
                {"Version", "'2011-01-01' is not one of ['2008-10-17', '2012-10-17']", base + ".Version"},
                {"Statement.0.Effect", "'allow' is not one of ['Allow', 'Deny']", base + ".Statement.0.Effect"},
                {"Statement.0.Action", one_action, base + ".Statement.0.Action"},
                {"Statement.0.NotAction", one_action, base + ".Statement.0.NotAction"},
                {"Statement.1.Sid", "'One' is a duplicate of Statement.0.Sid", base + ".Statement.1.Sid"},
            }));
}

TEST(ChecksOnModel, PolicyResourceFromSub) {
  // A resource ARN written with Fn::Sub (the parameter's default fills it):
  // the check leaves a well-formed Sub template alone and reports a
  // malformed one at its authored path.
  auto m = build(R"(
Parameters:
  Name:
    Type: String
    Default: x
Resources:
  Policy:
    Type: AWS::IAM::ManagedPolicy
    Properties:
      PolicyDocument:
        Version: "2012-10-17"
        Statement:
          - Effect: Allow
            Action: s3:GetObject
            Resource:
              - !Sub "arn:${AWS::Partition}:s3:::${Name}/*"
              - !Sub "bucket-${Name}"
)");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  std::vector<iam_policy::CheckFinding> found =
      iam_policy::identity_policy_findings(view, "Policy", "Properties.PolicyDocument");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "Statement.0.Resource.1");
  EXPECT_EQ(found[0].source_path, "Properties.PolicyDocument.Statement.0.Resource.1");
}

TEST(ChecksOnModel, HardcodedAvailabilityZones) {
  auto m = build(R"(
Parameters:
  Zone:
    Type: String
Resources:
  Inst:
    Type: AWS::EC2::Instance
    Properties:
      AvailabilityZone: us-east-1a
  FromParam:
    Type: AWS::EC2::Instance
    Properties:
      AvailabilityZone: !Ref Zone
  Asg:
    Type: AWS::AutoScaling::AutoScalingGroup
    Properties:
      MaxSize: "1"
      MinSize: "1"
      AvailabilityZones: [us-east-1a, !Ref Zone, eu-west-1b]
  FromGetAZs:
    Type: AWS::AutoScaling::AutoScalingGroup
    Properties:
      MaxSize: "1"
      MinSize: "1"
      AvailabilityZones: !GetAZs ""
)");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  using H = std::vector<hardcoded_az::HardcodedAz>;
  struct Case {
    std::string id, type;
    H expected;
  } cases[] = {
      {"Inst", "AWS::EC2::Instance", H{{"Properties.AvailabilityZone", "us-east-1a"}}},
      {"FromParam", "AWS::EC2::Instance", H{}},
      {"Asg", "AWS::AutoScaling::AutoScalingGroup",
       H{{"Properties.AvailabilityZones.0", "us-east-1a"}, {"Properties.AvailabilityZones.2", "eu-west-1b"}}},
      {"FromGetAZs", "AWS::AutoScaling::AutoScalingGroup", H{}},
  };
  for (const Case& c : cases) EXPECT_EQ(hardcoded_az::hardcoded_azs(view, c.id, c.type), c.expected) << c.id;
  EXPECT_EQ(hardcoded_az::message("us-east-1a"), "Avoid hardcoding availability zones 'us-east-1a'");
}

TEST(ChecksOnModel, ServerlessGlobalsFunctionsKey) {
  auto m = build(R"(
Transform: AWS::Serverless-2016-10-31
Globals:
  Functions:
    Timeout: 5
Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Handler: index.handler
      Runtime: python3.12
      CodeUri: s3://bucket/key
)");
  ASSERT_NE(m, nullptr);
  std::vector<const model::ModelDiagnostic*> e0001;
  for (const model::ModelDiagnostic& d : m->diagnostics)
    if (d.rule_id == "E0001") e0001.push_back(&d);
  ASSERT_EQ(e0001.size(), 1u);
  EXPECT_NE(e0001[0]->message.find("Functions"), std::string::npos) << e0001[0]->message;
}

TEST(ChecksOnModel, ViewQueries) {
  auto m = build(R"(
Parameters:
  Env:
    Type: String
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  IsDev: !Not [Condition: IsProd]
Resources:
  B:
    Type: AWS::S3::Bucket
    Condition: IsProd
    Properties:
      BucketName: !If [IsProd, !If [IsDev, never, prod-name], !Ref Env]
  A:
    Type: AWS::S3::Bucket
)");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  EXPECT_EQ(view.resources_of_type("AWS::S3::Bucket"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(view.resource_type("A"), "AWS::S3::Bucket");
  EXPECT_EQ(view.resource_type("Nope"), std::nullopt);
  EXPECT_EQ(view.resource_condition("B"), "IsProd");
  EXPECT_EQ(view.resource_condition("A"), std::nullopt);
  EXPECT_NE(view.top_level_property("B", "BucketName"), nullptr);
  EXPECT_EQ(view.top_level_property("B", "Properties.BucketName"), nullptr);
  EXPECT_TRUE(view.resource_property("B", "Properties.BucketName").has_value());
  // Three branch combinations; IsProd with IsDev cannot hold.
  EXPECT_EQ(view.value_scenarios("B", "Properties.BucketName").size(), 3u);
  std::vector<resolved_value::ValueScenario> feasible = view.feasible_scenarios("B", "Properties.BucketName");
  ASSERT_EQ(feasible.size(), 2u);
  // The Ref scenario stays in the list: its value is unresolved, not impossible.
  EXPECT_TRUE(view.has_unresolved_scenario("B", "Properties.BucketName"));
  EXPECT_FALSE(view.has_unresolved_scenario("A", "Properties.BucketName"));
  EXPECT_FALSE(view.has_unresolved_scenario("Nope", "Properties.BucketName"));
  EXPECT_TRUE(view.feasible_scenarios("A", "Properties.BucketName").empty());
}

TEST(ChecksOnModel, FollowRefNamesResourcesOnly) {
  auto m = build(R"(
Parameters:
  VpcParam:
    Type: String
Resources:
  Vpc:
    Type: AWS::EC2::VPC
    Properties:
      CidrBlock: 10.0.0.0/16
  ByRef:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !Ref Vpc
      CidrBlock: 10.0.0.0/24
  ByGetAtt:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !GetAtt Vpc.VpcId
      CidrBlock: 10.0.1.0/24
  ByParam:
    Type: AWS::EC2::Subnet
    Properties:
      VpcId: !Ref VpcParam
      CidrBlock: 10.0.2.0/24
)");
  ASSERT_NE(m, nullptr);
  ModelCheckView view(m);
  EXPECT_EQ(view.follow_ref("ByRef", "Properties.VpcId"), "Vpc");
  EXPECT_EQ(view.follow_ref("ByGetAtt", "Properties.VpcId"), "Vpc");
  EXPECT_EQ(view.follow_ref("ByParam", "Properties.VpcId"), std::nullopt);
  EXPECT_EQ(view.follow_ref("ByRef", "Properties.CidrBlock"), std::nullopt);
  EXPECT_EQ(view.source_parameter("ByParam", "Properties.VpcId"), "VpcParam");
}

}  // namespace
}  // namespace stackvet::template_model
