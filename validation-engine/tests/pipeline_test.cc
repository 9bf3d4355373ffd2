// The validation run end to end with a fake engine: the parse-error report,
// the run's own checks, transform and generated-template rules, every filter
// step, ordering and de-duplication, budgets, counts, logs and timings.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/src/output.h"
#include "support/src/log.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finalize.h"
#include "validation-engine/src/engine/finding_constructors.h"
#include "validation-engine/src/engine/pipeline.h"
#include "validation-engine/src/engine/provenance.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using diagnostics::detail_level::DetailLevel;
using diagnostics::diagnostic::ReportStatus;
using diagnostics::output::project_report;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::BudgetKind;
using template_model::kMaxReportFindings;
using template_model::SourceSpan;
using testing::custom_finding;
using testing::FakeEngine;

// The validator is built on the first call and kept for the whole process, so the tests here share
// one instance, including the threads of ConcurrentRunsShareEngineAndValidator. A failed build
// throws out of the static's initializer, which leaves the static unset, so a later call tries the
// build again.
const schema_validator::SchemaValidator& validator() {
  static const std::shared_ptr<const schema_validator::SchemaValidator> v = [] {
    auto built = schema_validator::SchemaValidator::create({});
    if (!built.ok()) throw std::runtime_error(built.error().display());
    return std::move(built).value();
  }();
  return *v;
}

// A run on this template yields no findings of its own, which QuietRunHasZeroCountsAndNoFilterLog
// checks. Tests that compare exact rule lists or suppressed counts rely on that: what they see
// comes from the fake engine or the options. A change here that triggers a rule would shift those
// numbers.
constexpr const char* kTopic = R"({"Resources": {"Topic": {"Type": "AWS::SNS::Topic"}}})";

// A template with a literal instance type and a state machine whose StartAt
// names no state.
constexpr const char* kChecked = R"({
  "Resources": {
    "Server": {"Type": "AWS::EC2::Instance", "Properties": {"InstanceType": "t3.micro", "ImageId": "ami-12345678"}},
    "Machine": {"Type": "AWS::StepFunctions::StateMachine",
                "Properties": {"RoleArn": "arn:aws:iam::123456789012:role/r",
                               "Definition": {"StartAt": "Nope", "States": {"A": {"Type": "Pass", "End": true}}}}}
  }
})";

// GoogleTest builds a new fixture for each TEST_F, so engine findings and options do not leak from
// one test to the next. Within a test they persist across calls of run, so a second run sees the
// earlier settings unless the test resets them.
class Pipeline : public ::testing::Test {
 protected:
  FakeEngine engine;
  ValidationOptions options;

  void SetUp() override { engine.registry = builtin_rule_registry(); }

  // A run that returns an error is recorded as a failure and replaced by an empty report, so the
  // calling test goes on instead of reading a missing value. Tests that expect an error call
  // validate_template directly.
  FindingReport run(std::string_view text) {
    auto report = validate_template(engine, validator(), text, options, "stack.json");
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().display());
    return report.ok() ? std::move(report).value() : FindingReport{};
  }
};

// The IDs keep the report's order and its repeats, so comparing this list with an expected one
// checks ordering and de-duplication as well as membership.
std::vector<std::string> rule_ids(const FindingReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.findings) out.push_back(f.rule_id);
  return out;
}

bool has_rule(const FindingReport& report, std::string_view rule) {
  return std::any_of(report.findings.begin(), report.findings.end(), [&](const Finding& f) { return f.rule_id == rule; });
}

// Gives the first match in report order, or null. The pointer leads into the report's own
// findings, so it is stale once that report is assigned again; tests that run twice look the
// finding up a second time.
const Finding* find_rule(const FindingReport& report, std::string_view rule) {
  for (const Finding& f : report.findings)
    if (f.rule_id == rule) return &f;
  return nullptr;
}

