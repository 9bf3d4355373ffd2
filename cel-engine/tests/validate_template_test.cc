// A caller CEL rule file and a caller Guard file run together through the
// whole validation run on a sample template.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cel-engine/src/composite.h"
#include "cel-engine/src/engine.h"
#include "diagnostics/src/bounds.h"
#include "rego-engine/src/engine.h"
#include "template-model/tests/resolver/growing_values.h"
#include "validation-engine/src/engine/pipeline.h"

namespace stackvet::cel_engine {
namespace {

std::string data(std::string_view name) {
  std::ifstream f(std::string(STACKVET_SOURCE_DIR) + "/cel-engine/tests/data/" + std::string(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const diagnostics::diagnostic::Finding* find(const std::vector<diagnostics::diagnostic::Finding>& findings,
                                             std::string_view rule_id, std::string_view logical_id) {
  for (const auto& f : findings) {
    if (f.rule_id == rule_id && f.entity && f.entity->logical_id == logical_id) return &f;
  }
  return nullptr;
}

const diagnostics::diagnostic::Finding* find_if_id(const std::vector<diagnostics::diagnostic::Finding>& findings,
                                                   std::string_view rule_id) {
  for (const auto& f : findings) {
    if (f.rule_id == rule_id) return &f;
  }
  return nullptr;
}

// A schema validator and both engines built from one configuration, for
// the tests that expect the same of each engine; `error` says what failed.
struct BothEngines {
  std::shared_ptr<const schema_validator::SchemaValidator> validator;
  std::shared_ptr<const CelEngine> cel;
  std::shared_ptr<const rego_engine::RegoEngine> rego;
  std::string error;
  std::array<const validation_engine::engine::RuleEngine*, 2> engines() const { return {cel.get(), rego.get()}; }
};

BothEngines both_engines(const validation_engine::engine::EngineConfig& config = {}) {
  BothEngines out;
  auto validator = schema_validator::SchemaValidator::create({});
  if (!validator.ok()) {
    out.error = validator.error().display();
    return out;
  }
  out.validator = *validator;
  auto cel = CelEngine::create(config, *out.validator);
  auto rego = rego_engine::RegoEngine::create(config, *out.validator);
  if (!cel.ok() || !rego.ok()) {
    out.error = !cel.ok() ? cel.error().display() : rego.error().display();
    return out;
  }
  out.cel = *cel;
  out.rego = *rego;
  return out;
}

void check_report(const validation_engine::engine::RuleEngine& engine,
                  const schema_validator::SchemaValidator& validator) {
  auto report = validation_engine::engine::validate_template(engine, validator, data("sample-template.yaml"),
                                                             validation_engine::engine::ValidationOptions{},
                                                             "sample-template.yaml");
  ASSERT_TRUE(report.ok()) << report.error().display();
  const auto& findings = report->findings;

  const auto* encryption = find(findings, "ORG.S3.ENCRYPTION", "Uploads");
  ASSERT_NE(encryption, nullptr);
  EXPECT_EQ(find(findings, "ORG.S3.ENCRYPTION", "Logs"), nullptr);
  EXPECT_EQ(encryption->severity, rules::severity::Severity::Error);
  EXPECT_EQ(encryption->message, "Bucket Uploads has no default encryption");
  EXPECT_EQ(encryption->entity->resource_type, "AWS::S3::Bucket");
  EXPECT_EQ(encryption->property_path, "Properties.BucketName");
  EXPECT_EQ(encryption->category, "Security");
  EXPECT_EQ(encryption->suggested_fix, "Add BucketEncryption");
  ASSERT_TRUE(encryption->span.has_value());
  EXPECT_EQ(encryption->span->start_line, 15u);

  const auto* retention = find(findings, "ORG.SQS.RETENTION", "Jobs");
  ASSERT_NE(retention, nullptr);
  EXPECT_EQ(retention->severity, rules::severity::Severity::Warn);
  EXPECT_EQ(retention->property_path, "Properties.MessageRetentionPeriod");
  ASSERT_TRUE(retention->span.has_value());
  EXPECT_EQ(retention->span->start_line, 22u);

  const auto* tags = find(findings, "bucket_tags", "Logs");
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(find(findings, "bucket_tags", "Uploads"), nullptr);
  EXPECT_EQ(tags->severity, rules::severity::Severity::Error);
  EXPECT_EQ(tags->message, "Every bucket needs tags");
  EXPECT_EQ(tags->category, "guard:caller_rules");
  EXPECT_EQ(tags->entity->resource_type, "AWS::S3::Bucket");
  EXPECT_EQ(tags->property_path, "Properties");
  ASSERT_TRUE(tags->span.has_value());
  EXPECT_EQ(tags->span->start_line, 6u);

  // A rule that requires a resource the template lacks fails: one finding
  // that names no resource and no place.
  std::vector<const diagnostics::diagnostic::Finding*> rotation;
  for (const auto& f : findings) {
    if (f.rule_id == "key_rotation") rotation.push_back(&f);
  }
  ASSERT_EQ(rotation.size(), 1u);
  EXPECT_EQ(rotation[0]->message, "A KMS key with rotation is required");
  EXPECT_EQ(rotation[0]->severity, rules::severity::Severity::Error);
  EXPECT_EQ(rotation[0]->category, "guard:caller_rules");
  EXPECT_FALSE(rotation[0]->entity.has_value());
  EXPECT_FALSE(rotation[0]->span.has_value());
}

TEST(ValidateTemplate, CallerCelAndGuardRulesTogether) {
  auto validator = schema_validator::SchemaValidator::create({});
  ASSERT_TRUE(validator.ok());

  validation_engine::engine::EngineConfig config;
  config.custom_rules.push_back({"caller-rules.json", data("caller-rules.json")});
  config.guard_rules.push_back({"caller-rules.guard", data("caller-rules.guard")});
  auto cel = CelEngine::create(config, **validator);
  ASSERT_TRUE(cel.ok()) << cel.error().display();
  check_report(**cel, **validator);

  validation_engine::engine::CompositeEngineConfig composite_config;
  composite_config.cel_rules = config.custom_rules;
  composite_config.guard_rules = config.guard_rules;
  auto composite = make_composite_engine(composite_config, **validator);
  ASSERT_TRUE(composite.ok()) << composite.error().display();
  check_report(**composite, **validator);
}

// A Guard check over a query that selects nothing fails. Inside a block over
// resources the failure is the resource's: one finding per resource, naming it
// and its place, whichever engine runs the Guard rules. At file level, or in a
// named rule (evaluated against the whole template), it names no resource.
TEST(ValidateTemplate, GuardChecksOverNothingArePlacedAtTheirResource) {
  // Three buckets; only Owned has an owner tag.
  constexpr std::string_view kTemplate = R"(Resources:
  Owned:
    Type: AWS::S3::Bucket
    Properties:
      Tags:
        - Key: owner
          Value: me
  Team:
    Type: AWS::S3::Bucket
    Properties:
      Tags:
        - Key: team
          Value: web
  Untagged:
    Type: AWS::S3::Bucket
    Properties:
      Tags: []
)";
  const std::map<std::string, std::uint32_t> lines = {{"Owned", 2}, {"Team", 8}, {"Untagged", 14}};
  struct Case {
    const char* rule;  // the rule's name and body
    // Each finding expected: the resource (empty: none) and the property path.
    std::vector<std::pair<std::string, std::string>> findings;
  };
  const std::vector<std::pair<std::string, std::string>> kTeamAndUntagged = {{"Team", ""}, {"Untagged", ""}};
  const Case cases[] = {
      {"in_variable { AWS::S3::Bucket { let t = Properties.Tags[ Key == 'owner' ]\n %t.Value == 'me' } }",
       kTeamAndUntagged},
      {"inline { AWS::S3::Bucket { Properties.Tags[ Key == 'owner' ].Value == 'me' } }", kTeamAndUntagged},
      {"over_resources { Resources.*[ Type == 'AWS::S3::Bucket' ] {\n let t = Properties.Tags[ Key == 'owner' ]\n"
       " %t.Value == 'me' } }",
       kTeamAndUntagged},
      {"either { AWS::S3::Bucket { let t = Properties.Tags[ Key == 'owner' ]\n"
       " %t.Value == 'me' or %t.Value == 'you' } }",
       kTeamAndUntagged},
      {"nested { AWS::S3::Bucket { Properties { Tags[ Key == 'owner' ].Value == 'me' } } }",
       {{"Team", "Properties"}, {"Untagged", "Properties"}}},
      // A file-level variable that holds nothing: every bucket's check fails.
      {"file_variable { AWS::S3::Bucket { %nobody.Value == 'me' } }",
       {{"Owned", ""}, {"Team", ""}, {"Untagged", ""}}},
      {"file_level { Resources.*[ Type == 'AWS::S3::Bucket' ].Properties.Tags[ Key == 'nobody' ].Value == 'me' }",
       {{"", ""}}},
      {"by_name { AWS::S3::Bucket { file_level } }", {{"", ""}}},
  };
  std::string rules = "let nobody = Resources.*[ Type == 'AWS::S3::Bucket' ].Properties.Tags[ Key == 'nobody' ]\n";
  for (const Case& c : cases) rules += std::string("rule ") + c.rule + "\n";

  validation_engine::engine::EngineConfig config;
  config.guard_rules.push_back({"owner.guard", rules});
  const BothEngines both = both_engines(config);
  ASSERT_TRUE(both.error.empty()) << both.error;
  for (const auto* engine : both.engines()) {
    auto report = validation_engine::engine::validate_template(*engine, *both.validator, kTemplate,
                                                               validation_engine::engine::ValidationOptions{},
                                                               "owner.yaml");
    ASSERT_TRUE(report.ok()) << report.error().display();
    for (const Case& c : cases) {
      const std::string name = std::string(engine->engine_name()) + " " + c.rule;
      const std::string rule_id = std::string(c.rule).substr(0, std::string(c.rule).find(' '));
      std::vector<std::pair<std::string, std::string>> placed;
      for (const auto& f : report->findings) {
        if (f.rule_id != rule_id) continue;
        placed.emplace_back(f.entity ? f.entity->logical_id : "", f.property_path.value_or(""));
        if (!f.entity) {
          EXPECT_FALSE(f.span.has_value()) << name;
          continue;
        }
        EXPECT_EQ(f.entity->resource_type, "AWS::S3::Bucket") << name;
        EXPECT_TRUE(f.message.starts_with("Guard check `")) << name << ": " << f.message;
        ASSERT_TRUE(f.span.has_value()) << name;
        const std::uint32_t line = lines.at(f.entity->logical_id) + (f.property_path ? 2 : 0);
        EXPECT_EQ(f.span->start_line, line) << name << " " << f.entity->logical_id;
      }
      EXPECT_EQ(placed, c.findings) << name;
    }
  }
}

// Every undefined variable of one long Fn::Sub text is a finding whose
// context describes the value the text makes: each holds the text's
// beginning, not the whole of it.
TEST(ValidateTemplate, FindingsOfOneLongTextHoldItsBeginning) {
  auto validator = schema_validator::SchemaValidator::create({});
  ASSERT_TRUE(validator.ok());
  auto cel = CelEngine::create({}, **validator);
  ASSERT_TRUE(cel.ok()) << cel.error().display();
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "${Undefined" + std::to_string(i) + "}-";
  const std::string tmpl = R"({"Resources": {"Topic": {"Type": "AWS::SNS::Topic",
      "Properties": {"TopicName": {"Fn::Sub": ")" + text + R"("}}}}})";
  auto report = validation_engine::engine::validate_template(**cel, **validator, tmpl,
                                                             validation_engine::engine::ValidationOptions{}, "sub.json");
  ASSERT_TRUE(report.ok()) << report.error().display();
  std::size_t undefined = 0;
  for (const auto& f : report->findings) {
    if (f.rule_id != "F1018") continue;
    ++undefined;
    ASSERT_TRUE(f.context && f.context->resolution_source);
    EXPECT_EQ(f.context->resolution_source->size(), diagnostics::diagnostic::kMaxContextTextBytes);
    EXPECT_TRUE(f.context->resolution_source->starts_with("dynamic (Sub:${Undefined0}-"));
    EXPECT_TRUE(f.context->resolution_source->ends_with(
        "...[truncated from " + std::to_string(text.size() + 14) + " bytes]"));
  }
  EXPECT_EQ(undefined, 1000u);
}

