// Finalisation: locations, entities, Detailed enrichment, budget records and
// their finding, report order and duplicates.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/src/bounds.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finalize.h"
#include "validation-engine/src/engine/finding_constructors.h"
#include "validation-engine/tests/fake_engine.h"

namespace stackvet::validation_engine::engine {
namespace {

using diagnostics::diagnostic::Entity;
using rules::EntityType;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::BudgetKind;
using template_model::JsonData;
using template_model::SourceSpan;
using testing::custom_finding;
using testing::entry;

constexpr const char* kTemplate =
    "Parameters:\n"                       // 1
    "  Env:\n"                            // 2
    "    Type: String\n"                  // 3
    "    Default: dev\n"                  // 4
    "Resources:\n"                        // 5
    "  MyQueue:\n"                        // 6
    "    Type: AWS::SQS::Queue\n"         // 7
    "    Properties:\n"                   // 8
    "      QueueName: q\n";               // 9

// Path and entity are set after build(), so nothing derives one from the other or looks up a span:
// a test sees exactly the fields it passed in. The id has to be one that build() accepts, since it
// throws for an id such as X0000.
Finding finding(std::string rule_id, std::optional<std::string> path = std::nullopt,
                std::optional<Entity> entity = std::nullopt) {
  Finding f = new_diagnostic_draft(rule_id, "m").build();
  f.property_path = std::move(path);
  f.entity = std::move(entity);
  return f;
}

// Leaves resource_type unset, so a type seen later in a test must have been filled in by the code
// under test.
Entity resource(std::string id) { return Entity{.logical_id = std::move(id), .entity_type = EntityType::Resource}; }

class Finalize : public ::testing::Test {
 protected:
  // gtest creates a new fixture object for each test, so each one starts with a model that has no
  // budget records from another test.
  std::shared_ptr<const template_model::model::SemanticModel> model = testing::build_model(kTemplate);
};

TEST_F(Finalize, LocateKeepsSpansAndFallsBackToSections) {
  ASSERT_NE(model, nullptr);
  std::vector<Finding> list;
  list.push_back(finding("E3012", "Properties.QueueName", resource("MyQueue")));  // at the property
  list.push_back(finding("E3012", "Properties.Missing", resource("MyQueue")));    // nearest enclosing node
  list.push_back(finding("E3012", "Parameters/Env/Default"));                      // slash path
  list.push_back(finding("W8602"));                                                // no Rules section here
  list.push_back(finding("E3601"));                                                // no section, no path
  list.push_back(finding("E3012", "Properties.QueueName", resource("MyQueue")));
  list.back().span = SourceSpan{1, 1, 1, 2};  // already located: kept
  locate_diagnostics(list, *model);
  // The spans are dereferenced below, and reading an empty optional is undefined, hence an ASSERT
  // that stops the test rather than an EXPECT.
  ASSERT_TRUE(list[0].span && list[1].span && list[2].span);
  EXPECT_EQ(list[0].span->start_line, 9u);
  EXPECT_EQ(list[1].span->start_line, 8u);
  EXPECT_EQ(list[2].span->start_line, 4u);
  EXPECT_FALSE(list[3].span.has_value());
  EXPECT_FALSE(list[4].span.has_value());
  EXPECT_EQ(list[5].span, (SourceSpan{1, 1, 1, 2}));
}

TEST_F(Finalize, EntitiesFromSlashPathsAndResourceTypes) {
  struct Case {
    std::optional<std::string> path;
    std::optional<Entity> given;
    std::optional<Entity> expected;
  };
  // A slash path yields an entity when its first segment is a section with an entity type and its
  // second is a non-empty name. So Parameters alone, Parameters//x, Globals/Function and the
  // dotted Properties.Name all give none. A given resource only gains its type from the model:
  // MyQueue gets AWS::SQS::Queue, while Ghost, absent from the template, stays without one.
  const Case cases[] = {
      {"Parameters/Env/Default", std::nullopt, Entity{"Env", EntityType::Parameter}},
      {"Resources/MyQueue/Properties/Name", std::nullopt, Entity{"MyQueue", EntityType::Resource, "AWS::SQS::Queue"}},
      {"Outputs/Out", std::nullopt, Entity{"Out", EntityType::Output}},
      {"Properties.Name", std::nullopt, std::nullopt},
      {"Parameters", std::nullopt, std::nullopt},
      {"Globals/Function", std::nullopt, std::nullopt},
      {"Parameters//x", std::nullopt, std::nullopt},
      {std::nullopt, resource("MyQueue"), Entity{"MyQueue", EntityType::Resource, "AWS::SQS::Queue"}},
      {std::nullopt, resource("Ghost"), Entity{"Ghost", EntityType::Resource}},
      // An existing entity is never replaced.
      {"Parameters/Env", Entity{"Other", EntityType::Condition}, Entity{"Other", EntityType::Condition}},
  };
  for (const Case& c : cases) {
    std::vector<Finding> list{finding("E3012", c.path, c.given)};
    attach_entities(list, *model);
    EXPECT_EQ(list[0].entity, c.expected) << c.path.value_or("(no path)");
    // The path is only read to derive the entity; it must come out unchanged, whether present or
    // absent.
    EXPECT_EQ(list[0].property_path, c.path);
  }
}

TEST_F(Finalize, EnrichmentOnlyAtTheDetailedLevel) {
  RuleMap registry = builtin_rule_registry();
  // E3012 is in both maps on purpose of the check at index 4: the built-in description has to win
  // over the external one.
  RuleMap external{{"mine", entry("my rule")}, {"E3012", entry("not used: the registry has it")}};
  std::vector<Finding> list;
  list.push_back(finding("F3002", "Properties.QueueName", resource("MyQueue")));
  // Cleared so that a description seen afterwards can only come from the enrichment.
  list.back().rule_description.reset();
  list.push_back(finding("W3010"));
  // The id mine has an entry in the external map, while guard_rule below is in neither map and
  // therefore ends without a description.
  list.push_back(custom_finding("mine", "custom", Severity::Warn, RuleOrigin::Custom));
  list.push_back(custom_finding("guard_rule", "g", Severity::Error, RuleOrigin::Guard));
  list.push_back(finding("E3012"));
  // A phase that is already set has to survive enrichment, even though this finding's missing
  // description is still filled in.
  list.back().phase = diagnostics::phase::Phase::Parse;
  list.back().rule_description.reset();

  // A full copy is enriched at Standard and compared field by field with the untouched list, which
  // shows that this level changes nothing. The original list then goes on to the Detailed run.
  std::vector<Finding> standard = list;
  enrich_rule_metadata(standard, *model, registry, external, DetailLevel::Standard);
  EXPECT_EQ(standard, list);

  enrich_rule_metadata(list, *model, registry, external, DetailLevel::Detailed);
  // Built-in rules get a phase that depends on the rule: F3002 gives Schema and W3010 gives Lint.
  // Custom and Guard findings get none.
  EXPECT_EQ(list[0].phase, diagnostics::phase::Phase::Schema);
  EXPECT_EQ(list[1].phase, diagnostics::phase::Phase::Lint);
  EXPECT_FALSE(list[2].phase.has_value());
  EXPECT_FALSE(list[3].phase.has_value());
  EXPECT_EQ(list[4].phase, diagnostics::phase::Phase::Parse);

  EXPECT_EQ(list[0].rule_description, registry.at("F3002").description);
  EXPECT_EQ(list[2].rule_description, std::optional<std::string>("my rule"));
  EXPECT_FALSE(list[3].rule_description.has_value());
  EXPECT_EQ(list[4].rule_description, registry.at("E3012").description);

  // F3002 names the offending property.
  ASSERT_TRUE(list[0].context.has_value());
  // The property is the last segment of the path Properties.QueueName, not the whole path.
  EXPECT_EQ(list[0].context->property, std::optional<std::string>("QueueName"));
}

TEST_F(Finalize, BudgetRecordsAndTheirFinding) {
  EXPECT_TRUE(budget_exhaustion_records(*model).empty());

  // Records accumulate on this one model: the first recording gives one record, and the second,
  // further down, makes it two.
  auto m = testing::build_model(kTemplate);
  m->queries().record_budget_exhaustion(BudgetKind::RequiredPropertyCombinations);
  auto records = budget_exhaustion_records(*m);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, "requiredPropertyCombinations");
  EXPECT_EQ(records[0].limit, 256u);
  // This budget only drops detail, so neither the record nor the model as a whole is marked
  // incomplete.
  EXPECT_FALSE(records[0].analysis_incomplete);
  EXPECT_FALSE(m->queries().analysis_incomplete());

