// Resource, parameter and mapping queries and the list operations.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

constexpr std::string_view kTemplate = R"(Transform: AWS::Serverless-2016-10-31
Parameters:
  Env:
    Type: String
    AllowedValues: [dev, prod]
  Plain:
    Default: x
Mappings:
  Regions:
    us-east-1:
      Ami: ami-1
      Sizes: [1, 2]
Conditions:
  IsProd: !Equals [!Ref Env, prod]
  Never: !Equals [a, b]
Resources:
  Queue:
    Type: AWS::SQS::Queue
    Properties:
      QueueName: !If [IsProd, prod-q, dev-q]
      DelaySeconds: 5
      RedrivePolicy: !If [Never, {maxReceiveCount: 3}, !Ref AWS::NoValue]
      Tags: !If
        - IsProd
        - [{Key: a, Value: b}, {Key: c, Value: d}]
        - [{Key: e, Value: f}, {Key: g, Value: h}]
  Dlq:
    Type: AWS::SQS::Queue
    Condition: IsProd
    DependsOn: Queue
    Properties:
      QueueName: !GetAtt Queue.QueueName
      Policy: !Ref Env
      KmsMasterKeyId: !Ref Queue
  Whole:
    Type: AWS::SNS::Topic
    Properties: !If
      - IsProd
      - TopicName: prod-topic
      - DisplayName: dev
  Second:
    Type: AWS::SQS::Queue
)";

TEST(ResourceQueries, ResourceRecords) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(get_resource("Second"))"),
            json(R"({"resourceType": "AWS::SQS::Queue", "condition": null, "dependsOn": [], "properties": {}})"));
  Value queue = f.eval(R"(get_resource("Queue"))");
  EXPECT_EQ(*queue.get("properties")->get("QueueName"), json(R"("prod-q")"));
  Value dlq = f.eval(R"(get_resource("Dlq"))");
  EXPECT_EQ(*dlq.get("condition"), json(R"("IsProd")"));
  EXPECT_EQ(*dlq.get("dependsOn"), json(R"(["Queue"])"));
  EXPECT_EQ(*dlq.get("properties")->get("KmsMasterKeyId"), json(R"({"__ref": "Queue"})"));
  EXPECT_EQ(f.eval(R"(get_resource("Whole"))").get("properties")->entries().size(), 1u);
  EXPECT_NE(f.eval(R"(get_resource("Whole"))").get("properties")->get("Fn::If"), nullptr);
  EXPECT_TRUE(f.eval(R"(get_resource("Nope"))").is_undefined());

  Value target = f.eval(R"(resolve_ref_target("Dlq", "Properties.QueueName"))");
  EXPECT_EQ(*target.get("resourceType"), json(R"("AWS::SQS::Queue")"));
  EXPECT_EQ(target.get("dependsOn"), nullptr);
  EXPECT_TRUE(f.eval(R"(resolve_ref_target("Dlq", "Properties.Policy"))").is_undefined());  // a parameter
}

TEST(ResourceQueries, PresenceOfProperties) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string expression;
    bool expected;
  };
  const Case cases[] = {
      {R"(has_property("Queue", "DelaySeconds"))", true},
      {R"(has_property("Queue", "Properties.DelaySeconds"))", true},
      {R"(has_property("Queue", "Properties.VisibilityTimeout"))", false},
      {R"(has_property("Nope", "Properties.DelaySeconds"))", false},
      {R"(has_property("Whole", "Properties.TopicName"))", true},
      {R"(property_can_be_absent("Queue", "Properties.DelaySeconds"))", false},
      {R"(property_can_be_absent("Queue", "Properties.VisibilityTimeout"))", true},
      {R"(property_can_be_absent("Queue", "Properties.Tags.0.Key"))", true},
      {R"(property_can_be_absent("Whole", "Properties.TopicName"))", true},
      {R"(property_can_be_absent("Second", "Properties.QueueName"))", true},
      {R"(property_can_be_absent("Nope", "Properties.QueueName"))", true},
  };
  for (const Case& c : cases) EXPECT_EQ(f.eval(c.expression), Value::boolean(c.expected)) << c.expression;
  // Only the AWS::NoValue branch can be taken (the other needs a condition that never holds).
  EXPECT_EQ(f.eval(R"(property_can_be_absent("Queue", "Properties.RedrivePolicy"))"), json("true"));
  EXPECT_EQ(f.eval(R"(property_can_be_absent("Queue", "Properties.QueueName"))"), json("false"));
  EXPECT_EQ(f.eval_outside(R"(property_can_be_absent("Queue", "Properties.VisibilityTimeout"))"), json("false"));
}

