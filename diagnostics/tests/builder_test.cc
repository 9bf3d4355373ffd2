/*
 * Checks how findings come into being and what is derived from them. A DiagnosticBuilder takes a
 * rule id and message, optional members are set on it, and build() adds severity, category, origin
 * and description from the rule registry. Findings converted from model diagnostics get the same
 * registry data, while their span, entity and phase are translated from the model's form. The
 * remaining tests cover the resource identifier of a finding, the section span looked up for a
 * rule, and phase timing.
 */
#include "diagnostics/src/builder.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace stackvet::diagnostics::builder {
namespace {

using rules::EntityType;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::diagnostic::ModelDiagnostic;
using template_model::diagnostic::ModelPhase;

// Shortens the table below, where a span with some coordinates unset must be told apart from one
// with all four unset.
constexpr std::uint32_t U = SourceSpan::kUnset;

TEST(DiagnosticBuilder, FillsRegistryData) {
  DiagnosticBuilder b("W3010", "hardcoded zone");
  b.entity = Entity{"Subnet", EntityType::Resource, "AWS::EC2::Subnet"};
  b.property_path = "Properties.AvailabilityZone";
  b.suggested_fix = "use Fn::GetAZs";
  b.span = SourceSpan{3, 5, 3, 12};
  b.phase = Phase::Lint;
  // The chain starts from an rvalue, so the builder is used up here and b must not be read
  // afterwards.
  Finding f = std::move(b)
                  .with_related_resources({RelatedResource{.message = "first"}})
                  .with_related_resources({})
                  .with_condition_scenario({{"IsProd", true}})
                  .build();
  EXPECT_EQ(f.rule_id, "W3010");
  EXPECT_EQ(f.message, "hardcoded zone");
  EXPECT_EQ(f.severity, Severity::Warn);
  EXPECT_EQ(f.category, "Best Practice");
  EXPECT_EQ(f.origin, RuleOrigin::Keld);
  // Compared with the registry entry itself, so that rewording the description does not break the
  // test.
  EXPECT_EQ(f.rule_description, std::string(rules::registry::lookup_rule("W3010")->description));
  // Nothing was set for these two members, and build() leaves them absent instead of inventing a
  // value.
  EXPECT_EQ(f.documentation_url, std::nullopt);
  EXPECT_EQ(f.context, std::nullopt);
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(f.entity, (Entity{"Subnet", EntityType::Resource, "AWS::EC2::Subnet"}));
  EXPECT_EQ(f.property_path, "Properties.AvailabilityZone");
  EXPECT_EQ(f.suggested_fix, "use Fn::GetAZs");
  EXPECT_EQ(f.span, (SourceSpan{3, 5, 3, 12}));
  EXPECT_EQ(f.phase, Phase::Lint);
  // An empty list is still a present one, so presence is asserted before the list is dereferenced.
  ASSERT_TRUE(f.related_resources.has_value());
  EXPECT_TRUE(f.related_resources->empty());  // the later list replaces the earlier
  EXPECT_EQ(f.condition_scenario, (ConditionScenario{{"IsProd", true}}));
}

// Rule ids are matched by case: "E3012" builds in the tests below, while "e3012" is not found. The
// failure is a logic_error, since an unregistered id is a mistake in the program and not in the
// template.
TEST(DiagnosticBuilder, UnknownRuleIsInternalFault) {
  try {
    (void)DiagnosticBuilder("e3012", "m").build();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Rule 'e3012' not found in RULE_REGISTRY");
  }
  // An id with the guard prefix has no registry entry either, so such a finding cannot come out of
  // build().
  EXPECT_THROW((void)DiagnosticBuilder("guard:x", "m").build(), std::logic_error);
}

// Fixes the rule id and message, so that each case below shares the same registry data and differs
// only in identifier, path, span and phase.
ModelDiagnostic model(std::optional<std::string> logical_id, std::optional<std::string> path,
                      SourceSpan span, ModelPhase phase = ModelPhase::Parse) {
  return ModelDiagnostic{.rule_id = "E3012",
                         .message = "bad",
                         .logical_id = std::move(logical_id),
                         .path = std::move(path),
                         .span = span,
                         .phase = phase};
}

// Each row gives a model diagnostic and the four members that depend on it. A span is dropped only
// when it is wholly unset: {0, 0, 0, 0} and {U, U, U, 7} both survive. Empty strings for the
// identifier and path count as absent, and an entity made from an identifier is a resource without
// a type, because the model diagnostic built here carries none.
TEST(FindingFromModelDiagnostic, Cases) {
  struct Case {
    const char* name;
    ModelDiagnostic in;
    std::optional<SourceSpan> span;
    std::optional<Entity> entity;
    std::optional<std::string> path;
    std::optional<Phase> phase;
  } cases[] = {
      {"zero span kept", model(std::nullopt, std::nullopt, {0, 0, 0, 0}), SourceSpan{0, 0, 0, 0},
       std::nullopt, std::nullopt, Phase::Parse},
      {"unset span dropped", model(std::nullopt, std::nullopt, SourceSpan::unset()), std::nullopt,
       std::nullopt, std::nullopt, Phase::Parse},
      {"partly unset span kept", model(std::nullopt, std::nullopt, {U, U, U, 7}),
       SourceSpan{U, U, U, 7}, std::nullopt, std::nullopt, Phase::Parse},
      {"empty logical id dropped", model("", "", SourceSpan::unset()), std::nullopt, std::nullopt,
       std::nullopt, Phase::Parse},
      {"logical id becomes resource entity",
       model("MyQueue", "Properties.QueueName", {1, 2, 3, 4}, ModelPhase::Lint), SourceSpan{1, 2, 3, 4},
       Entity{"MyQueue", EntityType::Resource, std::nullopt}, "Properties.QueueName", Phase::Lint},
      {"unset phase gives none", model(std::nullopt, "Parameters/Env/Default", SourceSpan::unset(),
                                       ModelPhase::Unset),
       std::nullopt, std::nullopt, "Parameters/Env/Default", std::nullopt},
  };
  for (const Case& c : cases) {
    Finding f = finding_from_model_diagnostic(c.in);
    EXPECT_EQ(f.rule_id, "E3012") << c.name;
    EXPECT_EQ(f.message, "bad") << c.name;
    EXPECT_EQ(f.severity, Severity::Error) << c.name;
    EXPECT_EQ(f.category, "Schema") << c.name;
    EXPECT_EQ(f.span, c.span) << c.name;
    EXPECT_EQ(f.entity, c.entity) << c.name;
    EXPECT_EQ(f.property_path, c.path) << c.name;
    EXPECT_EQ(f.phase, c.phase) << c.name;
    EXPECT_EQ(f.related_resources, std::nullopt) << c.name;
    EXPECT_EQ(f.condition_scenario, std::nullopt) << c.name;
  }
  // The resource entity made by the conversion is also what resource_logical_id() reads.
  EXPECT_EQ(finding_from_model_diagnostic(model("MyQueue", std::nullopt, SourceSpan::unset()))
                .resource_logical_id(),
            "MyQueue");
}

// Without an entity, or with one that is a parameter, there is no resource identifier. The result
// is a view, so the finding has to outlive it.
TEST(Finding, ResourceLogicalIdOnlyForResources) {
  Finding f{.rule_id = "W2001", .message = "m"};
  EXPECT_EQ(f.resource_logical_id(), std::nullopt);
  f.entity = Entity{"Env", EntityType::Parameter};
  EXPECT_EQ(f.resource_logical_id(), std::nullopt);
  f.entity = Entity{"Bucket", EntityType::Resource, "AWS::S3::Bucket"};
  EXPECT_EQ(f.resource_logical_id(), "Bucket");
}

// The lookup records each section name it is asked for, which shows both the section chosen and
// whether a lookup took place. F0003 asks for "Parameters" and returns its span; E3012 asks for
// nothing; W8602 asks for "Rules", gets no span and falls back to an unset one.
TEST(SectionSpanForRule, AsksForTheSection) {
  std::vector<std::string> asked;
  auto lookup = [&](std::string_view section) -> std::optional<SourceSpan> {
    asked.emplace_back(section);
    if (section == "Parameters") return SourceSpan{2, 1, 2, 11};
    return std::nullopt;
  };
  EXPECT_EQ(section_span_for_rule("F0003", lookup), (SourceSpan{2, 1, 2, 11}));
  EXPECT_EQ(asked, (std::vector<std::string>{"Parameters"}));
  asked.clear();
  EXPECT_TRUE(section_span_for_rule("E3012", lookup).is_unset());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(section_span_for_rule("W8602", lookup).is_unset());
  EXPECT_EQ(asked, (std::vector<std::string>{"Rules"}));
}

TEST(PhaseMetric, Since) {
  using namespace std::chrono;
  auto start = steady_clock::now();
  EXPECT_DOUBLE_EQ(PhaseMetric::between(start, start + milliseconds(1500)).duration_ms, 1500.0);
  // Two seconds and one nanosecond: the last digit is lost if the remainder is dropped.
  EXPECT_DOUBLE_EQ(PhaseMetric::between(start, start + nanoseconds(2000000001)).duration_ms,
                   2000.000001);
  // A start later than "now" gives zero, not a negative duration.
  EXPECT_EQ(PhaseMetric::between(start + seconds(1), start).duration_ms, 0.0);
  // The start is set 1500 ms in the past, so no sleep is needed. The monotonic clock cannot run
  // backwards, which makes the lower bound exact; the upper one leaves a minute for a slow
  // machine.
  double ms = PhaseMetric::since(steady_clock::now() - milliseconds(1500)).duration_ms;
  EXPECT_GE(ms, 1500.0);
  EXPECT_LT(ms, 1500.0 + 60000.0);
}

}  // namespace
}  // namespace stackvet::diagnostics::builder