TEST_F(Pipeline, UnreadableTemplateGivesAnErrorReportWithoutApplyingOptions) {
  options.severity_level = Severity::Fatal;
  options.strict = true;
  // The first argument is the include filter and the second the exclude filter. This one excludes
  // the very rule that the parse error is reported under, so the finding would vanish if the
  // filters were applied to an error report.
  options.filters = rules::filter::RuleFilterSet({}, rules::filter::RuleFilterConfig{.ids = {"F1101"}});
  // The flow sequence opened by the bracket is never closed, so the text cannot be parsed and no
  // model is built.
  FindingReport report = run("Resources:\n  A: [1,\n");
  EXPECT_EQ(report.status, ReportStatus::Error);
  EXPECT_EQ(report.file_path, "stack.json");
  EXPECT_EQ(report.version, "1.12.0");
  EXPECT_EQ(report.metadata.keld_version, keld_version());
  EXPECT_EQ(report.metadata.resource_schema_version, resource_schema_version());
  ASSERT_EQ(report.findings.size(), 1u);
  const Finding& f = report.findings[0];
  EXPECT_EQ(f.rule_id, "F1101");
  EXPECT_EQ(f.severity, Severity::Fatal);
  EXPECT_EQ(f.phase, diagnostics::phase::Phase::Parse);
  ASSERT_TRUE(f.span.has_value());
  // The parser gives a position, not a range, so the span starts and ends at the same point.
  EXPECT_EQ(f.span->start_line, f.span->end_line);
  EXPECT_EQ(f.span->start_column, f.span->end_column);
  // The message alone, without the "line:column: " prefix of the display form.
  EXPECT_FALSE(f.message.starts_with(std::to_string(f.span->start_line) + ":"));
  EXPECT_EQ(report.metadata.counts.fatal, 1u);
  EXPECT_EQ(report.metadata.counts.errors + report.metadata.counts.warnings, 0u);
  EXPECT_EQ(report.metadata.rules_evaluated, 0u);
  EXPECT_EQ(report.metadata.suppressed, 0u);
  // The options are still recorded in the metadata, although they did not change the finding.
  EXPECT_TRUE(report.metadata.strict);
  EXPECT_EQ(report.metadata.severity_level, Severity::Fatal);
  EXPECT_FALSE(report.metadata.budget_exhaustions.has_value());
  // The stages that were not reached report exactly zero, while the total below is still measured.
  EXPECT_EQ(report.performance.model_build.duration_ms, 0.0);
  EXPECT_EQ(report.performance.schema_init.duration_ms, 0.0);
  EXPECT_GT(report.performance.validate_total.duration_ms, 0.0);
  EXPECT_EQ(engine.evaluations, 0);
}

TEST_F(Pipeline, OversizedTemplateHasNoSpan) {
  std::string big = kTopic;
  // Padding with spaces leaves the JSON valid, so the size is the one thing wrong with it. The
  // text is a single byte over the limit, which pins the boundary.
  big.resize(template_model::model::kMaxTemplateBytes + 1, ' ');
  FindingReport report = run(big);
  EXPECT_EQ(report.status, ReportStatus::Error);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].message, "Template exceeds maximum size of 10MB");
  // The refusal concerns the size of the whole text, so there is no line or column to point at.
  EXPECT_FALSE(report.findings[0].span.has_value());
}

TEST_F(Pipeline, QuietRunHasZeroCountsAndNoFilterLog) {
  // The capture has to exist before the run starts, since the checks at the end read the log lines
  // written during it.
  log::ScopedCapture capture;
  FindingReport report = run(kTopic);
  EXPECT_EQ(report.status, ReportStatus::Ok);
  // GoogleTest evaluates the streamed part only when the check fails. The list of findings is then
  // not empty, so taking its front is valid.
  EXPECT_TRUE(report.findings.empty()) << rule_ids(report).front();
  EXPECT_EQ(report.metadata.counts, diagnostics::diagnostic::Summary{});
  EXPECT_EQ(report.metadata.suppressed, 0u);
  EXPECT_FALSE(report.metadata.budget_exhaustions.has_value());
  EXPECT_EQ(report.metadata.resources_scanned, 1u);
  EXPECT_EQ(report.metadata.rules_evaluated, rules::registry::RULE_COUNT);
  // The schema set-up time is the validator's own stored figure, not a measurement of this run, so
  // it must match exactly.
  EXPECT_EQ(report.performance.schema_init, validator().schema_init());
  EXPECT_GT(report.performance.model_build.duration_ms, 0.0);
  // The total spans the model build, so it can never be the smaller of the two.
  EXPECT_GE(report.performance.validate_total.duration_ms, report.performance.model_build.duration_ms);

  auto main_log = capture.records("validation_engine::engine");
  // With nothing removed there is no "Filtered" line, so the opening line stands alone.
  // StrictModeAndSeverityFloor shows the second line.
  ASSERT_EQ(main_log.size(), 1u);
  EXPECT_EQ(main_log[0].message, "Validating: 1 resources, 1 types (engine=fake)");
  EXPECT_TRUE(capture.records("diagnostics::filter").empty());
}