TEST(ResourceQueries, TypesTransformsParametersMappings) {
  BuiltinsFixture f(kTemplate);
  struct Case {
    std::string expression;
    std::string expected;  // empty for undefined
  };
  const Case cases[] = {
      {R"(resources_of_type("AWS::SQS::Queue"))", R"(["Queue", "Dlq", "Second"])"},
      {R"(resources_of_type("AWS::S3::Bucket"))", "[]"},
      {R"(sort(resource_types()))", R"(["AWS::SNS::Topic", "AWS::SQS::Queue"])"},
      {R"(effective_resource_type("AWS::Serverless::SimpleTable"))", R"("AWS::DynamoDB::Table")"},
      {R"(effective_resource_type("AWS::Serverless::Application"))", R"("AWS::CloudFormation::Stack")"},
      {R"(effective_resource_type("AWS::Serverless::Function"))", R"("AWS::Serverless::Function")"},
      {R"(has_transform("AWS::Serverless-2016-10-31"))", "true"},
      {R"(has_transform("AWS::LanguageExtensions"))", "false"},
      {R"(param_type("Env"))", R"("String")"},
      {R"(param_type("Plain"))", R"("String")"},
      {R"(param_type("Nope"))", ""},
      {R"(param_allowed_values("Env"))", R"(["dev", "prod"])"},
      {R"(param_allowed_values("Plain"))", "[]"},
      {R"(param_allowed_values("Nope"))", "[]"},
      {R"(mapping_value("Regions", "us-east-1", "Ami"))", R"("ami-1")"},
      {R"(mapping_value("Regions", "us-east-1", "Sizes"))", "[1, 2]"},
      {R"(mapping_value("Regions", "us-east-1", "Missing"))", ""},
      {R"(mapping_value("Regions", "eu-west-1", "Ami"))", ""},
  };
  for (const Case& c : cases) {
    Value got = f.eval(c.expression);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.is_undefined()) << c.expression;
    } else {
      EXPECT_EQ(got, json(c.expected)) << c.expression;
    }
  }
  EXPECT_EQ(f.eval_outside(R"(effective_resource_type("AWS::Serverless::SimpleTable"))"),
            json(R"("AWS::DynamoDB::Table")"));
  EXPECT_TRUE(f.eval_outside(R"(resources_of_type("AWS::SQS::Queue"))").is_undefined());
  EXPECT_TRUE(f.eval_outside("resource_types()").is_undefined());
}

// The resources that author an attribute, in any form: only they can have it.
TEST(ResourceQueries, ResourcesWithAttribute) {
  BuiltinsFixture f(R"(Conditions:
  Never: !Equals [a, b]
Resources:
  Kept: {Type: AWS::SQS::Queue, DeletionPolicy: Retain, UpdateReplacePolicy: Retain}
  Chosen: {Type: AWS::SQS::Queue, DeletionPolicy: !If [Never, Retain, Delete]}
  Plain: {Type: AWS::SQS::Queue}
)");
  EXPECT_EQ(f.eval(R"(sort(resources_with_attribute("DeletionPolicy")))"), json(R"(["Chosen", "Kept"])"));
  EXPECT_EQ(f.eval(R"(sort(resources_with_attribute("UpdateReplacePolicy")))"), json(R"(["Kept"])"));
  EXPECT_EQ(f.eval(R"(sort(resources_with_attribute("UpdatePolicy")))"), json("[]"));
  EXPECT_TRUE(f.eval_outside(R"(resources_with_attribute("DeletionPolicy"))").is_undefined());
}

TEST(ResourceQueries, ListOperations) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.eval(R"(matching_property_paths({"A": {"Password": 1}, "B": [{"Password": "x"}]}, ["Password"]))"),
            json(R"([{"path": "Properties.A.Password", "property": "Password", "value": 1},
                     {"path": "Properties.B.0.Password", "property": "Password", "value": "x"}])"));
  EXPECT_EQ(f.eval(R"(matching_property_paths({"A": {"Password": 1}}, []))"), json("[]"));
  // Matches inside a match follow it.
  EXPECT_EQ(f.eval(R"(matching_property_paths({"P": {"P": 1}}, ["P"]))"),
            json(R"([{"path": "Properties.P", "property": "P", "value": {"P": 1}},
                     {"path": "Properties.P.P", "property": "P", "value": 1}])"));
  EXPECT_EQ(f.error(R"(matching_property_paths({}, "Password"))"), "not an array");
  EXPECT_EQ(f.error(R"(matching_property_paths({}, [1]))"), "not a string");

  Value tags = f.eval(R"(flatten_list("Queue", "Properties.Tags"))");
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags.items()[3], json(R"({"index": 3, "value": {"Key": "g", "Value": "h"}})"));
  EXPECT_EQ(f.eval(R"(flatten_list("Queue", "Properties.DelaySeconds"))"), json(R"([{"index": 0, "value": 5}])"));
  EXPECT_EQ(f.eval(R"(flatten_list("Queue", "Properties.Missing"))"), json("[]"));

  EXPECT_EQ(f.eval("ensure_list(null)"), json("[null]"));
  EXPECT_EQ(f.eval(R"(ensure_list(["a", "b"]))"), json(R"(["a", "b"])"));
  EXPECT_EQ(f.eval(R"(ensure_list("s:*"))"), json(R"(["s:*"])"));
  EXPECT_EQ(f.eval_outside(R"(ensure_list({1}))"), f.eval_outside("[{1}]"));
}

TEST(ResourceQueries, WrongKinds) {
  BuiltinsFixture f(kTemplate);
  EXPECT_EQ(f.error(R"(get_resource(1))"), "not a string");
  EXPECT_EQ(f.error(R"(mapping_value("Regions", 1, "Ami"))"), "not a string");
  EXPECT_EQ(f.error(R"(effective_resource_type(1))"), "not a string");
  EXPECT_EQ(f.error(R"(has_transform(null))"), "not a string");
  EXPECT_EQ(f.error(R"(flatten_list("Queue", 1))"), "not a string");
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
