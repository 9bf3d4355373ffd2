#include "cel-engine/src/custom_rules.h"

#include <gtest/gtest.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::cel_engine {
namespace {

using template_model::model::SemanticModel;

JsonData json(std::string_view text) {
  auto r = template_model::json_reader::parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonData();
}

struct Built {
  std::shared_ptr<const SemanticModel> model;
  std::unique_ptr<ModelQueries> queries;
};

Built build(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok());
  return {built->model, std::make_unique<ModelQueries>(built->model)};
}

CompiledCustomRule rule(std::string expression, std::optional<std::string> type = std::nullopt) {
  auto program = cel::compile(expression);
  EXPECT_TRUE(program.ok()) << expression;
  return CompiledCustomRule{.rule_id = "R1",
                            .severity = Severity::Warn,
                            .category = "Security",
                            .resource_type = std::move(type),
                            .message = "Bucket {name} fails",
                            .prop_path = std::nullopt,
                            .suggested_fix = "fix it",
                            .program = std::move(program).value()};
}

// Evaluates an expression against a context and gives its debug text, or "error: ...".
std::string eval(const cel::Activation& ctx, std::string_view expression) {
  auto program = cel::compile(expression);
  if (!program.ok()) return "compile: " + program.error().message;
  auto v = program->evaluate(ctx);
  if (!v.ok()) return "error: " + v.error().message;
  return v->debug_string();
}

TEST(CustomRules, JsonConversionAndTypeNames) {
  cel::Activation ctx;
  ctx.add_function("type", cel_type_function);
  ctx.bind("doc", json_to_cel_value(json(R"({"i": -3, "u": 7, "big": 18446744073709551615, "f": 1.5,
      "s": "x", "n": null, "b": true, "l": [1, [2, {"k": "v"}]], "o": {}})")));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"type(doc.i)", "\"int\""},        {"type(doc.u)", "\"int\""},
      {"type(doc.big)", "\"double\""},   {"type(doc.f)", "\"double\""},
      {"type(doc.s)", "\"string\""},     {"type(doc.n)", "\"null\""},
      {"type(doc.b)", "\"bool\""},       {"type(doc.l)", "\"list\""},
      {"type(doc.o)", "\"map\""},        {"doc.l[1][1].k", "\"v\""},
      {"type(1)", "\"int\""},            {"type(1u)", "\"uint\""},
      {"type(1.5)", "\"double\""},       {"type([])", "\"list\""},
      {"type({})", "\"map\""},           {"type(null)", "\"null\""},
      {"type(b'a')", "\"bytes\""},       {"type(duration('1s'))", "\"duration\""},
      {"type(int)", "\"unknown\""},      {"type(1) == 'int'", "true"},
  };
  for (const auto& [expr, expected] : cases) EXPECT_EQ(eval(ctx, expr), expected) << expr;
  EXPECT_EQ(eval(ctx, "type(1, 2)").rfind("error: no matching overload for 'type'", 0), 0u);
}

constexpr std::string_view kTemplate = R"({
  "Parameters": {"Name": {"Type": "String"}},
  "Conditions": {"IsProd": {"Fn::Equals": [{"Ref": "AWS::Region"}, "us-east-1"]}},
  "Resources": {
    "Plain": {"Type": "AWS::S3::Bucket"},
    "Encrypted": {"Type": "AWS::S3::Bucket", "Properties": {
      "BucketEncryption": {"ServerSideEncryptionConfiguration": []},
      "BucketName": {"Fn::If": ["IsProd", "prod-name", "dev-name"]},
      "LoggingConfiguration": {"DestinationBucketName": {"Ref": "Plain"}},
      "Tags": [{"Key": "k", "Value": {"Ref": "Name"}}]}}
  }
})";

TEST(CustomRules, ContextVariables) {
  Built b = build(kTemplate);
  JsonData input = json(R"({"resources": {"Plain": {"type": "AWS::S3::Bucket", "properties": {}},
                                         "Encrypted": {"properties": {"BucketEncryption": {}}}},
                          "isCdk": false})");
  CustomRuleDocument doc(input, *b.queries);

  cel::Activation global = custom_rule_context(doc, std::nullopt);
  EXPECT_EQ(eval(global, "isCdk"), "false");
  EXPECT_EQ(eval(global, "size(resources)"), "2");
  EXPECT_EQ(eval(global, "name").rfind("error: ", 0), 0u);

  cel::Activation plain = custom_rule_context(doc, "Plain");
  EXPECT_EQ(eval(plain, "name"), "\"Plain\"");
  EXPECT_EQ(eval(plain, "!has(resource.properties.BucketEncryption)"), "true");
  EXPECT_EQ(eval(plain, "properties == {}"), "true");
  EXPECT_EQ(eval(plain, "resolved_properties"), "{}");

  cel::Activation enc = custom_rule_context(doc, "Encrypted");
  EXPECT_EQ(eval(enc, "has(properties.BucketEncryption)"), "true");
  EXPECT_EQ(eval(enc, "resolved_properties.BucketName"), "\"prod-name\"");  // the true branch
  EXPECT_EQ(eval(enc, "resolved_properties.LoggingConfiguration.DestinationBucketName"), "\"Plain\"");
  EXPECT_EQ(eval(enc, "resolved_properties.Tags[0].Value"), "null");  // known only at deployment

  cel::Activation unknown = custom_rule_context(doc, "Missing");
  EXPECT_EQ(eval(unknown, "name"), "\"Missing\"");
  EXPECT_EQ(eval(unknown, "resource").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval(unknown, "resolved_properties").rfind("error: ", 0), 0u);

  // With the rules' names known, only what they read is converted and bound.
  CustomRuleDocument narrow(input, *b.queries, std::set<std::string, std::less<>>{"isCdk", "properties"});
  cel::Activation only = custom_rule_context(narrow, "Encrypted");
  EXPECT_EQ(eval(only, "isCdk"), "false");
  EXPECT_EQ(eval(only, "has(properties.BucketEncryption)"), "true");
  EXPECT_EQ(eval(only, "resources").rfind("error: ", 0), 0u);
  EXPECT_EQ(eval(only, "resolved_properties").rfind("error: ", 0), 0u);
}

