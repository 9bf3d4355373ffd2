#include "cel-engine/src/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cel-engine/src/composite.h"
#include "diagnostics/src/builder.h"
#include "fmt/format.h"
#include "rules/src/registry.h"
#include "support/src/log.h"
#include "template-model/src/model/model.h"

namespace stackvet::cel_engine {
namespace {

using schema_validator::SchemaValidator;
using template_model::model::SemanticModel;
using validation_engine::engine::ExternalRuleSource;

const SchemaValidator& validator() {
  static const auto v = SchemaValidator::create({});
  return *v.value();
}

// The slot table with every function taken out, so that tests of the engine's
// own behaviour see only the findings of the rules they give it.
std::span<const NativeRuleSlot> empty_slots() {
  static const std::vector<NativeRuleSlot> slots = [] {
    std::vector<NativeRuleSlot> out(native_rule_slots().begin(), native_rule_slots().end());
    for (auto& slot : out) slot.fn = nullptr;
    return out;
  }();
  return slots;
}

Result<std::shared_ptr<const CelEngine>, EngineError> make(
    std::vector<ExternalRuleSource> cel, std::vector<ExternalRuleSource> guard = {},
    CelEngine::BuiltinRules builtins = CelEngine::BuiltinRules{.native_slots = empty_slots()}) {
  EngineConfig config;
  config.custom_rules = std::move(cel);
  config.guard_rules = std::move(guard);
  return CelEngine::create(std::move(config), validator(), std::move(builtins));
}

std::string rule_json(std::string_view id, std::string_view expression, std::string_view extra = "",
                      std::string_view message = "m") {
  return fmt::format(R"({{"rule_id": "{}", "severity": "ERROR", "expression": "{}", "message": "{}"{}}})", id,
                     expression, message, extra);
}

std::string file(std::initializer_list<std::string> rules) {
  std::string out = R"({"rules": [)";
  bool first = true;
  for (const std::string& r : rules) {
    out += (first ? "" : ",") + r;
    first = false;
  }
  return out + "]}";
}

std::shared_ptr<const SemanticModel> model(std::string_view text) {
  auto built = SemanticModel::build(text, {});
  EXPECT_TRUE(built.ok());
  return built->model;
}

TEST(CelEngineConstruction, CallerRuleErrors) {
  struct Case {
    std::string content;
    std::string error;  // empty: builds
  };
  const Case cases[] = {
      {file({rule_json("my.rule-1_x", "size('ab') == 2 && has(resource.x) && 'a'.startsWith('a')")}), ""},
      {R"({"rules": []})", ""},
      {file({rule_json("   ", "true")}), "Failed to load rules from rules.json: Custom rule has an empty 'rule_id'"},
      {file({rule_json(" R1", "true")}),
       "Failed to load rules from rules.json: Custom rule ' R1' has an invalid 'rule_id': only letters, digits, and "
       "the separators '_', '.', '-' are allowed"},
      {file({rule_json("my rule", "true")}), "Failed to load rules from rules.json: Custom rule 'my rule' has an invalid 'rule_id': ..."},
      {file({rule_json("r/1", "true")}), "Failed to load rules from rules.json: Custom rule 'r/1' has an invalid 'rule_id': ..."},
      {file({rule_json("r\u00e9", "true")}), "Failed to load rules from rules.json: Custom rule 'r\u00e9' has an invalid 'rule_id': ..."},
      {file({rule_json("R1", " ", "", " ")}), "Failed to load rules from rules.json: Custom rule 'R1' has an empty 'message'"},
      {file({rule_json("R1", " \\t\\n")}), "Failed to load rules from rules.json: Custom rule 'R1' has an empty 'expression'"},
      {file({rule_json("R1", "'a'.lowerAscii() == 'a'")}),
       "Failed to load rules from rules.json: Custom rule 'R1' references unknown function 'lowerAscii'"},
      {file({rule_json("R1", "1 +")}), "Failed to load rules from rules.json: Failed to compile CEL expression for rule 'R1': ..."},
      {file({rule_json("R1", std::string(200, '(') + "1" + std::string(200, ')') + " == 1")}),
       "Failed to load rules from rules.json: Failed to compile CEL expression for rule 'R1': ..."},
      {R"({"rules": [{"rule_id": "R1"}]})", "Failed to load rules from rules.json: missing field `severity` at line 1 column ..."},
      {"[]", "Failed to load rules from rules.json: invalid length 0, expected struct CustomRuleFile with 1 element..."},
  };
  for (const Case& c : cases) {
    auto built = make({{"rules.json", c.content}});
    if (c.error.empty()) {
      EXPECT_TRUE(built.ok()) << c.content << ": " << built.error().display();
      continue;
    }
    ASSERT_FALSE(built.ok()) << c.content;
    std::string got = built.error().display();
    if (c.error.ends_with("...")) {
      std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
}

TEST(CelEngineConstruction, EveryAllowedFunctionCompilesAndRuns) {
  // One expression per allowed function; each must load and evaluate to true.
  const std::pair<std::string_view, std::string_view> uses[] = {
      {"has", "has(resources.Alpha)"},
      {"all", "[1, 2].all(x, x > 0)"},
      {"exists", "[1, 2].exists(x, x == 2)"},
      {"existsOne", "[1, 2].existsOne(x, x == 2)"},
      {"exists_one", "[1, 2].exists_one(x, x == 2)"},
      {"map", "[1, 2].map(x, x * 2) == [2, 4]"},
      {"filter", "[1, 2].filter(x, x > 1) == [2]"},
      {"contains", "'abc'.contains('b')"},
      {"size", "size([1]) == 1"},
      {"max", "max(1, 3, 2) == 3"},
      {"min", "min([3, 1]) == 1"},
      {"startsWith", "'abc'.startsWith('a')"},
      {"endsWith", "'abc'.endsWith('c')"},
      {"string", "string(1) == '1'"},
      {"bytes", "bytes('a') == b'a'"},
      {"double", "double(1) == 1.0"},
      {"int", "int('2') == 2"},
      {"uint", "uint(2) == 2u"},
      {"matches", "'abc'.matches('^a')"},
      {"duration", "duration('60s') == duration('1m')"},
      {"timestamp", "timestamp('2024-01-01T00:00:00Z') < timestamp('2025-01-01T00:00:00Z')"},
      {"getFullYear", "timestamp('2024-03-05T06:07:08.009Z').getFullYear() == 2024"},
      {"getMonth", "timestamp('2024-03-05T06:07:08.009Z').getMonth() == 2"},
      {"getDayOfYear", "timestamp('2024-03-05T06:07:08.009Z').getDayOfYear() == 64"},
      {"getDayOfMonth", "timestamp('2024-03-05T06:07:08.009Z').getDayOfMonth() == 4"},
      {"getDate", "timestamp('2024-03-05T06:07:08.009Z').getDate() == 5"},
      {"getDayOfWeek", "timestamp('2024-03-05T06:07:08.009Z').getDayOfWeek() == 2"},
      {"getHours", "timestamp('2024-03-05T06:07:08.009Z').getHours() == 6"},
      {"getMinutes", "timestamp('2024-03-05T06:07:08.009Z').getMinutes() == 7"},
      {"getSeconds", "timestamp('2024-03-05T06:07:08.009Z').getSeconds() == 8"},
      {"getMilliseconds", "timestamp('2024-03-05T06:07:08.009Z').getMilliseconds() == 9"},
      {"type", "type(1) == 'int'"},
  };
  ASSERT_EQ(std::size(uses), ALLOWED_CEL_FUNCTIONS.size());
  std::string rules = R"({"rules": [)";
  for (std::size_t i = 0; i < std::size(uses); ++i) {
    EXPECT_EQ(uses[i].first, ALLOWED_CEL_FUNCTIONS[i]);
    rules += (i ? "," : "") + rule_json(uses[i].first, uses[i].second);
  }
  auto built = make({{"r.json", rules + "]}"}});
  ASSERT_TRUE(built.ok()) << built.error().display();
  auto findings =
      (*built)->evaluate(model(R"({"Resources": {"Alpha": {"Type": "AWS::S3::Bucket"}}})"), ValidationOptions{});
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  ASSERT_EQ(findings->size(), std::size(uses));
  for (std::size_t i = 0; i < std::size(uses); ++i) EXPECT_EQ((*findings)[i].rule_id, uses[i].first);
}

TEST(CelEngineConstruction, OrderOfFailuresAndLogs) {
  log::ScopedCapture capture;
  // Guard rules compile first, so their failure is the one reported.
  auto guard_first = make({{"bad.json", file({rule_json("R1", "1 +")})}}, {{"bad.guard", "rule {"}});
  ASSERT_FALSE(guard_first.ok());
  EXPECT_EQ(guard_first.error().display().rfind("Failed to parse Guard file 'bad.guard': ", 0), 0u);

  // A second source that fails leaves no engine, after the first one loaded.
  auto second = make({{"a.json", R"({"rules": []})"}, {"b.json", "{"}});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display().rfind("Failed to load rules from b.json: EOF while parsing an object", 0), 0u);
  auto lines = capture.records("cel_engine::engine");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "Loaded 0 custom rules from a.json");

  auto plain = make({});
  ASSERT_TRUE(plain.ok());
  std::string expected = fmt::format(
      "CelEngine initialized: 0 native rule fns, 0 custom rules, 0 Guard rules, {} registry + 0 external metadata "
      "entries",
      (*plain)->rule_registry().size());
  EXPECT_EQ(capture.records("cel_engine::engine").back().message, expected);
  EXPECT_EQ(capture.records("cel_engine::rule_evaluator").back().message,
            "Loaded 0 generated CEL rules (0 resource types, 0 global)");
}

TEST(CelEngineConstruction, RuleListing) {
  auto plain = make({});
  ASSERT_TRUE(plain.ok());
  const auto& engine = **plain;
  EXPECT_EQ(engine.native_rule_count(), 0u);
  auto builtins = engine.list_rules();
  // Rules only an empty native slot reports are not listed.
  auto has = [](const std::vector<rules::registry::RuleInfo>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
  };
  EXPECT_FALSE(has(builtins, "F1010"));
  EXPECT_TRUE(has(builtins, "E3012"));
  EXPECT_TRUE(has(builtins, "F3006"));
  EXPECT_LT(builtins.size(), rules::registry::RULE_COUNT);
  EXPECT_TRUE(std::is_sorted(builtins.begin(), builtins.end(), [](auto& a, auto& b) { return a.id < b.id; }));

  // The engine's own slot table runs every slot and lists their rules.
  auto standard = CelEngine::create(EngineConfig{}, validator());
  ASSERT_TRUE(standard.ok());
  EXPECT_EQ((*standard)->native_rule_count(), 16u);
  auto standard_rules = (*standard)->list_rules();
  EXPECT_TRUE(has(standard_rules, "F1010"));
  EXPECT_TRUE(has(standard_rules, "W1028"));
  EXPECT_TRUE(has(standard_rules, "E2530"));

  // Filled slots list their rules: all 308.
  std::vector<NativeRuleSlot> slots(native_rule_slots().begin(), native_rule_slots().end());
  for (auto& slot : slots) slot.fn = [](const NativeRuleContext&) { return std::vector<Finding>{}; };
  auto full = make({}, {}, CelEngine::BuiltinRules{.native_slots = slots});
  ASSERT_TRUE(full.ok());
  EXPECT_EQ((*full)->list_rules().size(), rules::registry::RULE_COUNT);
  EXPECT_EQ((*full)->native_rule_count(), 16u);

  // Caller rules join the list in their sorted place; a reused built-in
  // identifier is listed twice, the built-in entry first.
  auto with_rules = make({{"a.json", file({rule_json("R1", "true", R"(, "category": "Security")", "first"),
                                           rule_json("E3012", "true", "", "custom E3012")})},
                          {"b.json", file({rule_json("R1", "false", "", "second")})}},
                         {{"g.guard", "rule R1 { Resources exists }\nrule G1 { Resources exists }"}});
  ASSERT_TRUE(with_rules.ok()) << with_rules.error().display();
  auto listed = (*with_rules)->list_rules();
  EXPECT_EQ(listed.size(), builtins.size() + 3);
  auto e3012 = std::find_if(listed.begin(), listed.end(), [](auto& r) { return r.id == "E3012"; });
  ASSERT_NE(e3012, listed.end());
  EXPECT_EQ(e3012->origin, rules::registry::RuleOrigin::Keld);
  EXPECT_EQ((e3012 + 1)->id, "E3012");
  EXPECT_EQ((e3012 + 1)->origin, rules::registry::RuleOrigin::Custom);
  auto metadata = (*with_rules)->rule_metadata();
  EXPECT_EQ(metadata.at("R1").description, "first");  // the first source's, and the CEL rule's over Guard's
  EXPECT_EQ(metadata.at("R1").category, "Security");
  EXPECT_EQ(metadata.at("G1").category, "guard:g");
  EXPECT_EQ((*with_rules)->custom_rules().size(), 3u);  // both R1 rules run
}

TEST(CelEngineConstruction, AdditionalSchemasReachTheRuleTables) {
  schema_validator::SchemaValidatorConfig config;
  config.additional_schemas.push_back(data_source::AdditionalSchemaSource{
      std::nullopt, R"({"typeName": "Example::Widget::Thing", "description": "x",
        "properties": {"Id": {"type": "string"}, "Arn": {"type": "string"}},
        "primaryIdentifier": ["/properties/Id"], "readOnlyProperties": ["/properties/Arn"],
        "additionalProperties": false})"});
  auto v = SchemaValidator::create(std::move(config));
  ASSERT_TRUE(v.ok()) << v.error().display();
  auto built = CelEngine::create(EngineConfig{}, **v);
  ASSERT_TRUE(built.ok()) << built.error().display();
  const RuleTables& t = (*built)->rule_tables();
  EXPECT_TRUE(t.known_resource_types.contains("Example::Widget::Thing"));
  EXPECT_EQ(t.primary_identifiers.at("Example::Widget::Thing"), (native_rules::TextList{"Id"}));
  EXPECT_TRUE(t.getatt_data->getatt_attributes.contains("Example::Widget::Thing"));
  EXPECT_FALSE(t.schema_metadata->empty());

  auto plain = make({});
  EXPECT_FALSE((*plain)->rule_tables().known_resource_types.contains("Example::Widget::Thing"));
}

constexpr std::string_view kBuckets = R"({"Resources": {
  "Alpha": {"Type": "AWS::S3::Bucket", "Properties": {"BucketEncryption": {"ServerSideEncryptionConfiguration": []}}},
  "Beta": {"Type": "AWS::S3::Bucket"},
  "Gamma": {"Type": "AWS::S3::Bucket", "Properties": {"BucketName": "g"}},
  "Topic": {"Type": "AWS::SNS::Topic"}
}})";