TEST_F(Pipeline, EngineErrorEndsTheRun) {
  engine.error = EngineError::message("Custom rule 'x' failed");
  // This override would normally lead to a W9012 finding. An engine error makes the whole call
  // fail, so no report comes back that could carry it.
  options.pseudo_parameter_overrides.account_id = "12";
  auto report = validate_template(engine, validator(), kTopic, options, "f");
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().display(), "Custom rule 'x' failed");
}

TEST_F(Pipeline, RunOwnChecksRegionNoticeAndOverrides) {
  // The fake engine has been given no findings here, so what this report holds comes from the run
  // itself.
  FindingReport report = run(kChecked);
  const Finding* machine = find_rule(report, "E3601");
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->message, "StartAt 'Nope' does not reference a valid state at StartAt");
  EXPECT_EQ(machine->entity->resource_type, std::optional<std::string>("AWS::StepFunctions::StateMachine"));
  EXPECT_TRUE(has_rule(report, "I9003"));
  EXPECT_FALSE(has_rule(report, "W9012"));

  options.pseudo_parameter_overrides.region = "eu-west-1";
  // The region is well formed, the account ID has 2 digits instead of 12, and the partition is
  // unknown. Both problems end up in one W9012 finding, joined by a semicolon, and the region is
  // not mentioned.
  options.pseudo_parameter_overrides.account_id = "12";
  options.pseudo_parameter_overrides.partition = "gcp";
  report = run(kChecked);
  EXPECT_FALSE(has_rule(report, "I9003"));
  const Finding* overrides = find_rule(report, "W9012");
  ASSERT_NE(overrides, nullptr);
  EXPECT_EQ(overrides->message,
            "Invalid pseudo-parameter override(s): AWS::AccountId override '12' is not a 12-digit AWS account ID; "
            "AWS::Partition override 'gcp' is not a valid partition (expected an 'aws'-family value such as aws, "
            "aws-cn, or aws-us-gov)");
  // The finding is about the options of the run and not about a resource, so it has no entity.
  EXPECT_FALSE(overrides->entity.has_value());
}

TEST_F(Pipeline, DisabledBuiltInRulesKeepOnlyCallerFindings) {
  options.disable_builtin_rules = true;
  options.pseudo_parameter_overrides.account_id = "12";
  // One finding for each origin: custom, guard and built in. Disabling the built-in rules must
  // remove the last and keep the first two, whatever their severity.
  engine.findings = {custom_finding("mine", "custom", Severity::Warn, RuleOrigin::Custom),
                     custom_finding("guarded", "guard", Severity::Error, RuleOrigin::Guard),
                     new_diagnostic_draft("W3010", "built in").build()};
  // The callback gets the model of the current run, which is how a test can record a budget as if
  // a rule had run into it. Its empty result adds nothing to the findings set above.
  engine.compute = [](const template_model::model::SemanticModel& m) {
    m.queries().record_budget_exhaustion(BudgetKind::ResolverDepth);
    return std::vector<Finding>{};
  };
  FindingReport report = run(kChecked);
  // E3601 for the state machine, W9012 for the bad account ID and W9052 for the budget are all
  // missing, so the option also covers what the run itself would report.
  EXPECT_EQ(rule_ids(report), (std::vector<std::string>{"guarded", "mine"}));
  // The engine's W3010 is the one counted. The run's own findings that are absent under this
  // option do not add to the number.
  EXPECT_EQ(report.metadata.suppressed, 1u);
  EXPECT_EQ(report.metadata.rules_evaluated, rules::registry::RULE_COUNT);
  // The budget still decides the status and appears in the metadata, even though its W9052 notice
  // is not in the report.
  EXPECT_EQ(report.status, ReportStatus::AnalysisIncomplete);
  ASSERT_TRUE(report.metadata.budget_exhaustions.has_value());
  EXPECT_EQ(report.metadata.budget_exhaustions->size(), 1u);
  // The field holds a measured time, so the check sets a loose upper bound instead of expecting
  // zero.
  EXPECT_LT(report.performance.schema_validate.duration_ms, 50.0);
}