// Values that grow with their nesting (Fn::Sub naming its variable twice,
// Fn::Base64, Fn::ToJsonString escaping a quote) are left unresolved past
// the size bound of resolution, whichever engine runs: the report lists the
// budget and is incomplete. A template without such values lists none.
TEST(ValidateTemplate, ValuesPastTheBuildBoundLeaveAnIncompleteReport) {
  using template_model::growing_values::Growth;
  const BothEngines both = both_engines();
  ASSERT_TRUE(both.error.empty()) << both.error;

  const std::pair<Growth, int> shapes[] = {{Growth::SubTwice, 28}, {Growth::SubTwice, 40}, {Growth::Base64, 60},
                                           {Growth::Base64, 80}, {Growth::ToJsonString, 22}, {Growth::ToJsonString, 60}};
  for (const auto* engine : both.engines()) {
    for (const auto& [growth, depth] : shapes) {
      const std::string name = std::string(engine->engine_name()) + " at depth " + std::to_string(depth);
      const std::string text = template_model::growing_values::nested_template(growth, depth);
      auto report = validation_engine::engine::validate_template(*engine, *both.validator, text,
                                                                 validation_engine::engine::ValidationOptions{}, "t.json");
      ASSERT_TRUE(report.ok()) << name << ": " << report.error().display();
      EXPECT_EQ(report->status, diagnostics::output::ReportStatus::AnalysisIncomplete) << name;
      ASSERT_TRUE(report->metadata.budget_exhaustions.has_value()) << name;
      ASSERT_EQ(report->metadata.budget_exhaustions->size(), 1u) << name;
      const auto& budget = report->metadata.budget_exhaustions->front();
      EXPECT_EQ(budget.kind, "resolvedValueBytes") << name;
      // The per-value bound: 10 MiB, and room for the template's own literals.
      EXPECT_EQ(budget.limit, (std::uint64_t{10} << 20) + 16 * text.size()) << name;
      EXPECT_TRUE(budget.analysis_incomplete) << name;
    }
    auto plain = validation_engine::engine::validate_template(
        *engine, *both.validator, data("sample-template.yaml"), validation_engine::engine::ValidationOptions{},
        "sample-template.yaml");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->status, diagnostics::output::ReportStatus::Ok) << engine->engine_name();
    EXPECT_FALSE(plain->metadata.budget_exhaustions.has_value()) << engine->engine_name();
  }
}