std::vector<Finding> evaluate(const CelEngine& engine, std::string_view text, ValidationOptions options = {}) {
  auto r = engine.evaluate(model(text), options);
  EXPECT_TRUE(r.ok()) << r.error().display();
  return r.ok() ? std::move(r).value() : std::vector<Finding>{};
}

ValidationOptions excluding(std::vector<std::string> categories) {
  ValidationOptions o;
  rules::filter::RuleFilterConfig exclude;
  exclude.categories = std::move(categories);
  o.filters = rules::filter::RuleFilterSet({}, std::move(exclude));
  return o;
}

TEST(CelEngineEvaluation, CallerRules) {
  auto built = make({{"rules.json",
                      file({rule_json("S3_ENC", "!has(resource.properties.BucketEncryption)",
                                      R"(, "resource_type": "AWS::S3::Bucket", "category": "Security")",
                                      "Bucket {name} ({name}) is not encrypted"),
                            rule_json("ONLY_BETA", "name == 'Beta'", R"(, "resource_type": "AWS::S3::Bucket")"),
                            rule_json("UNUSED", "1 / 0 == 1", R"(, "resource_type": "AWS::EC2::Instance")"),
                            rule_json("WIDE", "size(resources) == 4", "", "{name} stays"),
                            rule_json("LOWER", "true", R"(, "category": "security")")})}});
  ASSERT_TRUE(built.ok()) << built.error().display();
  std::vector<Finding> findings = evaluate(**built, kBuckets);
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(findings[0].message, "Bucket Beta (Beta) is not encrypted");
  EXPECT_EQ(findings[1].message, "Bucket Gamma (Gamma) is not encrypted");
  EXPECT_EQ(findings[1].entity->logical_id, "Gamma");
  EXPECT_EQ(findings[2].rule_id, "ONLY_BETA");
  EXPECT_EQ(findings[2].entity->logical_id, "Beta");
  EXPECT_EQ(findings[3].rule_id, "WIDE");
  EXPECT_EQ(findings[3].message, "{name} stays");
  EXPECT_FALSE(findings[3].entity.has_value());
  EXPECT_EQ(findings[4].rule_id, "LOWER");

  // Category exclusion compares the caller's text exactly.
  std::vector<Finding> no_security = evaluate(**built, kBuckets, excluding({"Security"}));
  ASSERT_EQ(no_security.size(), 3u);
  EXPECT_EQ(no_security[0].rule_id, "ONLY_BETA");

  // Caller rules still run with the built-in rules disabled.
  ValidationOptions custom_only;
  custom_only.disable_builtin_rules = true;
  EXPECT_EQ(evaluate(**built, kBuckets, custom_only).size(), 5u);
}

