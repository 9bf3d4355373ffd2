// Schema finding construction and the pending budget set.
#include <gtest/gtest.h>

#include "schema-validator/src/validate/findings.h"
#include "schema-validator/tests/validate/validate_test_util.h"

namespace stackvet::schema_validator::validate::testing {
namespace {

constexpr std::string_view kTemplate = R"(Resources:
  Bucket:
    Type: AWS::S3::Bucket
    Properties:
      BucketName: b
)";

TEST(SchemaFinding, EntityPathSpanFixAndScenario) {
  static const store::SchemaStore store = catalog();
  Harness h(store, kTemplate);
  const auto& cx = h.cx();

  Finding located = schema_finding("F3012", "m", cx, "Bucket", "Properties.BucketName", std::nullopt, std::nullopt);
  ASSERT_TRUE(located.entity);
  EXPECT_EQ(located.entity->logical_id, "Bucket");
  EXPECT_EQ(located.entity->resource_type, std::optional<std::string>("AWS::S3::Bucket"));
  EXPECT_EQ(located.property_path, std::optional<std::string>("Properties.BucketName"));
  ASSERT_TRUE(located.span);
  EXPECT_EQ(located.span->start_line, 5u);
  EXPECT_EQ(located.phase, diagnostics::phase::Phase::Schema);
  EXPECT_FALSE(located.suggested_fix);
  EXPECT_FALSE(located.condition_scenario);
  EXPECT_EQ(located.severity, rules::severity::Severity::Fatal);

  // An empty path: no property path, the resource's own span; an empty fix stays present.
  Finding whole = schema_finding("I9001", "m", cx, "Bucket", "", std::string(), ConditionScenario{{"C", true}});
  EXPECT_FALSE(whole.property_path);
  ASSERT_TRUE(whole.span);
  EXPECT_EQ(whole.span->start_line, 2u);
  EXPECT_EQ(whole.suggested_fix, std::optional<std::string>(""));
  ASSERT_TRUE(whole.condition_scenario);
  EXPECT_EQ(whole.condition_scenario->at("C"), true);
  EXPECT_EQ(whole.phase, diagnostics::phase::Phase::Schema);

  // A logical id the model lacks: an entity without type.
  Finding stray = schema_finding("F3003", "m", cx, "Nope", "Properties", std::nullopt, ConditionScenario{});
  ASSERT_TRUE(stray.entity);
  EXPECT_FALSE(stray.entity->resource_type);
  EXPECT_FALSE(stray.condition_scenario);

  // No logical id: no entity; the span of the rule's section, none for a rule without one.
  Finding sectionless = schema_finding("F3003", "m", cx, "", "", std::nullopt, std::nullopt);
  EXPECT_FALSE(sectionless.entity);
  EXPECT_FALSE(sectionless.span);
  Finding in_section = schema_finding("E0001", "m", cx, "", "", std::nullopt, std::nullopt);
  ASSERT_TRUE(in_section.span);
  EXPECT_EQ(in_section.span->start_line, 1u);

  EXPECT_THROW(schema_finding("X9999", "m", cx, "", "", std::nullopt, std::nullopt), std::exception);
}

TEST(SchemaFinding, PendingBudgetsDrainOnce) {
  static const store::SchemaStore store = catalog();
  Harness h(store, kTemplate);
  clear_pending_budgets();
  note_match_depth_exhausted();
  note_match_depth_exhausted();
  flush_pending_budgets(h.cx());
  EXPECT_EQ(budget_names(*h.model()), std::vector<std::string>{"schemaMatchDepth"});
  // The set is empty afterwards.
  Harness other(store, kTemplate);
  flush_pending_budgets(other.cx());
  EXPECT_TRUE(budget_names(*other.model()).empty());
}

TEST(SchemaFinding, MatchAllowanceRunsOut) {
  clear_pending_budgets();
  reset_match_allowance();
  std::uint64_t taken = 0;
  while (take_match_step()) ++taken;
  EXPECT_EQ(taken, kMatchStepsPerResource);
  reset_match_allowance();
  EXPECT_TRUE(take_match_step());
  clear_pending_budgets();
}

}  // namespace
}  // namespace stackvet::schema_validator::validate::testing