TEST(CustomRules, RunResults) {
  Built b = build(kTemplate);
  CustomRuleDocument doc(json(R"({"resources": {}})"), *b.queries);
  cel::Activation ctx = custom_rule_context(doc, std::nullopt);
  struct Case {
    std::string expression;
    std::optional<bool> fired;
    std::string error;
  };
  const Case cases[] = {
      {"true", true, ""},
      {"false", false, ""},
      {"1", std::nullopt, "Custom rule 'R1' expression must evaluate to a boolean, but produced a non-boolean value"},
      {"'text'", std::nullopt,
       "Custom rule 'R1' expression must evaluate to a boolean, but produced a non-boolean value"},
      {"name == 'x'", std::nullopt, "Custom rule 'R1' failed to evaluate: ..."},
      {"resources.Missing.x", std::nullopt, "Custom rule 'R1' failed to evaluate: ..."},
      {"size('a', 'b') == 1", std::nullopt, "Custom rule 'R1' failed to evaluate: ..."},
      // A runaway expression hits the step budget.
      {"[1,2,3,4,5,6,7,8,9,10].all(a, [1,2,3,4,5,6,7,8,9,10].all(b, [1,2,3,4,5,6,7,8,9,10].all(c, "
       "[1,2,3,4,5,6,7,8,9,10].all(d, [1,2,3,4,5,6,7,8,9,10].all(e, [1,2,3,4,5,6,7,8,9,10].all(f, "
       "a + b + c + d + e + f > 0))))))",
       std::nullopt, "Custom rule 'R1' failed to evaluate: ..."},
  };
  for (const Case& c : cases) {
    auto r = run_custom_rule(rule(c.expression), ctx);
    if (c.fired) {
      ASSERT_TRUE(r.ok()) << c.expression << ": " << r.error().display();
      EXPECT_EQ(*r, *c.fired);
    } else {
      ASSERT_FALSE(r.ok()) << c.expression;
      std::string text = r.error().display();
      if (c.error.ends_with("...")) {
        EXPECT_EQ(text.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << text;
      } else {
        EXPECT_EQ(text, c.error);
      }
    }
  }
}

TEST(CustomRules, Findings) {
  Built b = build(kTemplate);
  std::vector<Finding> findings;
  CompiledCustomRule r = rule("true", "AWS::S3::Bucket");
  custom_rule_finding(findings, r, *b.queries, "Encrypted", "Bucket Encrypted fails");
  r.prop_path = "Properties.BucketName";
  custom_rule_finding(findings, r, *b.queries, "Encrypted", "m");
  custom_rule_finding(findings, r, *b.queries, std::nullopt, r.message);
  ASSERT_EQ(findings.size(), 3u);

  const Finding& at_resource = findings[0];
  EXPECT_EQ(at_resource.rule_id, "R1");
  EXPECT_EQ(at_resource.severity, Severity::Warn);  // the rule's, not the identifier's letter
  EXPECT_EQ(at_resource.origin, RuleOrigin::Custom);
  EXPECT_EQ(at_resource.category, "Security");
  EXPECT_EQ(at_resource.suggested_fix, "fix it");
  EXPECT_FALSE(at_resource.property_path.has_value());
  ASSERT_TRUE(at_resource.entity.has_value());
  EXPECT_EQ(at_resource.entity->logical_id, "Encrypted");
  EXPECT_EQ(at_resource.entity->resource_type, "AWS::S3::Bucket");
  ASSERT_TRUE(at_resource.span.has_value());
  EXPECT_EQ(at_resource.span->start_line, 6u);

  EXPECT_EQ(findings[1].property_path, "Properties.BucketName");
  ASSERT_TRUE(findings[1].span.has_value());
  EXPECT_EQ(findings[1].span->start_line, 8u);

  const Finding& template_wide = findings[2];
  EXPECT_FALSE(template_wide.entity.has_value());
  EXPECT_FALSE(template_wide.span.has_value());
  EXPECT_EQ(template_wide.message, "Bucket {name} fails");
}

}  // namespace
}  // namespace stackvet::cel_engine
