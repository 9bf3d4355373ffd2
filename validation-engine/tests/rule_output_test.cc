// Reading rule output records: every error text, the span verification,
// related locations, condition scenarios, built-in and caller records.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/rule_output.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::JsonData;
using template_model::SourceSpan;

constexpr const char* kTemplate =
    "Conditions:\n"
    "  C: !Equals [!Ref 'AWS::Region', us-east-1]\n"
    "Resources:\n"
    "  Bucket:\n"
    "    Type: AWS::S3::Bucket\n"
    "    Properties:\n"
    "      BucketName: !If\n"
    "        - C\n"
    "        - first\n"
    "        - second\n"
    "      Tags: []\n";

class RuleOutputTest : public ::testing::Test {
 protected:
  std::shared_ptr<const template_model::model::SemanticModel> model = testing::build_model(kTemplate);
  std::vector<Finding> findings;

  std::optional<std::string> read(std::string_view json, std::optional<RuleOrigin> origin = std::nullopt) {
    auto value = template_model::json_reader::parse_json(json);
    EXPECT_TRUE(value.ok()) << json;
    return parse_rule_output(value.value(), *model, findings, origin);
  }
  SourceSpan span_of(std::string_view path) { return model->queries().property_span("Bucket", path); }
};

TEST_F(RuleOutputTest, Failures) {
  ASSERT_NE(model, nullptr);
  const SourceSpan name = span_of("Properties.BucketName");
  struct Case {
    std::string records;
    std::optional<RuleOrigin> origin;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"rule_id": "E3012"})", std::nullopt, "Diagnostic output must be a JSON array"},
      {R"("E3012")", std::nullopt, "Diagnostic output must be a JSON array"},
      {R"(["E3012"])", std::nullopt, "Diagnostic missing required field 'rule_id'"},
      {R"([{"message": "m"}])", std::nullopt, "Diagnostic missing required field 'rule_id'"},
      {R"([{"rule_id": 5, "message": "m"}])", std::nullopt, "Diagnostic missing required field 'rule_id'"},
      {R"([{"rule_id": "   ", "message": "m"}])", std::nullopt, "Diagnostic has an empty 'rule_id'"},
      {"[{\"rule_id\": \"\u2003\u00a0\", \"message\": \"m\"}]", std::nullopt, "Diagnostic has an empty 'rule_id'"},
      {R"([{"rule_id": "E3012", "message": 5}])", std::nullopt, "Diagnostic 'E3012' missing required field 'message'"},
      {R"([{"rule_id": "E3012", "message": " \t\n"}])", std::nullopt, "Diagnostic 'E3012' has an empty 'message'"},
      {R"([{"rule_id": "E3012", "message": "m", "source_path": ""}])", std::nullopt,
       "Diagnostic 'E3012' field 'source_path' must be a non-empty string"},
      {R"([{"rule_id": "E3012", "message": "m", "source_path": 3}])", std::nullopt,
       "Diagnostic 'E3012' field 'source_path' must be a non-empty string"},
      {R"([{"rule_id": "E3012", "message": "m", "source_path": "Properties.Name"}])", std::nullopt,
       "Diagnostic 'E3012' provides 'source_path' without a resource_id"},
      {R"([{"rule_id": "E3012", "message": "m", "resource_id": "Bucket", "source_path": "Properties.Name"}])",
       std::nullopt, "Diagnostic 'E3012' on resource 'Bucket' provides 'source_path' without a resource_path"},
      {R"([{"rule_id": "E3012", "message": "m", "resource_id": "Bucket", "resource_path": "Properties.Name",
            "source_path": "Properties.Fn::If.3.Name"}])",
       std::nullopt, "Diagnostic 'E3012' has malformed scenario source path 'Properties.Fn::If.3.Name'"},
      {R"([{"rule_id": "E3012", "message": "m", "resource_id": "Bucket", "resource_path": "Properties.Other",
            "source_path": "Properties.Fn::If.2.Name"}])",
       std::nullopt,
       "Diagnostic 'E3012' source path 'Properties.Fn::If.2.Name' resolves to 'Properties.Name' instead of resource "
       "path 'Properties.Other'"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": 4294967296}])", std::nullopt,
       "Diagnostic 'E3012' field 'start_line' exceeds the supported coordinate range"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": -1}])", std::nullopt,
       "Diagnostic 'E3012' field 'start_line' must be a non-negative integer"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": 2.0}])", std::nullopt,
       "Diagnostic 'E3012' field 'start_line' must be a non-negative integer"},
      {R"([{"rule_id": "E3012", "message": "m", "start_column": "2"}])", std::nullopt,
       "Diagnostic 'E3012' field 'start_column' must be a non-negative integer"},
      {R"([{"rule_id": "E3012", "message": "m", "end_line": 2, "end_column": 3}])", std::nullopt,
       "Diagnostic 'E3012' explicit span must provide both start_line and start_column"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": 2}])", std::nullopt,
       "Diagnostic 'E3012' explicit span must provide both start_line and start_column"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": 2, "start_column": 1, "end_line": 2}])", std::nullopt,
       "Diagnostic 'E3012' explicit span must provide both end_line and end_column"},
      {R"([{"rule_id": "E3012", "message": "m", "start_line": 2, "start_column": 1}])", std::nullopt,
       "Diagnostic 'E3012' explicit span cannot be verified because its resource path has no model-derived location"},
      {fmt::format(R"([{{"rule_id": "E3012", "message": "m", "resource_id": "Bucket",
                        "resource_path": "Properties.BucketName", "start_line": {}, "start_column": {}}}])",
                   name.start_line + 1, name.start_column),
       std::nullopt,
       fmt::format("Diagnostic 'E3012' explicit span {}:{}-{}:{} does not match model-derived span {}:{}-{}:{}",
                   name.start_line + 1, name.start_column, name.start_line + 1, name.start_column, name.start_line,
                   name.start_column, name.end_line, name.end_column)},
      {R"([{"rule_id": " my_rule ", "message": "m", "severity": "error"}])", RuleOrigin::Custom,
       "Custom/Guard diagnostic ' my_rule ' has an invalid 'rule_id': only letters, digits, and the separators '_', "
       "'.', '-' are allowed"},
      {R"([{"rule_id": "my_rule", "message": "m"}])", RuleOrigin::Custom,
       "Custom/Guard diagnostic 'my_rule' missing required field 'severity'"},
      {R"([{"rule_id": "my_rule", "message": "m", "severity": "Warning"}])", RuleOrigin::Guard,
       "Invalid severity 'Warning'; expected one of: fatal, error, warn, info, debug"},
  };
  for (const Case& c : cases) {
    findings.clear();
    EXPECT_EQ(read(c.records, c.origin), std::optional<std::string>(c.expected)) << c.records;
  }
}