// Values refused as too large take nothing from what later values may
// build: after three Fn::Sub values refused at 16 MiB, a queue's literal
// MessageRetentionPeriod still resolves, so neither engine reports it as
// missing (I3013), while a queue that leaves it out is still reported. The
// report stays incomplete and lists the budget.
TEST(ValidateTemplate, RefusedValuesLeaveLaterLiteralsResolved) {
  using template_model::growing_values::Growth;
  const BothEngines both = both_engines();
  ASSERT_TRUE(both.error.empty()) << both.error;

  std::string text = R"({"AWSTemplateFormatVersion": "2010-09-09", "Resources": {)";
  for (int i = 0; i < 3; ++i)
    text += R"("P)" + std::to_string(i) + R"(": {"Type": "AWS::SSM::Parameter", "Properties": {"Type": "String", "Value": )" +
            template_model::growing_values::nested_value(Growth::SubTwice, 24) + "}}, ";
  text += R"("Queue": {"Type": "AWS::SQS::Queue", "DeletionPolicy": "Retain", "UpdateReplacePolicy": "Retain",
      "Properties": {"MessageRetentionPeriod": 345600, "VisibilityTimeout": 60,
                     "Tags": [{"Key": "team", "Value": "payments"}]}},
    "Bare": {"Type": "AWS::SQS::Queue", "DeletionPolicy": "Retain", "UpdateReplacePolicy": "Retain",
      "Properties": {"VisibilityTimeout": 60}}}})";
  for (const auto* engine : both.engines()) {
    const std::string name(engine->engine_name());
    auto report = validation_engine::engine::validate_template(*engine, *both.validator, text,
                                                               validation_engine::engine::ValidationOptions{}, "t.json");
    ASSERT_TRUE(report.ok()) << name << ": " << report.error().display();
    EXPECT_EQ(find(report->findings, "I3013", "Queue"), nullptr) << name;
    EXPECT_NE(find(report->findings, "I3013", "Bare"), nullptr) << name;
    EXPECT_EQ(report->status, diagnostics::output::ReportStatus::AnalysisIncomplete) << name;
    ASSERT_TRUE(report->metadata.budget_exhaustions.has_value()) << name;
    ASSERT_EQ(report->metadata.budget_exhaustions->size(), 1u) << name;
    EXPECT_EQ(report->metadata.budget_exhaustions->front().kind, "resolvedValueBytes") << name;
  }
}

