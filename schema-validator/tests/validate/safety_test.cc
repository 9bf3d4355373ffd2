// Input that must not make validation slow, deep or nondeterministic:
// self-referencing caller schemas, megabyte keys, nested compositions, and
// validations on two threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fmt/format.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "schema-validator/tests/validate/validate_test_util.h"

namespace stackvet::schema_validator::validate::testing {
namespace {


std::shared_ptr<const SchemaValidator> validator_with(std::string type, std::string schema) {
  SchemaValidatorConfig config;
  config.additional_schemas.push_back({std::move(type), std::move(schema)});
  auto v = SchemaValidator::create(std::move(config));
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().display());
  return v.ok() ? std::move(v).value() : nullptr;
}

TEST(Safety, SelfReferencingItems) {
  auto validator = validator_with("Acme::Test::Loop", R"({"properties": {
      "Tree": {"$ref": "#/definitions/Node"}, "List": {"$ref": "#/definitions/L"}},
    "definitions": {"L": {"type": "array", "items": {"$ref": "#/definitions/L"}},
                    "Node": {"type": "object", "properties": {"Children": {"type": "array", "items": {"$ref": "#/definitions/Node"}},
                                                                "Name": {"type": "string"}}}}})");
  ASSERT_TRUE(validator);
  std::string deep = "5";
  for (int i = 0; i < 100; ++i) deep = "[" + deep + "]";
  auto model = build_model(fmt::format(R"({{"Parameters": {{"Csv": {{"Type": "CommaDelimitedList"}}}},
    "Resources": {{"A": {{"Type": "Acme::Test::Loop", "Properties": {{"List": {{"Ref": "Csv"}}}}}},
                  "B": {{"Type": "Acme::Test::Loop", "Properties": {{"List": {}}}}},
                  "C": {{"Type": "Acme::Test::Loop", "Properties": {{"Tree": {{"Children": [{{"Children": [{{"Name": 1}}]}}]}}}}}},
                  "D": {{"Type": "Acme::Test::Loop", "Properties": {{}}}}}}}})",
                                       deep));
  ASSERT_TRUE(model);
  auto result = validator->validate(model, std::nullopt);
  EXPECT_THAT(describe_all(result.findings),
              ::testing::UnorderedElementsAre(
                  fmt::format("F3012 Properties.List{}: 5 is not of type 'array'", [] {
                    std::string p;
                    for (int i = 0; i < 100; ++i) p += ".0";
                    return p;
                  }()),
                  "W9003 Properties.Tree.Children.0.Children.0.Name: 1 is not of type 'string' - automatically coerced "
                  "(number to string)"));
}

TEST(Safety, MegabytePropertyName) {
  auto validator = validator_with("Acme::Test::Closed", R"({"additionalProperties": false,
      "properties": {"BucketName": {"type": "string"}, "Tags": {}}})");
  ASSERT_TRUE(validator);
  const std::string key(1 << 20, 'k');
  auto model = build_model(fmt::format(R"({{"Resources": {{"R": {{"Type": "Acme::Test::Closed", "Properties": {{"{}": 1, "{}x": 2}}}}}}}})",
                                       key, key));
  ASSERT_TRUE(model);
  auto result = validator->validate(model, std::nullopt);
  ASSERT_EQ(result.findings.size(), 2u);
  for (const Finding& f : result.findings) {
    EXPECT_EQ(f.rule_id, "F3002");
    EXPECT_TRUE(f.message.ends_with("' was unexpected)"));
  }
}

TEST(Safety, NestedCompositionsEndWithinTheirBudgets) {
  // anyOf / oneOf nested ten deep, 20 branches per level, over 20 resources.
  std::string defs;
  for (int level = 0; level < 10; ++level) {
    std::string branches;
    for (int b = 0; b < 20; ++b) {
      branches += fmt::format(R"({}{{"properties": {{"F{}": {{"type": "string", "minLength": {}}}}}, "required": ["F{}"],
                                  "anyOf": [{{"$ref": "#/definitions/L{}"}}]}})",
                              b ? "," : "", b, b + 1, b, level + 1);
    }
    defs += fmt::format(R"("L{}": {{"type": "object", "{}": [{}]}},)", level, level % 2 ? "oneOf" : "anyOf", branches);
  }
  defs += R"("L10": {"type": "object", "properties": {"Leaf": {"type": "string"}}})";
  auto validator = validator_with("Acme::Test::Nested",
                                  fmt::format(R"({{"properties": {{"Config": {{"$ref": "#/definitions/L0"}}}}, "definitions": {{{}}}}})", defs));
  ASSERT_TRUE(validator);
  std::string resources;
  for (int i = 0; i < 20; ++i) {
    resources += fmt::format(R"({}"R{}": {{"Type": "Acme::Test::Nested", "Properties": {{"Config": {{"Other": "x"}}}}}})",
                             i ? "," : "", i);
  }
  auto model = build_model(R"({"Resources": {)" + resources + "}}");
  ASSERT_TRUE(model);
  auto result = validator->validate(model, std::nullopt);
  EXPECT_THAT(budget_names(*model), ::testing::Contains("schemaMatchDepth"));
}

TEST(Safety, SameReportOnTwoThreadsAndTwoRuns) {
  auto v = SchemaValidator::create({});
  ASSERT_TRUE(v.ok());
  const auto validator = v.value();
  auto model = build_model(R"(
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod]}
Conditions:
  IsProd: !Equals [!Ref Env, prod]
Resources:
  B: {Type: AWS::S3::Bucket, Properties: {BucketNme: x, VersioningConfiguration: {Status: !If [IsProd, Bad, Enabled]}}}
  Q: {Type: AWS::SQS::Queue, Properties: {DelaySeconds: [1], QueueNme: q}}
)");
  ASSERT_TRUE(model);
  std::vector<std::string> first, second;
  std::thread a([&] { first = describe_all(validator->validate(model, std::nullopt).findings); });
  std::thread b([&] { second = describe_all(validator->validate(model, std::nullopt).findings); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, describe_all(validator->validate(model, std::nullopt).findings));
  EXPECT_EQ(first.size(), 4u) << ::testing::PrintToString(first);
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