  // The second argument picks the wording, here the one for a completed analysis. The detail level
  // decides whether the records are attached as context.
  Finding detailed = budget_exhaustion_finding(records, false, DetailLevel::Detailed);
  EXPECT_EQ(detailed.rule_id, "W9052");
  EXPECT_EQ(detailed.message,
            "Deterministic validation budgets were exhausted; analysis completed but some detail was omitted");
  ASSERT_TRUE(detailed.context && detailed.context->extra);
  const JsonData& list = detailed.context->extra->at("budgetExhaustions");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 1u);
  // Members are read by index because their order in the output is checked too: kind, description,
  // limit, analysisIncomplete.
  const auto& members = list.as_array()[0].as_object().members();
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].key, "kind");
  EXPECT_EQ(members[1].key, "description");
  EXPECT_EQ(members[2].key, "limit");
  EXPECT_EQ(members[2].value, JsonData(256u));
  EXPECT_EQ(members[3].key, "analysisIncomplete");
  EXPECT_EQ(members[3].value, JsonData(false));

  // Recorded second but expected first, although requiredPropertyCombinations also comes first
  // alphabetically. Callers must not take the position of a record as the order in which budgets
  // ran out.
  m->queries().record_budget_exhaustion(BudgetKind::ResolverDepth);
  records = budget_exhaustion_records(*m);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, "resolverDepth");
  EXPECT_EQ(records[0].description, "Resolving intrinsic functions exceeded the maximum supported nesting depth.");
  EXPECT_TRUE(records[0].analysis_incomplete);
  // The incomplete flag is passed separately from the records, and at Standard level the same
  // records produce a message without any context.
  Finding standard = budget_exhaustion_finding(records, true, DetailLevel::Standard);
  EXPECT_EQ(standard.message,
            "Deterministic validation budgets were exhausted; analysis may be incomplete and some findings may be "
            "omitted");
  EXPECT_FALSE(standard.context.has_value());
}