// Values with many scenarios: nested Fn::FindInMap defaults, one condition
// per level, whose key misses the mapping on every branch (each level copies
// its default per branch, so the scenarios grow past what resolution keeps),
// and a topic whose sixteen optional subscriptions combine into 65,536
// scenarios of its Properties (which only the Rego policies enumerate).
// Their scenarios stop at scenarioValueBytes, the report is incomplete and
// names the budget; both engines report the same findings on the nested
// defaults, and the combination's first scenarios still show the topic
// without Tags.
std::string nested_find_in_map(int levels) {
  std::string t = "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::LanguageExtensions\nParameters:\n";
  for (int i = 0; i < levels; ++i) t += "  P" + std::to_string(i) + ":\n    Type: String\n";
  t += "Conditions:\n";
  for (int i = 0; i < levels; ++i) t += "  C" + std::to_string(i) + ": !Equals [!Ref P" + std::to_string(i) + ", 'yes']\n";
  std::string value = "end";
  for (int i = levels - 1; i >= 0; --i) {
    value = "{'Fn::FindInMap': [M, k, {'Fn::If': [C" + std::to_string(i) + ", x, y]}, {DefaultValue: " + value + "}]}";
  }
  return t + "Mappings:\n  M:\n    k:\n      a: v\nResources:\n  Topic:\n    Type: AWS::SNS::Topic\n    Properties:\n"
             "      TopicName: " + value + "\n";
}