// Caller rules read every reference record: each resource's incoming
// references and the DependsOn entries among the outgoing ones and the edges
// (the built-in rules alone get a document without them).
TEST(CelEngineEvaluation, CallerRulesReadEveryReferenceRecord) {
  auto built = make({{"rules.json",
                      file({rule_json("IN", "size(resource.incomingRefs) == 1", R"(, "resource_type": "AWS::SNS::Topic")"),
                            rule_json("DEP", "resource.outgoingRefs.exists(r, r.kind == 'DependsOn')",
                                      R"(, "resource_type": "AWS::SNS::Topic")"),
                            rule_json("EDGE", "edges.exists(e, e.kind == 'DependsOn' && e.source == 'B')")})}});
  ASSERT_TRUE(built.ok()) << built.error().display();
  std::vector<Finding> findings = evaluate(**built, R"({"Resources": {"A": {"Type": "AWS::SNS::Topic"},
      "B": {"Type": "AWS::SNS::Topic", "DependsOn": "A"}}})");
  std::vector<std::string> fired;
  for (const Finding& f : findings) fired.push_back(f.rule_id + (f.entity ? " " + f.entity->logical_id : ""));
  EXPECT_EQ(fired, (std::vector<std::string>{"IN A", "DEP B", "EDGE"}));
}