TEST_F(Pipeline, TransformFailureRemovesEverythingElse) {
  // A transform failure is recognised by rule E0001 together with the start of its message. Once
  // one is present, only such failures remain: the custom finding between them goes, and so do the
  // findings this template otherwise gets, such as E3601.
  engine.findings = {new_diagnostic_draft("E0001", "Error transforming template: loop A").build(),
                     custom_finding("mine", "custom"),
                     new_diagnostic_draft("E0001", "Error transforming template: loop B").build()};
  FindingReport report = run(kChecked);
  ASSERT_EQ(report.findings.size(), 2u);
  EXPECT_EQ(report.findings[0].message, "Error transforming template: loop A");
  EXPECT_EQ(report.findings[1].message, "Error transforming template: loop B");
  // Removed by the transform rule, so not counted as suppressed.
  EXPECT_EQ(report.metadata.suppressed, 0u);

  // The same rule ID with a lower-case first letter does not count as a transform failure, so the
  // comparison respects case and the E3601 finding stays.
  engine.findings = {new_diagnostic_draft("E0001", "error transforming template: lower case").build()};
  report = run(kChecked);
  EXPECT_TRUE(has_rule(report, "E3601"));
}

TEST_F(Pipeline, GeneratedTemplatesDropTwoRules) {
  // The AWS::CDK::Metadata resource marks the template as generated. The topic beside it matches
  // the one in kTopic, so the second run differs by that marker.
  const char* cdk = R"({"Resources": {"CDKMetadata": {"Type": "AWS::CDK::Metadata"},
                                      "Topic": {"Type": "AWS::SNS::Topic"}}})";
  // The third ID starts with W3010 but is longer. It has to survive, which shows that whole IDs
  // are compared and not prefixes.
  engine.findings = {new_diagnostic_draft("I1022", "a").build(), new_diagnostic_draft("W3010", "b").build(),
                     custom_finding("W3010x", "longer id", Severity::Warn)};
  FindingReport report = run(cdk);
  EXPECT_FALSE(has_rule(report, "I1022"));
  EXPECT_FALSE(has_rule(report, "W3010"));
  EXPECT_TRUE(has_rule(report, "W3010x"));

  report = run(kTopic);
  EXPECT_TRUE(has_rule(report, "I1022"));
  EXPECT_TRUE(has_rule(report, "W3010"));
}

TEST_F(Pipeline, StrictModeAndSeverityFloor) {
  engine.findings = {new_diagnostic_draft("W3010", "warned").build(), new_diagnostic_draft("I1022", "info").build()};
  options.severity_level = Severity::Error;
  // Strict mode must act before the severity floor. W3010 starts as a warning, is raised to an
  // error and so passes the Error floor; I1022 is not raised and falls below it, giving one
  // suppressed finding. In the opposite order both would be gone.
  options.strict = true;
  FindingReport report = run(kTopic);
  ASSERT_EQ(rule_ids(report), std::vector<std::string>{"W3010"});
  EXPECT_EQ(report.findings[0].severity, Severity::Error);
  EXPECT_EQ(report.metadata.counts.errors, 1u);
  EXPECT_EQ(report.metadata.suppressed, 1u);

  // Without strict mode the warning stays a warning, so both findings are under the floor and the
  // suppressed count goes from 1 to 2.
  options.strict = false;
  // Created after the first run so that it holds the log lines of the second alone: the opening
  // line, then the filter summary.
  log::ScopedCapture capture;
  report = run(kTopic);
  EXPECT_TRUE(report.findings.empty());
  EXPECT_EQ(report.metadata.suppressed, 2u);
  auto lines = capture.records("validation_engine::engine");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, "Filtered 2 -> 0 diagnostics (2 suppressed)");
}