std::string optional_subscriptions(int count) {
  std::string t = "AWSTemplateFormatVersion: '2010-09-09'\nParameters:\n";
  for (int i = 0; i < count; ++i) t += "  P" + std::to_string(i) + ":\n    Type: String\n";
  t += "Conditions:\n";
  for (int i = 0; i < count; ++i) t += "  C" + std::to_string(i) + ": !Equals [!Ref P" + std::to_string(i) + ", 'yes']\n";
  t += "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n    Properties:\n      Subscription:\n";
  for (int i = 0; i < count; ++i) {
    t += "        - !If [C" + std::to_string(i) + ", {Endpoint: a" + std::to_string(i) +
         "@example.com, Protocol: email}, !Ref AWS::NoValue]\n";
  }
  return t;
}

TEST(ValidateTemplate, ScenariosPastTheirBoundLeaveAnIncompleteReport) {
  const BothEngines both = both_engines();
  ASSERT_TRUE(both.error.empty()) << both.error;
  // Nested defaults multiply one property's value until it reaches the bound
  // of one value, and both engines report the same on what was built; the
  // subscriptions are many scenarios that no rule needs to enumerate (the
  // topic has no Tags key), so both engines finish.
  struct Case {
    std::string shape;
    std::string text;
    bool past_the_bound;
  } cases[] = {{"nested defaults", nested_find_in_map(24), true},
               {"optional subscriptions", optional_subscriptions(16), false}};
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> findings;
    for (const auto* engine : both.engines()) {
      const std::string name = c.shape + " in " + std::string(engine->engine_name());
      auto report = validation_engine::engine::validate_template(*engine, *both.validator, c.text,
                                                                 validation_engine::engine::ValidationOptions{}, "t.yaml");
      ASSERT_TRUE(report.ok()) << name << ": " << report.error().display();
      EXPECT_NE(find(report->findings, "I9040", "Topic"), nullptr) << name;
      auto& listed = findings.emplace_back();
      for (const auto& f : report->findings) {
        listed.push_back(f.rule_id + " " + f.property_path.value_or("") + " " + f.message);
      }
      if (!c.past_the_bound) {
        EXPECT_EQ(report->status, diagnostics::output::ReportStatus::Ok) << name;
        continue;
      }
      EXPECT_EQ(report->status, diagnostics::output::ReportStatus::AnalysisIncomplete) << name;
      ASSERT_TRUE(report->metadata.budget_exhaustions.has_value()) << name;
      std::vector<std::string> kinds;
      for (const auto& b : *report->metadata.budget_exhaustions) kinds.push_back(b.kind);
      EXPECT_NE(std::find(kinds.begin(), kinds.end(), "resolvedValueBytes"), kinds.end()) << name;
    }
    EXPECT_EQ(findings[0], findings[1]) << c.shape;
  }
}