TEST(CelEngineEvaluation, FailuresEndTheRun) {
  struct Case {
    std::string rule;
    std::string error;
  };
  const Case cases[] = {
      {rule_json("TEXT", "'x'", R"(, "resource_type": "AWS::S3::Bucket")"),
       "Custom rule 'TEXT' expression must evaluate to a boolean, but produced a non-boolean value"},
      {rule_json("ONE", "1"), "Custom rule 'ONE' expression must evaluate to a boolean, but produced a non-boolean value"},
      {rule_json("NAME", "name == 'x'"), "Custom rule 'NAME' failed to evaluate: ..."},
  };
  for (const Case& c : cases) {
    std::vector<NativeRuleSlot> slots(empty_slots().begin(), empty_slots().end());
    slots[0].fn = [](const NativeRuleContext&) {
      std::vector<Finding> out;
      out.push_back(diagnostics::builder::DiagnosticBuilder("W3011", "native").build());
      return out;
    };
    auto built = make({{"r.json", file({c.rule})}}, {}, CelEngine::BuiltinRules{.native_slots = slots});
    ASSERT_TRUE(built.ok()) << built.error().display();
    auto r = (*built)->evaluate(model(kBuckets), ValidationOptions{});
    ASSERT_FALSE(r.ok()) << c.rule;
    std::string got = r.error().display();
    if (c.error.ends_with("...")) EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << got;
    else EXPECT_EQ(got, c.error);
  }
}

