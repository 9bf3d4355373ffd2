// The schema validator object: construction with caller schemas and its log
// lines, the rule listing, catalog questions and the two validation entry
// points.
#include <gtest/gtest.h>

#include "schema-validator/src/validate/schema_validator.h"
#include "schema-validator/tests/validate/validate_test_util.h"
#include "support/src/log.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

using data_source::AdditionalSchemaSource;

SchemaValidatorConfig config_of(std::vector<AdditionalSchemaSource> sources) {
  SchemaValidatorConfig c;
  c.additional_schemas = std::move(sources);
  return c;
}

AdditionalSchemaSource widget(std::string type, std::string properties = R"({"Name":{"type":"string"}})") {
  return {std::move(type), R"({"properties":)" + properties + "}"};
}

std::vector<std::string> messages(const log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records("schema_validator")) out.push_back(r.message);
  return out;
}

TEST(SchemaValidatorObject, ConstructionLogsAndCounts) {
  {
    log::ScopedCapture capture;
    auto v = SchemaValidator::create({});
    ASSERT_TRUE(v.ok());
    const auto lines = messages(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("SchemaValidator initialized: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" schemas loaded")) << lines[0];
    EXPECT_TRUE(v.value()->overlay_indexes().names.empty());
  }
  {
    log::ScopedCapture capture;
    auto v = SchemaValidator::create(config_of({widget("Acme::Test::Widget"), widget("Acme::Test::Widget")}));
    ASSERT_TRUE(v.ok()) << v.error().display();
    const auto lines = messages(capture);
    // The second source merges into the type the first registered: no line of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Additional schema for 'Acme::Test::Widget' registered as a new type (private/custom provider).");
    EXPECT_TRUE(lines[1].ends_with("schemas loaded, 2 overlay schema(s) applied")) << lines[2];
    EXPECT_EQ(v.value()->overlay_indexes().names, std::vector<std::string>{"Acme::Test::Widget"});
  }
  {
    log::ScopedCapture capture;
    auto v = SchemaValidator::create(config_of({widget("AWS::Acme::Widget")}));
    ASSERT_TRUE(v.ok());
    auto warns = capture.records("schema_validator");
    ASSERT_FALSE(warns.empty());
    EXPECT_EQ(warns[0].level, log::Level::Warn);
    EXPECT_EQ(warns[0].message,
              "Additional schema for 'AWS::Acme::Widget' matches no bundled resource type; registering it as a new "
              "type. Check the type name if this was meant to extend an existing type.");
  }
}

TEST(SchemaValidatorObject, FirstFailingSourceEndsConstruction) {
  auto v = SchemaValidator::create(config_of({widget("Acme::Test::Widget"), {std::string("T"), "{"},
                                              {std::string("U"), "[]"}}));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().kind, overlay::SchemaValidatorError::Kind::Source);
  EXPECT_TRUE(v.error().display().starts_with("Invalid additional schema for 'T': ")) << v.error().display();
}

TEST(SchemaValidatorObject, RulesAndCatalogQuestions) {
  auto v = SchemaValidator::create({});
  ASSERT_TRUE(v.ok());
  const auto& validator = *v.value();
  const auto rules = validator.list_rules();
  ASSERT_EQ(rules.size(), 38u);
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].id, SCHEMA_RULE_IDS[i]);
  EXPECT_TRUE(validator.has_schema("AWS::S3::Bucket"));
  EXPECT_FALSE(validator.has_schema("aws::s3::bucket"));
  EXPECT_FALSE(validator.property_json_types("AWS::Nope::Nothing").has_value());
  auto bucket = validator.property_json_types("AWS::S3::Bucket");
  ASSERT_TRUE(bucket.has_value());
  EXPECT_EQ(bucket->at("BucketName"), std::set<JsonKind>{JsonKind::String});
  EXPECT_EQ(bucket->at("Tags"), std::set<JsonKind>{JsonKind::Array});
}

TEST(SchemaValidatorObject, PropertyJsonTypes) {
  // L refers to itself through anyOf twice at every level: the kinds come
  // out without walking the 2^64 paths.
  auto v = SchemaValidator::create(config_of({{std::string("Acme::Test::Kinds"), R"({
    "properties": {
      "OnlyNull": {"type": "null"},
      "ItemsOnly": {"items": {"type": "string"}},
      "Mixed": {"type": ["string", "null"]},
      "Composed": {"anyOf": [{"type": "integer"}, {"oneOf": [{"type": "boolean"}, {"minProperties": 1}]}]},
      "Loop": {"$ref": "#/definitions/L"}
    },
    "definitions": {"L": {"anyOf": [{"$ref": "#/definitions/L"}, {"$ref": "#/definitions/L"}]}}
  })"}}));
  ASSERT_TRUE(v.ok()) << v.error().display();
  auto kinds = v.value()->property_json_types("Acme::Test::Kinds");
  ASSERT_TRUE(kinds.has_value());
  EXPECT_EQ(kinds->at("OnlyNull"), std::set<JsonKind>{JsonKind::Any});
  EXPECT_EQ(kinds->at("ItemsOnly"), std::set<JsonKind>{JsonKind::Array});
  EXPECT_EQ(kinds->at("Mixed"), std::set<JsonKind>{JsonKind::String});
  EXPECT_EQ(kinds->at("Composed"), (std::set<JsonKind>{JsonKind::Object, JsonKind::Boolean, JsonKind::Integer}));
  EXPECT_EQ(kinds->at("Loop"), std::set<JsonKind>{JsonKind::Any});
}

TEST(SchemaValidatorObject, ValidateTimesAndAttachesContexts) {
  auto v = SchemaValidator::create({});
  ASSERT_TRUE(v.ok());
  auto model = build_model(R"({"Resources": {"B": {"Type": "AWS::S3::Bucket", "Properties": {"BucketNme": "x"}}}})");
  ASSERT_TRUE(model);
  auto result = v.value()->validate(model, std::nullopt);
  EXPECT_GE(result.metric.duration_ms, 0.0);
  ASSERT_EQ(of_rule(result.findings, "F3002").size(), 1u);
  v.value()->attach_violation_context(result.findings, model);
  for (const Finding& f : result.findings) {
    if (f.rule_id != "F3002") continue;
    ASSERT_TRUE(f.context && f.context->extra);
    EXPECT_TRUE(f.context->extra->contains("allowed_properties"));
  }
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
