// The violation context of schema findings and their documentation URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schema-validator/src/validate/findings.h"
#include "schema-validator/src/validate/violation_context.h"
#include "schema-validator/tests/validate/validate_test_util.h"
#include "template-model/src/json/writer.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

const store::SchemaStore& context_store() {
  static const store::SchemaStore store = catalog({{"Acme::Test::Context", R"({
    "documentationUrl": "https://docs.example/context", "sourceUrl": "https://src.example/context",
    "replacementStrategy": "create_then_delete",
    "properties": {
      "Ci": {"enumCaseInsensitive": ["On", "Off"]}, "Plain": {"type": "string"},
      "Max": {"maximum": 10}, "Len": {"minLength": 1}, "Items": {"type": "array", "maxItems": 2},
      "OnlyNull": {"type": ["null"]}, "Null": {"type": "null"}, "Pat": {"pattern": "^a"},
      "Nested": {"type": "object", "properties": {"Inner": {"type": "integer"}}},
      "Both": {"type": "string"}, "Zeta": {}},
    "createOnlyProperties": ["/properties/Both"], "conditionalCreateOnlyProperties": ["/properties/Both", "/properties/Zeta"]})"},
   {"Acme::Test::SourceOnly", R"({"sourceUrl": "https://src.example/only", "properties": {"A": {"type": "string"}}})"}});
  return store;
}

constexpr std::string_view kTemplate = R"(
Parameters:
  Env: {Type: String, AllowedValues: [dev, prod]}
Conditions:
  IsProd: !Equals [!Ref Env, prod]
Resources:
  C:
    Type: Acme::Test::Context
    Properties: {Plain: !If [IsProd, a, b]}
  S:
    Type: Acme::Test::SourceOnly
  Q:
    Type: AWS::SQS::Queue
)";

std::string context_json(const Finding& f) {
  if (!f.context) return "none";
  JsonObject o;
  const auto& c = *f.context;
  if (c.actual_value) o.append("actual_value", *c.actual_value);
  if (c.expected_constraint) o.append("expected_constraint", *c.expected_constraint);
  if (c.lifecycle) o.append("lifecycle", *c.lifecycle);
  if (c.resolution_source) o.append("resolution_source", *c.resolution_source);
  if (c.extra) {
    JsonObject extra;
    for (const auto& [k, v] : *c.extra) extra.append(k, v);
    o.append("extra", std::move(extra));
  }
  return template_model::to_json(JsonData(std::move(o)));
}

TEST(ViolationContext, FieldsPerRule) {
  Harness h(context_store(), kTemplate);
  const auto& cx = h.cx();
  auto finding = [&](std::string_view rule, std::string_view id, std::string_view path) {
    return schema_finding(rule, "m", cx, id, path, std::nullopt, std::nullopt);
  };
  struct Case {
    Finding finding;
    std::string context;
  } cases[] = {
      {finding("W3030", "C", "Properties.Ci"), R"({"extra":{"allowed_values":["On","Off"]}})"},
      {finding("W3030", "C", "Properties.Max"), "none"},
      {finding("F3034", "C", "Properties.Max"), R"({"extra":{"maximum":10.0}})"},
      {finding("F3034", "C", "Properties.Len"), "{}"},
      {finding("F3033", "C", "Properties.Len"), R"({"extra":{"min_length":1}})"},
      {finding("F3032", "C", "Properties.Items"), R"({"extra":{"max_items":2}})"},
      {finding("F3031", "C", "Properties.Pat"), R"({"expected_constraint":"^a"})"},
      {finding("F3012", "C", "Properties.OnlyNull"), R"({"expected_constraint":"unknown"})"},
      {finding("F3012", "C", "Properties.Null"), R"({"expected_constraint":"null"})"},
      {finding("F3012", "C", "Properties.Nested.Inner"), R"({"expected_constraint":"integer"})"},
      {finding("F3012", "C", "Properties.Plain"),
       R"({"expected_constraint":"string","resolution_source":"Fn::If on condition 'IsProd'"})"},
      {finding("F3002", "C", "Properties.Nested.Other"),
       R"({"extra":{"allowed_properties":["Both","Ci","Items","Len","Max","Nested","Null","OnlyNull","Pat","Plain","Zeta"]}})"},
      {finding("I9001", "C", "Properties.Both"),
       R"({"lifecycle":"create-only","extra":{"replacement_strategy":"create_then_delete"}})"},
      {finding("I9001", "C", "Properties.Zeta"),
       R"({"lifecycle":"conditional-create-only","extra":{"replacement_strategy":"create_then_delete"}})"},
      {finding("W9009", "C", "Properties.Plain"), R"({"lifecycle":"deprecated","resolution_source":"Fn::If on condition 'IsProd'"})"},
      {finding("W9054", "C", "Properties.Ci"), R"({"lifecycle":"write-only"})"},
      {finding("F3003", "C", "Properties"), "none"},
      {finding("F3003", "", ""), "none"},
  };
  Findings findings;
  for (const auto& c : cases) findings.push_back(c.finding);
  // Another phase is never touched; a present URL and resolution source stay.
  Finding lint = finding("W3030", "C", "Properties.Ci");
  lint.phase = diagnostics::phase::Phase::Lint;
  findings.push_back(lint);
  Finding kept = finding("F3012", "C", "Properties.Plain");
  kept.documentation_url = "https://kept";
  kept.context.emplace();
  kept.context->resolution_source = "earlier";
  kept.context->lifecycle = "stays";
  findings.push_back(kept);
  Finding stale = finding("I9001", "C", "Properties.Plain");
  stale.context.emplace();
  stale.context->lifecycle = "create-only";
  findings.push_back(stale);
  findings.push_back(finding("F3003", "S", "Properties"));
  findings.push_back(finding("F3012", "Q", "Properties.DelaySeconds"));

  violation_context_for_findings(findings, cx);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(context_json(findings[i]), cases[i].context) << i << " " << findings[i].rule_id;
    if (!findings[i].entity) {
      EXPECT_FALSE(findings[i].documentation_url);
    } else {
      EXPECT_EQ(findings[i].documentation_url, std::optional<std::string>("https://docs.example/context"));
    }
  }
  const std::size_t n = std::size(cases);
  EXPECT_EQ(context_json(findings[n]), "none");
  EXPECT_FALSE(findings[n].documentation_url);
  EXPECT_EQ(context_json(findings[n + 1]),
            R"({"expected_constraint":"string","lifecycle":"stays","resolution_source":"earlier"})");
  EXPECT_EQ(findings[n + 1].documentation_url, std::optional<std::string>("https://kept"));
  // A lifecycle that no longer applies is removed.
  EXPECT_EQ(context_json(findings[n + 2]),
            R"({"resolution_source":"Fn::If on condition 'IsProd'","extra":{"replacement_strategy":"create_then_delete"}})");
  EXPECT_EQ(findings[n + 3].documentation_url, std::optional<std::string>("https://src.example/only"));
  EXPECT_EQ(context_json(findings[n + 4]), R"({"expected_constraint":"integer"})");
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