TEST(CelEngineEvaluation, NativeAndDeclarativeRulesWithExclusions) {
  std::vector<NativeRuleSlot> slots(empty_slots().begin(), empty_slots().end());
  slots[8].fn = [](const NativeRuleContext& ctx) {
    std::vector<Finding> out;
    out.push_back(diagnostics::builder::DiagnosticBuilder("W3011", "best practice").build());
    out.push_back(diagnostics::builder::DiagnosticBuilder("E3012", ctx.region.value_or("no region")).build());
    return out;
  };
  rule_evaluator::GeneratedRules generated;
  generated.rules_by_type["AWS::S3::Bucket"].push_back({"I3011", "AWS::S3::Bucket", "true", "typed", {}, {}});
  generated.rules_by_type["AWS::S3::Bucket"].push_back({"E3003", "AWS::S3::Bucket", "true", "typed2", {}, {}});
  generated.rules_by_type["AWS::EC2::Instance"].push_back({"E3003", "AWS::EC2::Instance", "true", "unused", {}, {}});
  generated.global_rules.push_back({"E3003", "", "true", "global", {}, {}});
  auto built = make({}, {}, CelEngine::BuiltinRules{.native_slots = slots, .generated = generated});
  ASSERT_TRUE(built.ok());

  auto all = evaluate(**built, kBuckets);
  // 2 native, 3 buckets x 2 typed rules, 4 resources x 1 global rule.
  ASSERT_EQ(all.size(), 2u + 6u + 4u);
  EXPECT_EQ(all[1].message, "no region");
  EXPECT_EQ(all[2].message, "typed");
  EXPECT_EQ(all[2].entity->logical_id, "Alpha");
  EXPECT_EQ(all[3].message, "typed2");
  EXPECT_EQ(all[8].message, "global");

  auto without = evaluate(**built, kBuckets, excluding({"Best Practice"}));
  ASSERT_EQ(without.size(), 1u + 3u + 4u);  // W3011 dropped, I3011 not run
  EXPECT_EQ(without[0].rule_id, "E3012");

  ValidationOptions regional;
  regional.pseudo_parameter_overrides.region = "eu-west-1";
  EXPECT_EQ(evaluate(**built, kBuckets, regional)[1].message, "eu-west-1");

  ValidationOptions disabled;
  disabled.disable_builtin_rules = true;
  EXPECT_TRUE(evaluate(**built, kBuckets, disabled).empty());
}