TEST_F(RuleOutputTest, EarlierRecordsStayAppendedOnFailure) {
  EXPECT_TRUE(read(R"([{"rule_id": "E3012", "message": "ok"}, {"rule_id": "E3012"}])").has_value());
  EXPECT_EQ(findings.size(), 1u);
  EXPECT_FALSE(read("[]").has_value());
  EXPECT_EQ(findings.size(), 1u);
}

TEST_F(RuleOutputTest, BuiltInRecordTakesRegistryData) {
  ASSERT_FALSE(read(R"([{"rule_id": "W3010", "message": "m", "resource_id": "Bucket",
                         "resource_path": "Properties.Tags", "severity": "fatal", "category": "Mine",
                         "suggested_fix": "", "documentation_url": "https://example.com/doc"}])"));
  ASSERT_EQ(findings.size(), 1u);
  const Finding& f = findings[0];
  EXPECT_EQ(f.severity, Severity::Warn);
  EXPECT_NE(f.category, std::optional<std::string>("Mine"));
  EXPECT_EQ(f.entity->logical_id, "Bucket");
  EXPECT_EQ(f.entity->resource_type, std::optional<std::string>("AWS::S3::Bucket"));
  EXPECT_EQ(f.property_path, std::optional<std::string>("Properties.Tags"));
  EXPECT_EQ(f.span, std::optional<SourceSpan>(span_of("Properties.Tags")));
  EXPECT_EQ(f.suggested_fix, std::optional<std::string>(""));
  EXPECT_EQ(f.documentation_url, std::optional<std::string>("https://example.com/doc"));
  EXPECT_FALSE(f.phase.has_value());
  EXPECT_FALSE(f.related_resources.has_value());
  EXPECT_FALSE(f.condition_scenario.has_value());

  // An unknown built-in identifier is an internal fault, not a message.
  EXPECT_THROW(read(R"([{"rule_id": " E3012", "message": "m"}])"), std::logic_error);
}

TEST_F(RuleOutputTest, ResourceIdThatIsNotUsableIsAbsent) {
  ASSERT_FALSE(read(R"([{"rule_id": "E3012", "message": "a", "resource_id": ""},
                        {"rule_id": "E3012", "message": "b", "resource_id": 7, "resource_path": "Resources/Bucket"},
                        {"rule_id": "E3012", "message": "c", "resource_id": "Ghost", "resource_path": "Properties.X"}])"));
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_FALSE(findings[0].entity.has_value());
  EXPECT_FALSE(findings[1].entity.has_value());
  EXPECT_EQ(findings[1].span->start_line, 4u);  // located through the slash path
  ASSERT_TRUE(findings[2].entity.has_value());
  EXPECT_EQ(findings[2].entity->logical_id, "Ghost");
  EXPECT_FALSE(findings[2].entity->resource_type.has_value());
  EXPECT_EQ(findings[2].span, std::optional<SourceSpan>(model->queries().property_span("Ghost", "Properties.X")));
}