TEST_F(Pipeline, IncludeAndExcludeFilters) {
  engine.findings = {new_diagnostic_draft("W3010", "a").build(), new_diagnostic_draft("E3012", "b").build(),
                     custom_finding("mine", "c", Severity::Warn)};
  // Index 1 is the E3012 finding. It gets a logical ID but no resource type, so the exclusion by
  // type below can match only if the type is looked up in the template.
  engine.findings[1].entity = diagnostics::diagnostic::Entity{.logical_id = "Topic"};
  // Three findings go in. "mine" is not on the include list, E3012 is included but then excluded
  // because Topic is an SNS topic, and W3010 has no entity for the type exclusion to match. One is
  // left, so two are suppressed.
  options.filters = rules::filter::RuleFilterSet(
      rules::filter::RuleFilterConfig{.ids = {"W3010", "E3012"}},
      rules::filter::RuleFilterConfig{.resource_types = {{std::nullopt, "AWS::SNS::Topic"}}});
  log::ScopedCapture capture;
  FindingReport report = run(kTopic);
  EXPECT_EQ(rule_ids(report), std::vector<std::string>{"W3010"});
  EXPECT_EQ(report.metadata.suppressed, 2u);
  auto filter_log = capture.records("diagnostics::filter");
  ASSERT_EQ(filter_log.size(), 1u);
  EXPECT_EQ(filter_log[0].message, "Filters removed 2 diagnostics (3 -> 1)");

  // Rules of excluded categories are not counted as evaluated.
  options.filters = rules::filter::RuleFilterSet({}, rules::filter::RuleFilterConfig{.categories = {"Schema"}});
  report = run(kTopic);
  std::uint32_t schema_rules = 0;
  // Each comparison adds 0 or 1. A rule without a category compares unequal to "Schema" and is not
  // counted.
  for (const auto& [id, e] : engine.registry) schema_rules += e.category == std::optional<std::string>("Schema");
  // Without this guard a registry that lacks the category would make the next check pass without
  // testing anything.
  ASSERT_GT(schema_rules, 0u);
  EXPECT_EQ(report.metadata.rules_evaluated, rules::registry::RULE_COUNT - schema_rules);
}

TEST_F(Pipeline, FilterPatternThatDoesNotCompileIsRefusedBeforeAnyWork) {
  // Each case puts the bad pattern on one side. The second case also has a usable ID list and a
  // good first pattern, so the message has to name the right filter and the right pattern.
  struct Case {
    rules::filter::RuleFilterConfig include;
    rules::filter::RuleFilterConfig exclude;
    std::string error;
  };
  const Case cases[] = {
      {{.id_patterns = {"(["}}, {},
       "Invalid ValidateConfig: the include filter's id pattern '([' does not compile: missing ]: ["},
      {{.ids = {"W3010"}}, {.id_patterns = {"E.*", "[z-a]"}},
       "Invalid ValidateConfig: the exclude filter's id pattern '[z-a]' does not compile: invalid character "
       "class range: z-a"},
  };
  engine.findings = {new_diagnostic_draft("W3010", "a").build()};
  for (const Case& c : cases) {
    options.filters = rules::filter::RuleFilterSet(c.include, c.exclude);
    // The second text cannot be parsed and would otherwise give an Error report, as in the first
    // test of this fixture. Getting the filter's error for both texts shows that filters are
    // checked before parsing.
    for (const char* text : {kTopic, "Resources:\n  A: [1,\n"}) {
      auto report = validate_template(engine, validator(), text, options, "f");
      ASSERT_FALSE(report.ok()) << c.error;
      EXPECT_EQ(report.error().display(), c.error);
    }
  }
  EXPECT_EQ(engine.evaluations, 0);
}

TEST_F(Pipeline, OrderAndDuplicates) {
  // Places a finding on columns 1 to 5 of one line. It takes the finding by value, so each entry
  // below is a separate object.
  auto at = [](Finding f, std::uint32_t line, std::optional<std::string> fix = std::nullopt) {
    f.span = SourceSpan{line, 1, line, 5};
    f.suggested_fix = std::move(fix);
    return f;
  };
  engine.findings = {
      at(new_diagnostic_draft("W3010", "w").build(), 2),
      at(new_diagnostic_draft("E3012", "dup").build(), 3, "first fix"),
      at(new_diagnostic_draft("E1002", "e").build(), 9),
      at(new_diagnostic_draft("E3012", "dup").build(), 3, "second fix"),
      at(new_diagnostic_draft("E3012", "dup").build(), 1),
      at(custom_finding("Ezz", "custom", Severity::Error), 1),
  };
  FindingReport report = run(kTopic);
  EXPECT_EQ(rule_ids(report), (std::vector<std::string>{"E1002", "E3012", "E3012", "Ezz", "W3010"}));
  EXPECT_EQ(report.findings[1].span->start_line, 1u);
  // Of a duplicate pair the one the engine listed first survives, so sorting must not swap equal
  // findings before the second is dropped.
  EXPECT_EQ(report.findings[2].suggested_fix, std::optional<std::string>("first fix"));
  EXPECT_EQ(report.metadata.suppressed, 1u);
  // Six findings went in and one duplicate came out. That leaves E1002, two E3012 and Ezz as
  // errors and W3010 as the warning, so counts are taken after de-duplication.
  EXPECT_EQ(report.metadata.counts.errors, 4u);
  EXPECT_EQ(report.metadata.counts.warnings, 1u);
}