// Caller rules of each language that run out of their limits leave their
// own findings out and list their budgets; the built-in findings and those of
// the caller rules that finished are all kept, in both engines that run
// caller Rego rules. A caller rule that fails otherwise still ends the run.
TEST(ValidateTemplate, CallerRulesOutOfTheirLimitsKeepTheRestOfTheReport) {
  constexpr std::string_view kTemplate = R"(Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab
  Topic:
    Type: AWS::SNS::Topic
)";
  // 100 x 100 x 100 evaluations of the innermost expression: past the steps of one CEL expression.
  std::string hundred = "[0";
  for (int i = 1; i < 100; ++i) hundred += ", " + std::to_string(i);
  hundred += "]";
  const std::string runaway_cel =
      hundred + ".all(a, " + hundred + ".all(b, " + hundred + ".all(c, a + b + c >= 0)))";
  const std::string cel_rules = R"({"rules": [
    {"rule_id": "CEL_RUNAWAY", "severity": "ERROR", "expression": ")" + runaway_cel + R"(", "message": "m"},
    {"rule_id": "CEL_OK", "severity": "WARN", "expression": "true", "message": "cel finished"}]})";
  const std::string runaway_rego = R"(package runaway
import rego.v1
violation contains x if { some i in numbers.range(1, 1000); some j in numbers.range(1, 1000)
  some k in numbers.range(1, 1000); x := i + j + k; false }
)";
  const std::string finished_rego = R"(package finished
