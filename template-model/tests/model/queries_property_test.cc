// Property value, provenance, source-location and identity queries.
#include "template-model/tests/model/queries_test_util.h"

#include "template-model/src/json/writer.h"
#include "template-model/src/resolver/serialization_json.h"

namespace stackvet::template_model::model {
namespace {

using testing::queries;

std::string text_of(const std::optional<ResolvedValue>& v) {
  return v ? to_json(serialization::resolved_value_to_json(*v)) : "none";
}

constexpr std::string_view kTemplate = R"(
Parameters:
  Env:
    Type: String
    Default: prod
  Free:
    Type: String
Conditions:
  IsProd: !Equals [!Ref Env, prod]
Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: my-bucket
      Tags:
        - Key: env
          Value: !Ref Env
      "Dotted.Name": 1
  Other:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: !Ref Bucket
      Name: x
      NameSuffix: !GetAtt Bucket.Arn
      Free: !Ref Free
      Port: !If [IsProd, 80, 8080]
      Deep: !Sub "${Bucket}-x"
)";

TEST(ModelQueriesProperty, PropertyValues) {
  auto q = queries(kTemplate);
  ASSERT_TRUE(q);
  struct Case {
    const char* id;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"Bucket", "Properties.BucketName", R"("my-bucket")"},
      {"Bucket", "BucketName", R"("my-bucket")"},
      {"Bucket", "BucketName.", R"("my-bucket")"},
      {"Bucket", "Tags.0.Value", R"("prod")"},
      {"Bucket", "Tags.5.Value", "none"},
      {"Bucket", "Properties", "none"},
      {"Bucket", "Dotted.Name", "none"},
      {"Missing", "BucketName", "none"},
      {"Other", "BucketName", R"({"__ref":"Bucket","__kind":"resource"})"},
      {"Other", "Port", R"({"__conditional":"IsProd","__if_true":80,"__if_false":8080})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(q->property_value(c.id, c.path)), c.expected) << c.id << " " << c.path;
    // A second call answers from the cache with the same value.
    EXPECT_EQ(text_of(q->property_value(c.id, c.path)), c.expected) << c.id << " " << c.path;
  }
  EXPECT_TRUE(q->has_property("Bucket", "Dotted.Name"));
  EXPECT_TRUE(q->has_property("Bucket", "Properties.Tags"));
  EXPECT_FALSE(q->has_property("Bucket", "Nope"));
  EXPECT_FALSE(q->has_property("Missing", "BucketName"));
  EXPECT_EQ(q->value_identity("Bucket", "Dotted.Name"), "value:number:1");
}

TEST(ModelQueriesProperty, FollowRefAndIdentity) {
  auto q = queries(kTemplate);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->follow_ref("Other", "Properties.BucketName"), std::optional<std::string_view>("Bucket"));
  EXPECT_EQ(q->follow_ref("Bucket", "Properties.BucketName"), std::nullopt);
  EXPECT_EQ(q->referenced_resource_or_value_identity("Other", "Properties.BucketName"), "resource:Bucket");

  std::optional<std::string> a = q->value_identity("Bucket", "Properties.BucketName");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rfind("value:", 0), 0u) << *a;
  std::optional<std::string> ref = q->value_identity("Other", "Properties.BucketName");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->rfind("expr:", 0), 0u) << *ref;
  // Name is a prefix of NameSuffix's path but not followed by a dot.
  std::optional<std::string> name = q->value_identity("Other", "Properties.Name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->rfind("value:", 0), 0u) << *name;
  // A Ref to a parameter without a value: an expression identity.
  std::optional<std::string> free = q->value_identity("Other", "Properties.Free");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->rfind("expr:", 0), 0u) << *free;
}