TEST_F(Pipeline, BudgetsAndTheirFinding) {
  engine.compute = [](const template_model::model::SemanticModel& m) {
    // Running out of this budget loses detail but not findings, so the status stays Ok. The
    // scenario budget in the second half marks the analysis as incomplete. Both lead to a W9052
    // notice, with different wording for the two situations.
    m.queries().record_budget_exhaustion(BudgetKind::RequiredPropertyCombinations);
    return std::vector<Finding>{};
  };
  FindingReport report = run(kTopic);
  EXPECT_EQ(report.status, ReportStatus::Ok);
  ASSERT_TRUE(report.metadata.budget_exhaustions.has_value());
  ASSERT_EQ(report.metadata.budget_exhaustions->size(), 1u);
  EXPECT_FALSE(report.metadata.budget_exhaustions->at(0).analysis_incomplete);
  const Finding* notice = find_rule(report, "W9052");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->message,
            "Deterministic validation budgets were exhausted; analysis completed but some detail was omitted");
  ASSERT_TRUE(notice->context && notice->context->extra);
  EXPECT_EQ(notice->context->extra->at("budgetExhaustions").as_array().size(), 1u);
  EXPECT_EQ(notice->phase, diagnostics::phase::Phase::Lint);

  engine.compute = [](const template_model::model::SemanticModel& m) {
    m.queries().record_budget_exhaustion(BudgetKind::ScenarioCombinationsTotal);
    return std::vector<Finding>{};
  };
  // At the Standard level the run itself strips the context and the phase, so the list of budgets
  // is no longer attached to the notice.
  options.detail_level = DetailLevel::Standard;
  report = run(kTopic);
  EXPECT_EQ(report.status, ReportStatus::AnalysisIncomplete);
  notice = find_rule(report, "W9052");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->context.has_value());
  EXPECT_FALSE(notice->phase.has_value());
}

// `count` topics, each with one property its schema does not have: one
// finding per topic, in template order.
std::string topics_with_a_bad_property(std::size_t count) {
  // Each topic gets a line of its own, so topic i has the same position whatever the count is. The
  // bound test depends on this when it compares the findings of a shorter and a longer template.
  std::string text = "{\"Resources\": {\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += "\"T" + std::to_string(i) + "\": {\"Type\": \"AWS::SNS::Topic\", \"Properties\": {\"Bad\": 1}}";
    // The last entry takes no comma, since JSON does not allow a trailing one. With a count of 2,
    // T0 ends in a comma and T1 does not.
    text += i + 1 < count ? ",\n" : "\n";
  }
  return text + "}}";
}

