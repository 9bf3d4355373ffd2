/*
 * Checks the projection from internal findings and reports to the exported records. Single
 * findings are projected at both detail levels and compared member by member or with a complete
 * expected record, then whole reports are checked for copied metadata, order and count. The
 * sources are compared with copies taken beforehand, since projecting from a const reference must
 * leave them as they were. Absent and empty are treated as different outcomes throughout.
 */
#include "diagnostics/src/output.h"

#include <gtest/gtest.h>

#include "diagnostics/src/builder.h"

namespace stackvet::diagnostics::output {
namespace {

using diagnostic::BudgetExhaustionRecord;
using diagnostic::ResourceRef;
using metrics::PhaseMetric;
using rules::EntityType;
using template_model::JsonData;
using template_model::JsonObject;
using template_model::SourceSpan;

// Fills every optional member, so that one lost in the projection shows up as a difference. The
// builder supplies the registry data; the documentation address and context are assigned on the
// built finding.
Finding full_finding() {
  builder::DiagnosticBuilder b("E3012", "wrong type");
  b.entity = Entity{"Bucket", EntityType::Resource, "AWS::S3::Bucket"};
  b.property_path = "Properties.BucketName";
  b.span = SourceSpan{3, 5, 3, 12};
  b.phase = Phase::Schema;
  Finding f = std::move(b)
                  .with_related_resources({RelatedResource{
                      .resource = ResourceRef{.id = "Role", .resource_type = std::nullopt},
                      .location = SourceSpan{9, 1, 9, 4},
                      .message = "referenced here"}})
                  .with_condition_scenario({{"IsProd", true}, {"HasVpc", false}})
                  .build();
  f.documentation_url = "https://example.invalid/E3012";
  JsonObject actual;
  // The keys are added as "z" then "a", so a copy that sorted them would be noticed.
  actual.append("z", 1);
  actual.append("a", JsonData(template_model::JsonArray{"x", 2.5}));
  // The null under "k" is a value in its own right: the key must survive the copy along with it.
  f.context = ViolationContext{.actual_value = JsonData(actual),
                               .expected_constraint = "string",
                               .extra = std::map<std::string, JsonData>{{"k", nullptr}}};
  return f;
}

// Projects the same finding at both levels. Taking the four enrichment members off the detailed
// result must give exactly the standard one, which also guards members added later: one that
// differs between levels without being reset here fails the comparison.
TEST(ProjectDiagnostic, StandardAndDetailedDifferOnlyInEnrichment) {
  Finding f = full_finding();
  Finding before = f;
  // The finding is an lvalue, so the copying overload is chosen and the finding can be projected
  // again on the next line.
  Diagnostic standard = project_diagnostic(f, DetailLevel::Standard);
  Diagnostic detailed = project_diagnostic(f, DetailLevel::Detailed);
  EXPECT_EQ(f, before);  // the finding is only read

  EXPECT_EQ(detailed.documentation_url, f.documentation_url);
  EXPECT_EQ(detailed.rule_description, f.rule_description);
  EXPECT_EQ(detailed.phase, Phase::Schema);
  EXPECT_EQ(detailed.context, f.context);
  // Object keys keep their order through the copy.
  const JsonObject& obj = detailed.context->actual_value->as_object();
  // Stops the test before the two indexed reads below if the object has lost a member.
  ASSERT_EQ(obj.size(), 2u);
  EXPECT_EQ(obj.members()[0].key, "z");
  EXPECT_EQ(obj.members()[1].key, "a");

  EXPECT_EQ(standard.documentation_url, std::nullopt);
  EXPECT_EQ(standard.rule_description, std::nullopt);
  EXPECT_EQ(standard.phase, std::nullopt);
  EXPECT_EQ(standard.context, std::nullopt);

  // Works on a copy, leaving the detailed record as it was projected.
  Diagnostic stripped = detailed;
  stripped.documentation_url.reset();
  stripped.rule_description.reset();
  stripped.phase.reset();
  stripped.context.reset();
  EXPECT_EQ(stripped, standard);

  EXPECT_EQ(standard.rule_id, "E3012");
  EXPECT_EQ(standard.severity, Severity::Error);
  EXPECT_EQ(standard.message, "wrong type");
  // The exported member is called source but is filled from the finding's origin.
  EXPECT_EQ(standard.source, RuleOrigin::Keld);
  EXPECT_EQ(standard.entity, f.entity);
  EXPECT_EQ(standard.property_path, "Properties.BucketName");
  EXPECT_EQ(standard.category, "Schema");
  EXPECT_EQ(standard.related_resources, f.related_resources);
  EXPECT_EQ(standard.condition_scenario, f.condition_scenario);
}

// Each variant changes one aspect of a bare finding, and its expected record makes the same change
// to a bare diagnostic. Whole records are compared, so an unrelated member that gets filled by
// accident fails the case too.
TEST(ProjectDiagnostic, FieldCases) {
  struct Case {
    const char* name;
    Finding finding;
    DetailLevel level;
    Diagnostic expected;
  };
  // Built directly and not through the builder, so category and rule description stay absent. That
  // is why the expected record for the Detailed level can be the same base as for Standard.
  const Finding bare{.rule_id = "F0001", .message = "m", .severity = Severity::Fatal};
  Finding spanned = bare;
  spanned.span = SourceSpan{3, 5, 3, 12};
  Finding unset_span = bare;  // carried as is: the projection does not inspect values
  unset_span.span = SourceSpan::unset();
  Finding empty_lists = bare;
  // emplace() makes the member present with an empty value; the projection must not turn that into
  // an absent one.
  empty_lists.related_resources.emplace();
  empty_lists.condition_scenario.emplace();
  Finding guard = bare;
  guard.rule_id = "guard:x";
  guard.origin = RuleOrigin::Guard;
  Finding no_context = bare;
  // The phase alone is set. At the Detailed level it is carried while the other three enrichment
  // members stay absent, so each is copied independently.
  no_context.phase = Phase::Parse;

  const Diagnostic base{.rule_id = "F0001", .severity = Severity::Fatal, .message = "m"};
  Diagnostic with_span = base;
  with_span.start_line = 3, with_span.start_column = 5, with_span.end_line = 3, with_span.end_column = 12;
  Diagnostic with_unset = base;
  // All four coordinates are expected to be present and to hold the unset marker, which is
  // different from four absent fields.
  with_unset.start_line = with_unset.start_column = with_unset.end_line = with_unset.end_column =
      SourceSpan::kUnset;
  Diagnostic with_empty = base;
  with_empty.related_resources.emplace();
  with_empty.condition_scenario.emplace();
  Diagnostic guard_d = base;
  guard_d.rule_id = "guard:x";
  guard_d.source = RuleOrigin::Guard;
  Diagnostic parse_d = base;
  parse_d.phase = Phase::Parse;

  // Some rows share an input shape but not a level: the enrichment members matter only for the two
  // Detailed rows.
  const Case cases[] = {
      {"no span gives four absent fields", bare, DetailLevel::Detailed, base},
      {"span is flattened", spanned, DetailLevel::Standard, with_span},
      {"span carried whole", unset_span, DetailLevel::Standard, with_unset},
      {"empty list and map stay empty", empty_lists, DetailLevel::Standard, with_empty},
      {"source is the origin", guard, DetailLevel::Standard, guard_d},
      {"detailed without context", no_context, DetailLevel::Detailed, parse_d},
  };
  for (const Case& c : cases) EXPECT_EQ(project_diagnostic(c.finding, c.level), c.expected) << c.name;
}

// Gives the severity counts and the other metadata numbers distinct values, so that two swapped
// members cannot cancel out in a comparison. Phases not named in the performance record keep their
// zero duration, and the budget list stays absent until a test sets it.
FindingReport report_with(std::vector<Finding> findings) {
  FindingReport r{
      .file_path = "template.yaml",
      .status = ReportStatus::AnalysisIncomplete,
      .version = "1.2.3",
      .metadata = {.rules_evaluated = 300,
                   .keld_version = "keld 1",
                   .resource_schema_version = "schemas 2",
                   .resources_scanned = 4,
                   .counts = {.fatal = 1, .errors = 2, .warnings = 3, .informational = 4, .debug = 5},
                   .suppressed = 6,
                   .strict = true,
                   .severity_level = Severity::Warn},
      .performance = {.schema_init = PhaseMetric{1.5}, .validate_total = PhaseMetric{9.25}},
      .findings = std::move(findings),
  };
  return r;
}

// Covers a report without findings, the three states of the budget list (absent, filled, present
// but empty) and the order of several findings.
TEST(ProjectReport, CopiesMetadataAndKeepsOrder) {
  FindingReport empty = report_with({});
  ValidationReport r = project_report(empty, DetailLevel::Detailed);
  EXPECT_EQ(r.file_path, "template.yaml");
  EXPECT_EQ(r.status, ReportStatus::AnalysisIncomplete);
  EXPECT_EQ(r.version, "1.2.3");
  EXPECT_EQ(r.metadata, empty.metadata);
  EXPECT_EQ(r.metadata.budget_exhaustions, std::nullopt);
  EXPECT_EQ(r.performance, empty.performance);
  EXPECT_TRUE(r.diagnostics.empty());

  FindingReport budgets = report_with({});
  budgets.metadata.budget_exhaustions = std::vector<BudgetExhaustionRecord>{
      {"enumExpansion", "too many", 4096, true}, {"requiredPropertyCombinations", "x", 256, false}};
  EXPECT_EQ(project_report(budgets, DetailLevel::Standard).metadata, budgets.metadata);
  FindingReport no_budgets = report_with({});
  // A present but empty list must arrive as such, and not as the absent one checked above.
  no_budgets.metadata.budget_exhaustions.emplace();
  EXPECT_EQ(project_report(no_budgets, DetailLevel::Standard).metadata.budget_exhaustions,
            std::vector<BudgetExhaustionRecord>{});

  Finding a = full_finding();
  Finding b{.rule_id = "W1", .message = "second", .severity = Severity::Warn};
  // The first finding appears twice, so a projection that removed duplicates or sorted by severity
  // would fail on the size or on the positions.
  FindingReport two = report_with({a, b, a});
  FindingReport copy = two;
  ValidationReport projected = project_report(two, DetailLevel::Standard);
  // The report is passed by const reference and copied from, so it stays complete for further use.
  EXPECT_EQ(two, copy);
  ASSERT_EQ(projected.diagnostics.size(), 3u);
  EXPECT_EQ(projected.diagnostics[0], project_diagnostic(a, DetailLevel::Standard));
  EXPECT_EQ(projected.diagnostics[1], project_diagnostic(b, DetailLevel::Standard));
  // Equal findings give equal records whatever their position in the report.
  EXPECT_EQ(projected.diagnostics[2], projected.diagnostics[0]);
}

}  // namespace
}  // namespace stackvet::diagnostics::output