TEST(ModelQueriesProperty, Provenance) {
  auto q = queries(kTemplate);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->source_parameter("Bucket", "Properties.Tags.0.Value"), std::optional<std::string_view>("Env"));
  EXPECT_TRUE(q->is_from_parameter("Bucket", "Properties.Tags.0.Value"));
  EXPECT_FALSE(q->is_from_parameter("Bucket", "Tags.0.Value"));  // recorded with the prefix only
  EXPECT_FALSE(q->is_from_parameter("Bucket", "Properties.BucketName"));
  EXPECT_TRUE(q->is_from_intrinsic("Other", "Properties.Deep"));
  EXPECT_TRUE(q->has_intrinsic_path("Other", "Properties.Deep.0.x"));
  EXPECT_FALSE(q->has_intrinsic_path("Other", "Deep"));
  EXPECT_FALSE(q->has_intrinsic_path("Missing", "Properties.Deep"));
  auto types = q->resources_of_type("AWS::S3::Bucket");
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.end()), (std::vector<std::string>{"Bucket", "Other"}));
  EXPECT_TRUE(q->resources_of_type("AWS::SQS::Queue").empty());
  EXPECT_TRUE(q->resource_not_flagged("Bucket"));
  EXPECT_TRUE(q->condition_not_excluded("IsProd"));
}

TEST(ModelQueriesProperty, SourceLocations) {
  auto q = queries(kTemplate);
  ASSERT_TRUE(q);
  SourceSpan tags = q->property_span("Bucket", "Properties.Tags");
  ASSERT_FALSE(tags.is_unset());
  EXPECT_EQ(tags.start_line, 15u);
  // Deeper paths without their own entry fall back to the nearest ancestor.
  EXPECT_EQ(q->property_span("Bucket", "Properties.Tags.0.Nope").start_line, 16u);
  SourceSpan bucket = q->property_span("Bucket", "");
  EXPECT_EQ(bucket.start_line, 11u);
  EXPECT_EQ(q->property_span("", "Resources/Bucket").start_line, 11u);
  EXPECT_EQ(q->finding_span(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(q->finding_span("Bucket", "Properties.BucketName")->start_line, 14u);
  EXPECT_EQ(q->finding_span("Bucket", "")->start_line, 11u);
  EXPECT_EQ(q->finding_span(std::string_view("Bucket"), "Outputs/Nope/Value")->start_line, 11u);
  EXPECT_EQ(q->source_location("Resources/Nope"), std::nullopt);
  EXPECT_EQ(q->span_at_or_above("Nope"), std::nullopt);
  // The Fn::Sub key of an intrinsic is located under the resolved node's own path.
  SourceSpan sub = q->property_span("Other", "Properties.Deep.Fn::Sub");
  EXPECT_EQ(sub.start_line, 27u);
}

TEST(ModelQueriesProperty, LiteralInstanceTypes) {
  struct Case {
    const char* name;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"literal", "Resources:\n  I:\n    Type: AWS::EC2::Instance\n    Properties:\n      InstanceType: t3.micro\n",
       true},
      {"allowed values", R"(
Parameters:
  T: {Type: String, AllowedValues: [t3.micro, t3.large]}
Resources:
  I:
    Type: AWS::EC2::Instance
    Properties:
      InstanceType: !Ref T
)",
       true},
      {"unknown parameter", R"(
Parameters:
  T: {Type: String}
Resources:
  I:
    Type: AWS::EC2::Instance
    Properties:
      InstanceType: !Ref T
)",
       false},
      {"one branch", R"(
Parameters:
  E: {Type: String}
Conditions:
  C: !Equals [!Ref E, x]
Resources:
  I:
    Type: AWS::EC2::Instance
    Properties:
      InstanceType: !If [C, m5.large, !Ref AWS::NoValue]
)",
       true},
      {"list element", R"(
Resources:
  S:
    Type: AWS::SageMaker::Cluster
    Properties:
      RestrictedInstanceGroups:
        - InstanceType: ml.c5.large
)",
       true},
      {"number", "Resources:\n  I:\n    Type: AWS::EC2::Instance\n    Properties:\n      InstanceType: 5\n", false},
      {"no listed type", "Resources:\n  B:\n    Type: AWS::S3::Bucket\n", false},
  };
  for (const Case& c : cases) {
    auto q = queries(c.text);
    ASSERT_TRUE(q) << c.name;
    EXPECT_EQ(q->has_literal_instance_type(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace stackvet::template_model::model