TEST_F(Pipeline, ReportHoldsAtMostItsBoundOfFindings) {
  // At the bound the report is whole: no budget, no notice.
  const FindingReport whole = run(topics_with_a_bad_property(kMaxReportFindings));
  EXPECT_EQ(whole.status, ReportStatus::Ok);
  EXPECT_EQ(whole.findings.size(), kMaxReportFindings);
  EXPECT_FALSE(whole.metadata.budget_exhaustions.has_value());
  EXPECT_FALSE(has_rule(whole, "W9052"));

  // Past it the first findings in report order stay, those the whole report
  // above holds, and the notice (not counted) names the budget.
  FindingReport cut = run(topics_with_a_bad_property(kMaxReportFindings + 20));
  EXPECT_EQ(cut.status, ReportStatus::AnalysisIncomplete);
  ASSERT_TRUE(cut.metadata.budget_exhaustions.has_value());
  ASSERT_EQ(cut.metadata.budget_exhaustions->size(), 1u);
  const auto& record = cut.metadata.budget_exhaustions->front();
  EXPECT_EQ(record.kind, "reportFindings");
  EXPECT_EQ(record.limit, kMaxReportFindings);
  EXPECT_TRUE(record.analysis_incomplete);
  EXPECT_EQ(record.description, budget_kind_description(BudgetKind::ReportFindings));
  // The notice is added on top of the bound instead of replacing a finding, hence one more than
  // the limit.
  ASSERT_EQ(cut.findings.size(), kMaxReportFindings + 1);
  const auto notice = std::find_if(cut.findings.begin(), cut.findings.end(),
                                   [](const Finding& f) { return f.rule_id == "W9052"; });
  ASSERT_NE(notice, cut.findings.end());
  EXPECT_EQ(notice->message,
            "Deterministic validation budgets were exhausted; analysis may be incomplete and some findings may be "
            "omitted");
  ASSERT_TRUE(notice->context && notice->context->extra);
  const auto& listed = notice->context->extra->at("budgetExhaustions").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].as_object().find("kind")->as_string(), "reportFindings");
  EXPECT_EQ(notice->phase, diagnostics::phase::Phase::Lint);
  EXPECT_TRUE(notice->rule_description.has_value());
  // The notice sits at its sorted place among the findings, so it has to be searched for by rule
  // ID and not taken from the end.
  EXPECT_TRUE(std::is_sorted(cut.findings.begin(), cut.findings.end(), diagnostic_order));
  // The one warning is the notice, which means the findings about the topics have another
  // severity.
  EXPECT_EQ(cut.metadata.counts.warnings, 1u);
  EXPECT_EQ(cut.metadata.counts.fatal + cut.metadata.counts.errors + cut.metadata.counts.warnings +
                cut.metadata.counts.informational + cut.metadata.counts.debug,
            kMaxReportFindings + 1);
  // The 20 findings cut off at the bound are not reported as suppressed; the budget record
  // accounts for them instead.
  EXPECT_EQ(cut.metadata.suppressed, 0u);
  // With the notice gone, the remaining findings must equal those of the shorter template one by
  // one, spans included. The erase also ends the use of the iterator, so the checks on the notice
  // come before it.
  cut.findings.erase(notice);
  EXPECT_EQ(cut.findings, whole.findings);

  // With a severity floor above the notice, and with another budget listed
  // before the run is cut: the notice follows the options and lists both.
  // What the options remove and the duplicates count as suppressed, on
  // either side of the bound.
  options.severity_level = Severity::Error;
  engine.findings = {new_diagnostic_draft("W3010", "below the floor").build(),
                     new_diagnostic_draft("W3010", "below the floor too").build(), custom_finding("Ezz", "twice"),
                     custom_finding("Ezz", "twice")};
  // There are 20 topic findings too many plus one surviving Ezz, so the cut still happens and
  // leaves exactly the bound. The notice is a warning and falls below the Error floor, yet the
  // status still shows that the analysis is incomplete.
  const FindingReport floored = run(topics_with_a_bad_property(kMaxReportFindings + 20));
  EXPECT_EQ(floored.findings.size(), kMaxReportFindings);
  EXPECT_FALSE(has_rule(floored, "W9052"));
  EXPECT_EQ(floored.status, ReportStatus::AnalysisIncomplete);
  EXPECT_EQ(floored.metadata.suppressed, 3u);  // two warnings and a duplicate
  // Ten topics stay far below the bound and give the same 3, so the suppressed count does not
  // depend on whether the report was cut.
  EXPECT_EQ(run(topics_with_a_bad_property(10)).metadata.suppressed, 3u);
  // The fixture still holds the earlier findings and the Error floor. Both are reset here, or the
  // notice would be filtered out again.
  engine.findings.clear();
  options.severity_level = Severity::Info;
  engine.compute = [](const template_model::model::SemanticModel& m) {
    m.queries().record_budget_exhaustion(BudgetKind::RequiredPropertyCombinations);
    return std::vector<Finding>{};
  };
  const FindingReport both = run(topics_with_a_bad_property(kMaxReportFindings + 20));
  std::vector<std::string> kinds;
  for (const auto& r : *both.metadata.budget_exhaustions) kinds.push_back(r.kind);
  // Budgets are listed in the order they were hit: the engine's during evaluation, then the
  // report's own when the findings are cut.
  EXPECT_EQ(kinds, (std::vector<std::string>{"requiredPropertyCombinations", "reportFindings"}));
  EXPECT_EQ(std::count_if(both.findings.begin(), both.findings.end(),
                          [](const Finding& f) { return f.rule_id == "W9052"; }),
            1);
  EXPECT_EQ(find_rule(both, "W9052")->context->extra->at("budgetExhaustions").as_array().size(), 2u);
  EXPECT_EQ(both.findings.size(), kMaxReportFindings + 1);
}