import rego.v1
violation contains make_diag("REGO_OK", "WARN", "", "rego finished") if true
)";
  // A backtracking regex over the long bucket name runs out of its match limits.
  const std::string runaway_guard = "rule guard_runaway { Resources.Bucket.Properties.BucketName == /(?=a)(a|aa)+$/ }";
  const std::string finished_guard = "rule guard_ok { Resources.Topic.Properties exists }";

  auto validator = schema_validator::SchemaValidator::create({});
  ASSERT_TRUE(validator.ok());
  auto plain = make_composite_engine({}, **validator);
  ASSERT_TRUE(plain.ok());
  auto builtin = validation_engine::engine::validate_template(**plain, **validator, kTemplate, {}, "t.yaml");
  ASSERT_TRUE(builtin.ok());
  ASSERT_FALSE(builtin->findings.empty());
  EXPECT_EQ(builtin->status, diagnostics::output::ReportStatus::Ok);
  auto text = [](const diagnostics::diagnostic::Finding& f) { return f.rule_id + " " + f.message; };

  validation_engine::engine::CompositeEngineConfig config;
  config.cel_rules = {{"c.json", cel_rules}};
  config.rego_rules = {{"runaway.rego", runaway_rego}, {"finished.rego", finished_rego}};
  config.guard_rules = {{"runaway.guard", runaway_guard}, {"finished.guard", finished_guard}};
  auto composite = make_composite_engine(config, **validator);
  ASSERT_TRUE(composite.ok()) << composite.error().display();
  auto report = validation_engine::engine::validate_template(**composite, **validator, kTemplate, {}, "t.yaml");
  ASSERT_TRUE(report.ok()) << report.error().display();
  EXPECT_EQ(report->status, diagnostics::output::ReportStatus::AnalysisIncomplete);
  std::vector<std::string> got;
  for (const auto& f : report->findings) got.push_back(text(f));
  for (const auto& f : builtin->findings) {
    EXPECT_NE(std::find(got.begin(), got.end(), text(f)), got.end()) << text(f);
  }
  for (std::string_view id : {"CEL_OK", "REGO_OK", "guard_ok", "W9052"}) {
    EXPECT_EQ(std::count_if(report->findings.begin(), report->findings.end(),
                            [&](const auto& f) { return f.rule_id == id; }),
              1)
        << id;
  }
  for (std::string_view id : {"CEL_RUNAWAY", "guard_runaway"}) {
    EXPECT_EQ(std::count_if(report->findings.begin(), report->findings.end(),
                            [&](const auto& f) { return f.rule_id == id; }),
              0)
        << id;
  }
  EXPECT_EQ(report->findings.size(), builtin->findings.size() + 4);
  ASSERT_TRUE(report->metadata.budget_exhaustions.has_value());
  ASSERT_EQ(report->metadata.budget_exhaustions->size(), 1u);
  const auto& budget = report->metadata.budget_exhaustions->front();
  EXPECT_EQ(budget.kind, "customRuleSteps");
  EXPECT_EQ(budget.limit, 1'000'000u);  // the CEL rule's, the first to run out
  EXPECT_TRUE(budget.analysis_incomplete);

  // The caller Rego rules of a Rego engine with the policy library alike.
  validation_engine::engine::EngineConfig rego_config;
  rego_config.custom_rules = config.rego_rules;
  auto rego = rego_engine::RegoEngine::create(rego_config, **validator);
  ASSERT_TRUE(rego.ok()) << rego.error().display();
  auto rego_report = validation_engine::engine::validate_template(**rego, **validator, kTemplate, {}, "t.yaml");
  ASSERT_TRUE(rego_report.ok()) << rego_report.error().display();
  EXPECT_EQ(rego_report->status, diagnostics::output::ReportStatus::AnalysisIncomplete);
  ASSERT_TRUE(rego_report->metadata.budget_exhaustions.has_value());
  ASSERT_EQ(rego_report->metadata.budget_exhaustions->size(), 1u);
  EXPECT_EQ(rego_report->metadata.budget_exhaustions->front().kind, "customRuleSteps");
  EXPECT_EQ(rego_report->metadata.budget_exhaustions->front().limit, 5'000'000u);
  EXPECT_NE(find_if_id(rego_report->findings, "REGO_OK"), nullptr);

  // A caller rule whose own text is at fault still ends the run, in each language.
  const std::pair<std::string_view, validation_engine::engine::CompositeEngineConfig> faults[] = {
      {"Custom rule 'NAME' failed to evaluate: ",
       {.cel_rules = {{"c.json", R"({"rules": [{"rule_id": "NAME", "severity": "ERROR", "expression": "name == 'x'",
           "message": "m"}]})"}}}},
      {"Custom rule package 'data.conflict.violation' failed to evaluate: ",
       {.rego_rules = {{"conflict.rego",
                        "package conflict\nimport rego.v1\nf(x) := 1 if true\nf(x) := 2 if true\n"
                        "violation contains make_diag(\"X\", \"WARN\", \"\", \"m\") if f(1) == 1\n"}}}},
      {"Guard file 'json.guard' failed to evaluate: json_parse: ",
       {.guard_rules = {{"json.guard", "let j = json_parse(Resources.Bucket.Properties.BucketName)\nrule r { %j exists }"}}}},
  };
  for (const auto& [start, fault_config] : faults) {
    auto faulty = make_composite_engine(fault_config, **validator);
    ASSERT_TRUE(faulty.ok()) << faulty.error().display();
    auto failed = validation_engine::engine::validate_template(**faulty, **validator, kTemplate, {}, "t.yaml");
    ASSERT_FALSE(failed.ok()) << start;
    EXPECT_EQ(failed.error().display().rfind(start, 0), 0u) << failed.error().display();
  }
}

}  // namespace
}  // namespace stackvet::cel_engine