TEST(CelEngineEvaluation, GuardRulesRunLast) {
  auto built = make({{"r.json", file({rule_json("C1", "true")})}},
                    {{"policies/s3.guard", "rule G1 { Resources.Beta.Properties exists }"}});
  ASSERT_TRUE(built.ok());
  auto findings = evaluate(**built, kBuckets);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].rule_id, "C1");
  EXPECT_EQ(findings[1].rule_id, "G1");
  EXPECT_EQ(findings[1].category, "guard:s3");
}

// Per-resource caller rules share the run's total of steps: once it is
// spent the remaining evaluations are skipped and the budget is recorded;
// the Guard rules still run. An evaluation over one of its own limits is
// skipped with its budget; the others still run.
TEST(CelEngineEvaluation, CallerRulesShareTheRunsTotalOfSteps) {
  constexpr std::string_view kHeavy = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10].all(x, x > 0)";
  cel::EvalStats one;
  ASSERT_TRUE(cel::compile(kHeavy)->evaluate(cel::Activation(), {}, one).ok());
  EngineConfig config;
  config.custom_rules = {{"r.json", file({rule_json("HEAVY", kHeavy, R"(, "resource_type": "AWS::S3::Bucket")"),
                                          rule_json("LATER", "true")})}};
  config.guard_rules = {{"policies/s3.guard", "rule G1 { Resources.Beta.Properties exists }"}};
  CustomRuleLimits limits;
  limits.max_total_steps = one.steps * 5 / 2;
  auto built = CelEngine::create(config, validator(), CelEngine::BuiltinRules{.native_slots = empty_slots()}, limits);
  ASSERT_TRUE(built.ok()) << built.error().display();
  auto run_model = model(kBuckets);
  auto findings = (*built)->evaluate(run_model, ValidationOptions{});
  ASSERT_TRUE(findings.ok()) << findings.error().display();
  ASSERT_EQ(findings->size(), 3u);
  EXPECT_EQ((*findings)[0].entity->logical_id, "Alpha");
  EXPECT_EQ((*findings)[1].entity->logical_id, "Beta");
  EXPECT_EQ((*findings)[2].rule_id, "G1");
  EXPECT_EQ(run_model->exhausted_budgets(),
            std::vector<template_model::BudgetKind>{template_model::BudgetKind::CustomRuleStepsTotal});
  EXPECT_EQ(run_model->budget_limit(template_model::BudgetKind::CustomRuleStepsTotal), limits.max_total_steps);

  // Enough for every evaluation: nothing is recorded.
  limits.max_total_steps = one.steps * 3 + 100;
  built = CelEngine::create(config, validator(), CelEngine::BuiltinRules{.native_slots = empty_slots()}, limits);
  ASSERT_TRUE(built.ok());
  auto full_model = model(kBuckets);
  findings = (*built)->evaluate(full_model, ValidationOptions{});
  ASSERT_TRUE(findings.ok());
  EXPECT_EQ(findings->size(), 5u);
  EXPECT_TRUE(full_model->exhausted_budgets().empty());

  // The rule's own limits below the total: HEAVY finds nothing, LATER and
  // G1 still do.
  using template_model::BudgetKind;
  struct OwnLimit {
    std::string expression;
    std::function<void(cel::EvalOptions&)> set;
    BudgetKind kind;
    std::uint64_t limit;
  };
  const OwnLimit own_limits[] = {
      {std::string(kHeavy), [&](cel::EvalOptions& o) { o.max_steps = one.steps / 2; }, BudgetKind::CustomRuleSteps,
       one.steps / 2},
      {"size('abcdef' + name) > 0", [](cel::EvalOptions& o) { o.max_string_size = 8; }, BudgetKind::CustomRuleMemory,
       8},
      {"[1, 2] + [3] == [name]", [](cel::EvalOptions& o) { o.max_list_size = 2; }, BudgetKind::CustomRuleMemory, 2},
      {std::string(kHeavy), [](cel::EvalOptions& o) { o.max_comprehension_size = 5; }, BudgetKind::CustomRuleMemory,
       5},
  };
  for (const OwnLimit& c : own_limits) {
    CustomRuleLimits own;
    c.set(own.evaluation);
    EngineConfig limited = config;
    limited.custom_rules = {
        {"r.json", file({rule_json("HEAVY", c.expression, R"(, "resource_type": "AWS::S3::Bucket")"),
                         rule_json("LATER", "true")})}};
    built = CelEngine::create(limited, validator(), CelEngine::BuiltinRules{.native_slots = empty_slots()}, own);
    ASSERT_TRUE(built.ok()) << built.error().display();
    auto limited_model = model(kBuckets);
    findings = (*built)->evaluate(limited_model, ValidationOptions{});
    ASSERT_TRUE(findings.ok()) << c.expression << ": " << findings.error().display();
    ASSERT_EQ(findings->size(), 2u) << c.expression;
    EXPECT_EQ((*findings)[0].rule_id, "LATER");
    EXPECT_EQ((*findings)[1].rule_id, "G1");
    EXPECT_EQ(limited_model->exhausted_budgets(), std::vector<BudgetKind>{c.kind}) << c.expression;
    EXPECT_EQ(limited_model->budget_limit(c.kind), c.limit) << c.expression;
  }
}