TEST_F(Pipeline, DetailedAndStandardProjection) {
  // The engine supplies the descriptions of rules outside the built-in registry. The custom
  // finding below carries the same ID and must pick up this text.
  engine.external = {{"mine", testing::entry("my description")}};
  engine.compute = [](const template_model::model::SemanticModel& m) {
    std::vector<Finding> out;
    out.push_back(make_resource_diagnostic("E3012", "bad", m, "Topic", "Properties.TopicName"));
    // The description is cleared so that the later check proves the run fills it in again for a
    // built-in rule.
    out.back().rule_description.reset();
    Finding custom = custom_finding("mine", "custom");
    // Only the logical ID is given. The resource type and the span checked further down have to be
    // added by the run from the template.
    custom.entity = diagnostics::diagnostic::Entity{.logical_id = "Topic"};
    out.push_back(std::move(custom));
    return out;
  };
  const char* text = R"({"Resources": {"Topic": {"Type": "AWS::SNS::Topic", "Properties": {"TopicName": "t"}}}})";
  FindingReport report = run(text);
  const Finding* e3012 = find_rule(report, "E3012");
  const Finding* mine = find_rule(report, "mine");
  ASSERT_TRUE(e3012 && mine);
  EXPECT_EQ(e3012->phase, diagnostics::phase::Phase::Lint);
  EXPECT_TRUE(e3012->rule_description.has_value());
  ASSERT_TRUE(e3012->context && e3012->context->actual_value);
  // The value is read from the template at the finding's property path, Properties.TopicName,
  // which holds "t".
  EXPECT_EQ(*e3012->context->actual_value, template_model::JsonData("t"));
  EXPECT_EQ(mine->rule_description, std::optional<std::string>("my description"));
  EXPECT_EQ(mine->entity->resource_type, std::optional<std::string>("AWS::SNS::Topic"));
  ASSERT_TRUE(mine->span.has_value());

  // Both projections are made from the same detailed report. The lower level drops fields from
  // each diagnostic but keeps the number of diagnostics.
  auto detailed = project_report(report, DetailLevel::Detailed);
  auto standard = project_report(report, DetailLevel::Standard);
  ASSERT_EQ(detailed.diagnostics.size(), standard.diagnostics.size());
  for (const auto& d : standard.diagnostics) {
    EXPECT_FALSE(d.phase || d.context || d.rule_description || d.documentation_url) << d.rule_id;
  }

  options.detail_level = DetailLevel::Standard;
  // Assigning the report destroys the findings that both pointers lead to, so E3012 is looked up
  // again before it is used.
  report = run(text);
  e3012 = find_rule(report, "E3012");
  ASSERT_NE(e3012, nullptr);
  EXPECT_FALSE(e3012->phase.has_value());
  EXPECT_FALSE(e3012->context.has_value());
  EXPECT_FALSE(e3012->rule_description.has_value());
}

TEST_F(Pipeline, ModelFindingsJoinTheReport) {
  // A lower-case "type" key is reported by the model build.
  FindingReport report = run(R"({"Resources": {"Topic": {"type": "AWS::SNS::Topic"}}})");
  // Two findings share one rule ID, one for the missing Type and one for the misspelt key. They
  // differ in message, so de-duplication keeps both.
  ASSERT_EQ(rule_ids(report), (std::vector<std::string>{"E3001", "E3001"}));
  for (const Finding& f : report.findings) {
    ASSERT_TRUE(f.entity.has_value());
    EXPECT_EQ(f.entity->logical_id, "Topic");
    EXPECT_TRUE(f.span.has_value());
  }
  // The resource entry comes before its misspelt key.
  EXPECT_EQ(report.findings[0].message, "Resource 'Topic' is missing required property 'Type'");
}

TEST_F(Pipeline, ConcurrentRunsShareEngineAndValidator) {
  engine.compute = [](const template_model::model::SemanticModel& m) {
    return std::vector<Finding>{make_resource_diagnostic("E3012", "x", m, "Machine", "Properties.Definition")};
  };
  // The four slots exist before any thread starts, and each thread writes to its own. The vector
  // must not grow while they run, because that would move the slots.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // The loop variable is a reference to a slot, so capturing it by reference binds to the slot
    // itself and stays valid after the iteration ends.
    threads.emplace_back([&] {
      auto report = validate_template(engine, validator(), kChecked, options, "f");
      // A run that fails leaves its slot empty. If some fail, the comparison with slot 0 catches
      // it; if all fail, the last check does.
      if (report.ok()) r = rule_ids(report.value());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_FALSE(results[0].empty());
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
