// Schema query builtins over a small hand-made schema catalog.
#include "rego-engine/tests/builtins_fixture.h"

namespace stackvet::rego_engine::testing {
namespace {

using schema_validator::store::GetattData;
using schema_validator::store::SchemaMetadataEntry;
using schema_validator::store::SchemaMetadataTable;
using schema_validator::store::SchemaPropertyConstraints;
using template_model::JsonData;

builtins::RegistrationInputs catalog() {
  SchemaMetadataEntry entry;
  entry.properties = {"Name", "Count", "Tags"};
  entry.required = {"Name"};
  entry.property_types = {{"Name", "string"}, {"Count", "integer"}, {"Short", "string"},
                          {"Capped", "string"}, {"Arn", "string"}};
  entry.property_enums = {{"Name", {JsonData("a"), JsonData(1)}}};
  SchemaPropertyConstraints name;
  name.minimum = JsonData(0);
  name.maximum = JsonData(43200);
  SchemaPropertyConstraints count = name;
  SchemaPropertyConstraints shorter;
  shorter.minLength = 2;
  shorter.minimum = JsonData(5);
  SchemaPropertyConstraints capped;
  capped.maxLength = 9;
  SchemaPropertyConstraints unique;
  unique.uniqueItems = true;
  SchemaPropertyConstraints not_unique;
  not_unique.uniqueItems = false;
  entry.property_constraints = {{"Name", name},     {"Count", count},  {"Short", shorter},
                                {"Capped", capped}, {"Tags", unique}, {"List", not_unique}};
  auto metadata = std::make_shared<SchemaMetadataTable>();
  metadata->insert_or_assign("Demo::Thing::Widget", std::move(entry));
  auto getatt = std::make_shared<GetattData>();
  getatt->getatt_attribute_types["Demo::Thing::Widget"] = {{"Count", "integer"}};
  return {.schema_metadata = metadata, .getatt = getatt, .data = {}, .region_documents = nullptr};
}

constexpr std::string_view kTemplate = R"(Conditions:
  C: !Equals [!Ref AWS::Region, us-east-1]
Resources:
  P1:
    Type: AWS::S3::BucketPolicy
    Properties: {Bucket: logs, PolicyDocument: {}}
  P2:
    Type: AWS::S3::BucketPolicy
    Properties: {Bucket: logs, PolicyDocument: {}}
  P3:
    Type: AWS::S3::BucketPolicy
    Properties: {Bucket: other, PolicyDocument: {}}
  Topic:
    Type: AWS::SNS::Topic
    Properties:
      TopicName: !If [C, abc, abcdef]
)";

struct Case {
  std::string expression;
  std::string expected;  // JSON; empty for undefined
};

TEST(SchemaQueries, MetadataLookups) {
  BuiltinsFixture f(kTemplate, catalog());
  const Case cases[] = {
      {R"(schema_properties("Demo::Thing::Widget"))", R"(["Name", "Count", "Tags"])"},
      {R"(schema_properties("Demo::Unknown"))", "[]"},
      {R"(schema_required("Demo::Thing::Widget"))", R"(["Name"])"},
      {R"(schema_required("Demo::Unknown"))", "[]"},
      {R"(schema_type("Demo::Thing::Widget", "Count"))", R"("integer")"},
      {R"(schema_type("Demo::Thing::Widget", "Missing"))", ""},
      {R"(schema_type("Demo::Unknown", "Count"))", ""},
      {R"(attribute_type("Demo::Thing::Widget", "Arn"))", R"("string")"},
      {R"(schema_enum("Demo::Thing::Widget", "Name"))", R"(["a", 1])"},
      {R"(schema_enum("Demo::Thing::Widget", "Count"))", "[]"},
      {R"(getatt_return_type("Demo::Thing::Widget", "Count"))", R"("integer")"},
      {R"(getatt_return_type("Demo::Thing::Widget", "Other"))", R"("string")"},
      {R"(getatt_return_type("Demo::Unknown", "Arn"))", R"("string")"},
      {R"(schema_string_length("Demo::Thing::Widget", "Name"))", R"({"minLength": 0, "maxLength": 43200})"},
      {R"(schema_string_length("Demo::Thing::Widget", "Count"))", ""},
      {R"(schema_string_length("Demo::Thing::Widget", "Short"))", R"({"minLength": 2})"},
      {R"(schema_string_length("Demo::Thing::Widget", "Capped"))", R"({"maxLength": 9})"},
      {R"(schema_string_length("Demo::Thing::Widget", "Tags"))", ""},
      {R"(schema_string_length("Demo::Thing::Widget", "Missing"))", ""},
      {R"(schema_requires_unique_items("Demo::Thing::Widget", "Tags"))", "true"},
      {R"(schema_requires_unique_items("Demo::Thing::Widget", "List"))", "false"},
      {R"(schema_requires_unique_items("Demo::Thing::Widget", "Name"))", "false"},
      {R"(schema_requires_unique_items("Demo::Unknown", "Tags"))", "false"},
  };
  for (const Case& c : cases) {
    Value got = f.eval(c.expression);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.is_undefined()) << c.expression << " gave " << ::testing::PrintToString(got);
    } else {
      EXPECT_EQ(got, json(c.expected)) << c.expression;
    }
    // The metadata lookups need no evaluation.
    EXPECT_EQ(f.eval_outside(c.expression), got) << c.expression;
  }
  EXPECT_EQ(f.error(R"(schema_type("Demo::Thing::Widget", 1))"), "not a string");
  EXPECT_EQ(f.error("schema_properties(1)"), "not a string");
}