TEST(CompositeEngine, CelGuardAndCallerRegoRules) {
  validation_engine::engine::CompositeEngineConfig config;
  config.cel_rules.push_back({"r.json", file({rule_json("C1", "true")})});
  config.guard_rules.push_back({"g.guard", "rule G1 { Resources.Beta.Properties exists }"});
  auto composite = make_composite_engine(config, validator());
  ASSERT_TRUE(composite.ok()) << composite.error().display();
  EXPECT_EQ((*composite)->engine_name(), "composite");
  EXPECT_EQ((*composite)->rego(), nullptr);
  auto findings = (*composite)->evaluate(model(kBuckets), ValidationOptions{});
  ASSERT_TRUE(findings.ok());
  EXPECT_EQ(std::count_if(findings->begin(), findings->end(),
                          [](const Finding& f) { return f.rule_id == "C1" || f.rule_id == "G1"; }),
            2);

  // Caller Rego rules run in a Rego engine layered on top.
  config.rego_rules.push_back({"p.rego", "package x\nimport rego.v1\n"
                                         "violation contains make_diag(\"R1\", \"WARN\", \"\", \"from rego\") if true\n"});
  auto with_rego = make_composite_engine(config, validator());
  ASSERT_TRUE(with_rego.ok()) << with_rego.error().display();
  ASSERT_NE((*with_rego)->rego(), nullptr);
  EXPECT_EQ((*with_rego)->rego()->engine_name(), "rego");
  auto all = (*with_rego)->evaluate(model(kBuckets), ValidationOptions{});
  ASSERT_TRUE(all.ok()) << all.error().display();
  // Built-in native rules report on the fixture too; only the caller rules count here.
  std::vector<Finding> caller;
  for (const auto& f : *all)
    if (f.rule_id == "C1" || f.rule_id == "G1" || f.rule_id == "R1") caller.push_back(f);
  ASSERT_EQ(caller.size(), 3u);
  EXPECT_EQ(caller.back().rule_id, "R1");
  EXPECT_EQ(caller.back().origin, rules::registry::RuleOrigin::Custom);
  bool listed = false;
  for (const auto& info : (*with_rego)->list_rules()) listed = listed || info.id == "R1";
  EXPECT_TRUE(listed);

  // A Rego module the Rego engine refuses fails the composite.
  config.rego_rules = {{"bad.rego", "package x\nimport rego.v1\nhelper := 1\n"}};
  auto refused = make_composite_engine(config, validator());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Rego module 'bad.rego' declares package 'x', which defines no 'violation' rule");
}

}  // namespace
}  // namespace stackvet::cel_engine