// Long messages are cut; the contexts of one report together stop at their
// bound (the later findings keep no context), recorded as a budget that
// omits detail but leaves the analysis complete.
TEST_F(Finalize, ReportSizeIsBounded) {
  using diagnostics::diagnostic::kMaxContextTextBytes;
  using diagnostics::diagnostic::kMaxMessageBytes;
  using diagnostics::diagnostic::kMaxReportContextBytes;
  auto m = testing::build_model(kTemplate);
  // Ten findings more than the number of full-size contexts that fit into the report bound, so
  // exactly the last ten must lose theirs.
  const std::size_t n = kMaxReportContextBytes / kMaxContextTextBytes + 10;
  std::vector<Finding> findings(n, finding("E3012"));
  for (Finding& f : findings) {
    f.context.emplace();
    // Twice the text bound, so each context is cut to the same size and the number that fits can
    // be computed by one division.
    f.context->resolution_source = std::string(2 * kMaxContextTextBytes, 'x');
  }
  // The size 100000 reappears in the truncation marker, which states the original length. The
  // marker counts towards the limit: text and marker together are exactly kMaxMessageBytes.
  findings.front().message = std::string(100000, 'm');
  bound_findings(findings, *m);
  EXPECT_EQ(findings.front().message.size(), kMaxMessageBytes);
  EXPECT_TRUE(findings.front().message.ends_with("...[truncated from 100000 bytes]"));
  EXPECT_EQ(findings.front().context->resolution_source->size(), kMaxContextTextBytes);
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.context.has_value(); }));
  // Contexts are charged at their size after cutting. Charged at the doubled size, only about half
  // as many would fit.
  EXPECT_EQ(kept, kMaxReportContextBytes / kMaxContextTextBytes);
  EXPECT_FALSE(findings.back().context.has_value());
  auto records = budget_exhaustion_records(*m);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, "reportContextBytes");
  EXPECT_EQ(records[0].limit, kMaxReportContextBytes);
  EXPECT_FALSE(records[0].analysis_incomplete);

  // A report within the bounds is left as it is.
  std::vector<Finding> small(3, finding("E3012"));
  small[1].context.emplace();
  small[1].context->resolution_source = "Ref to 'Env'";
  const std::vector<Finding> before = small;
  // A second model is needed because the first already carries the reportContextBytes record,
  // which would hide whether this call adds one.
  auto untouched = testing::build_model(kTemplate);
  bound_findings(small, *untouched);
  EXPECT_EQ(small[1].context, before[1].context);
  EXPECT_EQ(small[0].message, before[0].message);
  EXPECT_TRUE(budget_exhaustion_records(*untouched).empty());
}

// An empty entity_id means no entity, whereas path is optional so that an absent path and an empty
// one can be told apart. Severity is passed in rather than taken from the id, which allows pairs
// such as W9999 with Fatal.
Finding ordered(std::string rule_id, Severity severity, std::optional<SourceSpan> span = std::nullopt,
                std::string entity_id = "", std::optional<std::string> path = std::nullopt,
                std::string message = "m") {
  Finding f = custom_finding(std::move(rule_id), std::move(message), severity);
  f.span = span;
  if (!entity_id.empty()) f.entity = resource(std::move(entity_id));
  f.property_path = std::move(path);
  return f;
}