TEST_F(RuleOutputTest, SourcePathLocatesInsideTheBranch) {
  const SourceSpan second = span_of("Properties.BucketName.Fn::If.2");
  ASSERT_EQ(second.start_line, 10u);
  ASSERT_FALSE(read(fmt::format(R"([{{"rule_id": "E3012", "message": "m", "resource_id": "Bucket",
                                     "resource_path": "Properties.BucketName", "source_path": null}},
                                   {{"rule_id": "E3012", "message": "m", "resource_id": "Bucket",
                                     "resource_path": "Properties.BucketName",
                                     "source_path": "Properties.BucketName.Fn::If.2",
                                     "start_line": {}, "start_column": {}}}])",
                                second.start_line, second.start_column)));
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].span->start_line, 7u);
  // Start alone is checked; the finding carries the full model-derived span.
  EXPECT_EQ(findings[1].span, std::optional<SourceSpan>(second));
}

TEST_F(RuleOutputTest, FullExplicitSpanMustMatch) {
  const SourceSpan tags = span_of("Properties.Tags");
  const std::string record = R"([{{"rule_id": "E3012", "message": "m", "resource_id": "Bucket",
      "resource_path": "Properties.Tags", "start_line": {}, "start_column": {}, "end_line": {}, "end_column": {}}}])";
  EXPECT_FALSE(read(fmt::format(fmt::runtime(record), tags.start_line, tags.start_column, tags.end_line,
                                tags.end_column)));
  EXPECT_TRUE(read(fmt::format(fmt::runtime(record), tags.start_line, tags.start_column, tags.end_line,
                               tags.end_column + 1)));
  // 4294967295 is a value like any other, compared and found different.
  auto max = read(fmt::format(fmt::runtime(record), 4294967295u, tags.start_column, tags.end_line, tags.end_column));
  ASSERT_TRUE(max.has_value());
  EXPECT_NE(max->find("explicit span 4294967295:"), std::string::npos);
}

TEST_F(RuleOutputTest, RelatedLocationsAndScenarios) {
  ASSERT_FALSE(read(R"([{"rule_id": "E3012", "message": "m",
      "related_locations": [
        {"resource_id": "Bucket", "start_line": 1, "start_column": 2, "end_line": 3, "end_column": 4, "message": "here"},
        {"resource_id": "Bucket", "start_line": 1, "start_column": 2, "end_line": 3, "end_column": 4},
        {"start_line": 4294967296, "start_column": 2, "end_line": 3, "end_column": 4, "message": "x"},
        {"resource_id": "", "start_line": 5, "start_column": 6, "end_line": 7, "end_column": 8, "message": ""},
        "not an object"],
      "condition_scenario": {"A": true, "B": "yes", "C": false}},
    {"rule_id": "E3012", "message": "n", "related_locations": [], "condition_scenario": {}},
    {"rule_id": "E3012", "message": "o", "related_locations": {}, "condition_scenario": []}])"));
  ASSERT_EQ(findings.size(), 3u);
  ASSERT_TRUE(findings[0].related_resources.has_value());
  const auto& related = *findings[0].related_resources;
  ASSERT_EQ(related.size(), 2u);
  EXPECT_EQ(related[0].message, "here");
  EXPECT_EQ(related[0].location, std::optional<SourceSpan>(SourceSpan{1, 2, 3, 4}));
  EXPECT_EQ(related[0].resource->resource_type, std::optional<std::string>("AWS::S3::Bucket"));
  EXPECT_EQ(related[1].resource->id, std::optional<std::string>(""));
  EXPECT_FALSE(related[1].resource->resource_type.has_value());
  EXPECT_EQ(findings[0].condition_scenario, (std::optional<ConditionScenario>(ConditionScenario{{"A", true}, {"C", false}})));

  EXPECT_EQ(findings[1].related_resources, std::optional<std::vector<RelatedResource>>(std::vector<RelatedResource>{}));
  EXPECT_EQ(findings[1].condition_scenario, std::optional<ConditionScenario>(ConditionScenario{}));
  EXPECT_FALSE(findings[2].related_resources.has_value());
  EXPECT_FALSE(findings[2].condition_scenario.has_value());
}

TEST_F(RuleOutputTest, CallerRecords) {
  ASSERT_FALSE(read(R"([{"rule_id": "org.rule-1", "message": "custom text", "severity": "warn", "category": "Mine",
                         "resource_id": "Bucket", "resource_path": "Properties.Tags"},
                        {"rule_id": "other", "message": "x", "severity": "INFO", "category": 3}])",
                    RuleOrigin::Custom));
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].severity, Severity::Warn);
  EXPECT_EQ(findings[0].origin, RuleOrigin::Custom);
  EXPECT_EQ(findings[0].category, std::optional<std::string>("Mine"));
  EXPECT_EQ(findings[0].rule_description, std::optional<std::string>("custom text"));
  EXPECT_EQ(findings[0].span, std::optional<SourceSpan>(span_of("Properties.Tags")));
  EXPECT_FALSE(findings[0].context.has_value());
  EXPECT_FALSE(findings[0].phase.has_value());
  EXPECT_EQ(findings[1].severity, Severity::Info);
  EXPECT_FALSE(findings[1].category.has_value());

  findings.clear();
  ASSERT_FALSE(read(R"([{"rule_id": "g", "message": "m", "severity": "error"}])", RuleOrigin::Guard));
  EXPECT_EQ(findings[0].origin, RuleOrigin::Guard);
  EXPECT_FALSE(findings[0].rule_description.has_value());
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