TEST(SchemaQueries, TypeCompatibility) {
  BuiltinsFixture f;
  const Case cases[] = {
      {R"(cfn_type_compatible("5", "integer"))", "true"},
      {R"(cfn_type_compatible("5", "number"))", "true"},
      {R"(cfn_type_compatible(" 2.5 ", "number"))", "true"},
      {R"(cfn_type_compatible(true, "integer"))", "false"},
      {R"(cfn_type_compatible("yes", "boolean"))", "true"},
      {R"(cfn_type_compatible(5, "string"))", "false"},
      {R"(cfn_type_compatible(null, "null"))", "true"},
      {R"(cfn_type_compatible({"a"}, "array"))", "true"},
      {R"(cfn_type_compatible({}, "object"))", "true"},
      {R"(cfn_type_compatible("x", "text"))", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.eval(c.expression), json(c.expected)) << c.expression;
  EXPECT_EQ(f.error(R"(cfn_type_compatible("5", 1))"), "not a string");
}

TEST(SchemaQueries, QuestionsAboutTheTemplate) {
  BuiltinsFixture f(kTemplate, catalog());
  EXPECT_EQ(f.eval(R"(estimated_string_length_bounds("Topic", "Properties.TopicName"))"),
            json(R"({"shortest": 3, "longest": 6})"));
  EXPECT_TRUE(f.eval(R"(estimated_string_length_bounds("Topic", "Properties.Missing"))").is_undefined());
  EXPECT_TRUE(f.eval_outside(R"(estimated_string_length_bounds("Topic", "Properties.TopicName"))").is_undefined());
  EXPECT_EQ(f.eval(R"(primary_identifier_conflicts("AWS::S3::BucketPolicy", ["Bucket"]))"),
            json(R"([{"tuple": ["logs"], "resources": ["P1", "P2"],
                      "message": "Only one AWS::S3::BucketPolicy resource can target a given bucket; resources {'P1', 'P2'} all target bucket 'logs'"}])"));
  EXPECT_EQ(f.eval(R"(primary_identifier_conflicts("AWS::SNS::Topic", ["TopicName"]))"), json("[]"));
  EXPECT_EQ(f.eval_outside(R"(primary_identifier_conflicts(1, 2))"), json("[]"));
  EXPECT_EQ(f.error(R"(primary_identifier_conflicts("AWS::S3::BucketPolicy", {"Bucket"}))"), "not an array");
  EXPECT_EQ(f.error(R"(primary_identifier_conflicts("AWS::S3::BucketPolicy", [1]))"), "not a string");
  EXPECT_EQ(f.error(R"(estimated_string_length_bounds("Topic", 1))"), "not a string");
}

}  // namespace
}  // namespace stackvet::rego_engine::testing