// The keys apply in this order: severity, rule id, start position, entity id, path, message.
// Digits in an id compare as a number, so E3012 precedes E10000, where plain text order would
// reverse them. An absent span, entity or path sorts before a present one. Entity ids compare
// case-sensitively, B before a. The end position plays no part in the pair starting at 2:1, which
// sorts before 2:3 although it ends later.
TEST(DiagnosticOrder, KeyByKey) {
  // Each pair: the first sorts strictly before the second.
  const std::pair<Finding, Finding> cases[] = {
      {ordered("W9999", Severity::Fatal), ordered("E0001", Severity::Error)},
      {ordered("E3012", Severity::Error), ordered("E10000", Severity::Error)},
      {ordered("E3012", Severity::Error), ordered("Exyz", Severity::Error)},
      {ordered("E3012", Severity::Error), ordered("X3012", Severity::Error)},
      {ordered("Exa", Severity::Error), ordered("Exb", Severity::Error)},
      {ordered("E1", Severity::Error), ordered("E1", Severity::Error, SourceSpan{1, 1, 1, 1})},
      {ordered("E1", Severity::Error, SourceSpan{1, 9, 1, 9}), ordered("E1", Severity::Error, SourceSpan{2, 1, 2, 1})},
      {ordered("E1", Severity::Error, SourceSpan{2, 1, 9, 9}), ordered("E1", Severity::Error, SourceSpan{2, 3, 2, 3})},
      {ordered("E1", Severity::Error, std::nullopt, ""), ordered("E1", Severity::Error, std::nullopt, "A")},
      {ordered("E1", Severity::Error, std::nullopt, "B"), ordered("E1", Severity::Error, std::nullopt, "a")},
      {ordered("E1", Severity::Error, std::nullopt, "A"), ordered("E1", Severity::Error, std::nullopt, "A", "")},
      {ordered("E1", Severity::Error, std::nullopt, "A", "P.a"), ordered("E1", Severity::Error, std::nullopt, "A", "P.b")},
      {ordered("E1", Severity::Error, std::nullopt, "A", "P", "a"), ordered("E1", Severity::Error, std::nullopt, "A", "P", "b")},
  };
  // Both directions are checked, since a comparison that returned true for everything would pass
  // the first check alone.
  for (const auto& [first, second] : cases) {
    EXPECT_TRUE(diagnostic_order(first, second)) << first.rule_id << " / " << second.rule_id;
    EXPECT_FALSE(diagnostic_order(second, first)) << first.rule_id << " / " << second.rule_id;
  }
  Finding a = ordered("E1", Severity::Error);
  // Standard sorting algorithms require a comparison that is false for an element against itself;
  // returning true for equal findings would make their behaviour undefined.
  EXPECT_FALSE(diagnostic_order(a, a));
}

TEST(DiagnosticsEqual, ComparesPositionRuleEntityMessageAndPath) {
  Finding base = ordered("E3012", Severity::Error, SourceSpan{3, 4, 5, 6}, "A", "Properties.X");
  Finding same = base;
  // The changes to this copy are all to fields that equality ignores: suggested_fix, severity,
  // category, the end of the span and the entity's resource type. Start position, rule id, logical
  // id, message and path stay the same.
  same.suggested_fix = "another fix";
  same.severity = Severity::Warn;
  same.span = SourceSpan{3, 4, 9, 9};
  same.entity->resource_type = "AWS::X::Y";
  same.category = "Other";
  EXPECT_TRUE(diagnostics_equal(base, same));

  // Each copy below differs from the base in a single field, so a failed check points at the key
  // that was ignored.
  Finding other_path = base;
  other_path.property_path.reset();
  Finding other_message = base;
  other_message.message = "n";
  Finding other_line = base;
  other_line.span->start_line = 4;
  Finding no_span = base;
  no_span.span.reset();
  Finding zero_span = base;
  zero_span.span = SourceSpan{0, 0, 0, 0};
  EXPECT_FALSE(diagnostics_equal(base, other_path));
  EXPECT_FALSE(diagnostics_equal(base, other_message));
  EXPECT_FALSE(diagnostics_equal(base, other_line));
  // No span counts as line and column 0.
  EXPECT_TRUE(diagnostics_equal(no_span, zero_span));
}

}  // namespace
}  // namespace stackvet::validation_engine::engine
