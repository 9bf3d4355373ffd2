#include "validation-engine/src/engine/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "diagnostics/src/bounds.h"
#include "diagnostics/src/builder.h"
#include "rules/src/registry.h"
#include "support/src/log.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/reader/diagnostic.h"
#include "validation-engine/src/engine/finalize.h"
#include "validation-engine/src/engine/finding_constructors.h"
#include "validation-engine/src/engine/provenance.h"
#include "validation-engine/src/engine/state_machine.h"

namespace stackvet::validation_engine::engine {

using diagnostics::builder::DiagnosticBuilder;
using diagnostics::diagnostic::ReportMetadata;
using diagnostics::diagnostic::ReportStatus;
using diagnostics::diagnostic::Summary;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::kMaxReportFindings;
using template_model::SourceSpan;
using template_model::model::SemanticModel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "validation_engine::engine";
constexpr std::string_view kFilterLogTarget = "diagnostics::filter";

constexpr std::string_view kRegionNotice =
    "No region supplied; region-scoped instance/node types were validated against all regions. A value reported "
    "valid here may still be unavailable in your target region - pass a region to validate against it "
    "specifically.";

// The leading fields of the report order (severity, rule number, rule id,
// start line, start column), held side by side so that sorting a large run
// compares small records in one array instead of reaching into findings
// spread over the heap; the rule id is its rank among the run's rule ids.
struct OrderKey {
  std::uint32_t severity_rank;  // highest severity first
  std::uint32_t rule_number;
  std::uint32_t rule_rank;
  std::uint32_t line;
  std::uint32_t column;
  auto operator<=>(const OrderKey&) const = default;
};

std::vector<OrderKey> order_keys(const std::vector<Finding>& findings) {
  // Findings come in runs of one rule, so dropping repeats of the last id
  // leaves a short list to sort.
  std::vector<std::string_view> ids;
  for (const Finding& f : findings) {
    if (ids.empty() || ids.back() != f.rule_id) ids.push_back(f.rule_id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<OrderKey> keys;
  keys.reserve(findings.size());
  for (const Finding& f : findings) {
    const auto rank = static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), f.rule_id) - ids.begin());
    keys.push_back(OrderKey{
        .severity_rank = 0xFF - static_cast<std::uint32_t>(f.severity),
        .rule_number = rules::registry::rule_number(f.rule_id),
        .rule_rank = rank,
        .line = f.span ? f.span->start_line : 0,
        .column = f.span ? f.span->start_column : 0,
    });
  }
  return keys;
}

// Stable sort in report order (diagnostic_order) that moves each finding
// into its place once: the order is worked out on indexes, so no second
// buffer of findings is held. Findings whose keys tie are compared in full.
void sort_in_report_order(std::vector<Finding>& findings) {
  std::vector<std::uint32_t> order(findings.size());
  std::iota(order.begin(), order.end(), 0u);
  {
    const std::vector<OrderKey> keys = order_keys(findings);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return diagnostic_order(findings[a], findings[b]);
    });
  }
  // order[i] is where the finding that belongs at i comes from; each cycle of
  // that permutation is rotated once.
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    Finding held = std::move(findings[i]);
    std::uint32_t j = i;
    while (order[j] != i) {
      const std::uint32_t from = order[j];
      findings[j] = std::move(findings[from]);
      order[j] = j;
      j = from;
    }
    findings[j] = std::move(held);
    order[j] = j;
  }
}

// Whether the run's options keep `f` (its severity already raised by strict).
bool kept_by_options(const Finding& f, const ValidationOptions& options, bool builtin);

// For findings (located, with their entities, before rule metadata and
// violation contexts) more than the report can hold: leaves out those the
// report would not show, so that no more is spent on them. What it shows is
// worked out as the run's options, order and de-duplication later do it:
// the first kMaxReportFindings + 1 findings the options keep (one past the
// bound, so that the run still sees it exceeded) stay, in their list order.
// Nothing goes when the report would not exceed its bound. Returns how many
// of the findings left out the run would have suppressed (removed by the
// options or as duplicates).
std::size_t leave_out_unshown(std::vector<Finding>& findings, const ValidationOptions& options, bool builtin);

// Removes the findings `drop` selects, keeping the order of the rest.
template <typename Pred>
void remove_findings(std::vector<Finding>& findings, Pred drop) {
  findings.erase(std::remove_if(findings.begin(), findings.end(), drop), findings.end());
}

FindingReport base_report(std::string file_path, const ValidationOptions& options) {
  FindingReport report;
  report.file_path = std::move(file_path);
  report.version = std::string(REPORT_VERSION);
  report.metadata.keld_version = std::string(keld_version());
  report.metadata.resource_schema_version = std::string(resource_schema_version());
  report.metadata.strict = options.strict;
  report.metadata.severity_level = options.severity_level;
  return report;
}

FindingReport parse_error_report(const template_model::parser::ParseError& error, const ValidationOptions& options,
                                 std::string file_path) {
  DiagnosticBuilder b("F1101", error.message);
  b.condition_scenario = diagnostics::diagnostic::ConditionScenario{};
  b.phase = diagnostics::phase::Phase::Parse;
  if (error.line && error.column && !(*error.line == SourceSpan::kUnset && *error.column == SourceSpan::kUnset))
    b.span = SourceSpan{*error.line, *error.column, *error.line, *error.column};

  FindingReport report = base_report(std::move(file_path), options);
  report.status = ReportStatus::Error;
  report.metadata.counts.fatal = 1;
  report.findings.push_back(std::move(b).build());
  return report;
}

Summary count_by_severity(const std::vector<Finding>& findings) {
  Summary s;
  for (const Finding& f : findings) {
    switch (f.severity) {
      case Severity::Fatal: ++s.fatal; break;
      case Severity::Error: ++s.errors; break;
      case Severity::Warn: ++s.warnings; break;
      case Severity::Debug: ++s.debug; break;
      case Severity::Info: break;
    }
  }
  s.informational = static_cast<std::uint32_t>(findings.size()) - s.fatal - s.errors - s.warnings - s.debug;
  return s;
}

std::uint32_t rules_evaluated(const RuleMap& registry, const rules::filter::RuleFilterSet& filters) {
  const std::set<std::string> excluded = filters.excluded_categories();
  std::uint32_t n = 0;
  for (const auto& [id, entry] : registry) {
    if (!entry.category || !excluded.contains(*entry.category)) ++n;
  }
  return n;
}

bool kept_by_filters(const Finding& f, const rules::filter::RuleFilterSet& filters) {
  std::optional<std::string_view> category;
  if (f.category) category = *f.category;
  std::optional<std::string_view> resource_type, logical_id;
  std::optional<rules::EntityType> entity_type;
  if (f.entity) {
    if (f.entity->resource_type) resource_type = *f.entity->resource_type;
    logical_id = f.entity->logical_id;
    entity_type = f.entity->entity_type;
  }
  return filters.keeps_finding(f.rule_id, category, f.resource_logical_id(), resource_type, logical_id, entity_type);
}

void apply_filters(std::vector<Finding>& findings, const rules::filter::RuleFilterSet& filters) {
  const std::size_t before = findings.size();
  remove_findings(findings, [&](const Finding& f) { return !kept_by_filters(f, filters); });
  if (findings.size() < before)
    log::debug(kFilterLogTarget, "Filters removed {} diagnostics ({} -> {})", before - findings.size(), before,
               findings.size());
}

bool kept_by_options(const Finding& f, const ValidationOptions& options, bool builtin) {
  if (!builtin && f.origin != RuleOrigin::Custom && f.origin != RuleOrigin::Guard) return false;
  if (!options.filters.is_empty() && !kept_by_filters(f, options.filters)) return false;
  return f.severity >= options.severity_level;
}

std::size_t leave_out_unshown(std::vector<Finding>& findings, const ValidationOptions& options, bool builtin) {
  using diagnostics::diagnostic::cut_text;
  using diagnostics::diagnostic::kMaxMessageBytes;
  // What ordering and de-duplication read: the message as the report holds
  // it and the severity after strict.
  for (Finding& f : findings) {
    cut_text(f.message, kMaxMessageBytes);
    if (options.strict && f.severity == Severity::Warn) f.severity = Severity::Error;
  }
  std::vector<std::uint32_t> shown;
  for (std::uint32_t i = 0; i < findings.size(); ++i)
    if (kept_by_options(findings[i], options, builtin)) shown.push_back(i);
  if (shown.size() <= kMaxReportFindings) return 0;
  {
    const std::vector<OrderKey> keys = order_keys(findings);
    std::stable_sort(shown.begin(), shown.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return diagnostic_order(findings[a], findings[b]);
    });
  }
  // Each duplicate of the finding kept before it goes, as std::unique does;
  // past the bound the rest go too.
  std::vector<bool> keep(findings.size(), false);
  std::vector<bool> suppressed(findings.size(), true);
  std::size_t unique = 0;
  std::uint32_t last = 0;
  for (std::uint32_t i : shown) {
    if (unique > 0 && diagnostics_equal(findings[last], findings[i])) continue;
    last = i;
    suppressed[i] = false;
    keep[i] = ++unique <= kMaxReportFindings + 1;
  }
  if (unique <= kMaxReportFindings) return 0;
  std::size_t left_out_suppressed = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (!keep[i]) {
      left_out_suppressed += suppressed[i] ? 1 : 0;
      continue;
    }
    if (at != i) findings[at] = std::move(findings[i]);
    ++at;
  }
  findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(at), findings.end());
  return left_out_suppressed;
}

// Adds the record of `listed` (a kind that makes the analysis incomplete, at
// its default limit) to `budgets`, in kind order.
void list_budget(std::vector<BudgetExhaustionRecord>& budgets, template_model::BudgetKind listed) {
  using template_model::BudgetKind;
  const std::string_view name = template_model::budget_kind_name(listed);
  for (const BudgetExhaustionRecord& r : budgets)
    if (r.kind == name) return;
  auto at = budgets.begin();
  for (BudgetKind kind : template_model::kAllBudgetKinds) {
    if (kind == listed) break;
    if (at != budgets.end() && at->kind == template_model::budget_kind_name(kind)) ++at;
  }
  budgets.insert(at, BudgetExhaustionRecord{
                         .kind = std::string(name),
                         .description = std::string(budget_kind_description(listed)),
                         .limit = template_model::budget_kind_limit(listed),
                         .analysis_incomplete = true,
                     });
}

// The budgets' notice of the run (a caller rule never has the Engine origin).
bool is_budget_notice(const Finding& f) { return f.rule_id == "W9052" && f.origin == RuleOrigin::Engine; }

// Holds the ordered, de-duplicated `findings` to the report's bound: past
// kMaxReportFindings findings besides the budgets' notice, the first ones
// are kept, reportFindings is listed and the notice is made again to name it
// and put in its place. `placed` (built-in rules only) is a notice as the
// run placed it, whose location and rule metadata the new one takes; the
// new one passes the run's options as the old one did. Returns whether the
// findings were cut.
bool hold_to_report_bound(std::vector<Finding>& findings, std::vector<BudgetExhaustionRecord>& budgets,
                          const std::optional<Finding>& placed, const ValidationOptions& options) {
  if (findings.size() <= kMaxReportFindings) return false;
  const auto notice_at = std::find_if(findings.begin(), findings.end(), is_budget_notice);
  const bool had_notice = notice_at != findings.end();
  if (findings.size() - (had_notice ? 1 : 0) <= kMaxReportFindings) return false;
  if (had_notice) findings.erase(notice_at);
  findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kMaxReportFindings), findings.end());
  list_budget(budgets, template_model::BudgetKind::ReportFindings);
  if (!placed) return true;
  Finding notice = budget_exhaustion_finding(budgets, true, options.detail_level);
  notice.span = placed->span;
  notice.entity = placed->entity;
  notice.phase = placed->phase;
  notice.rule_description = placed->rule_description;
  if (options.strict && notice.severity == Severity::Warn) notice.severity = Severity::Error;
  if (!options.filters.is_empty() && !kept_by_filters(notice, options.filters)) return true;
  if (notice.severity < options.severity_level) return true;
  const auto at = std::upper_bound(findings.begin(), findings.end(), notice, diagnostic_order);
  if (at != findings.begin() && diagnostics_equal(*(at - 1), notice)) return true;
  findings.insert(at, std::move(notice));
  return true;
}

// Runs `step` until it is done without running out of memory: each time it
// does, `on_short` is told and half of the findings go, all but the last
// `keep_last` (the step must be one that can be run again).
template <typename Step, typename OnShort>
void until_it_fits(std::vector<Finding>& findings, std::size_t keep_last, Step&& step, OnShort&& on_short) {
  while (true) {
    try {
      step();
      return;
    } catch (const std::bad_alloc&) {
      if (findings.size() <= keep_last) throw;
      on_short();
      findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(findings.size() / 2),
                     findings.end() - static_cast<std::ptrdiff_t>(keep_last));
    }
  }
}

// Appends `more`; when the room to grow `findings` is not there, half of
// them go (the budget is listed) and it is tried again.
void append_within_memory(std::vector<Finding>& findings, std::vector<Finding>&& more, const SemanticModel& m) {
  until_it_fits(
      findings, 0, [&] { append_findings(findings, std::move(more)); },
      [&] { m.record_budget(template_model::BudgetKind::AnalysisMemory); });
}

// The report of a run whose model could not be built for want of memory:
// incomplete, with the budget and (with the built-in rules) its notice.
FindingReport out_of_memory_report(const RuleEngine& engine, const ValidationOptions& options,
                                   std::string file_path) {
  using template_model::BudgetKind;
  std::vector<BudgetExhaustionRecord> budgets{BudgetExhaustionRecord{
      .kind = std::string(template_model::budget_kind_name(BudgetKind::AnalysisMemory)),
      .description = std::string(budget_kind_description(BudgetKind::AnalysisMemory)),
      .limit = template_model::budget_kind_limit(BudgetKind::AnalysisMemory),
      .analysis_incomplete = true,
  }};
  std::vector<Finding> findings;
  if (!options.disable_builtin_rules) findings.push_back(budget_exhaustion_finding(budgets, true, options.detail_level));
  std::erase_if(findings, [&](const Finding& f) {
    std::optional<std::string_view> category;
    if (f.category) category = *f.category;
    return !options.filters.keeps_finding(f.rule_id, category, f.resource_logical_id(), std::nullopt, std::nullopt,
                                          std::nullopt) ||
           f.severity < options.severity_level;
  });
  FindingReport report = base_report(std::move(file_path), options);
  report.metadata.rules_evaluated = rules_evaluated(engine.rule_registry(), options.filters);
  report.metadata.counts = count_by_severity(findings);
  report.metadata.budget_exhaustions = std::move(budgets);
  report.status = ReportStatus::AnalysisIncomplete;
  report.findings = std::move(findings);
  return report;
}

}  // namespace

Result<FindingReport, EngineError> validate_template(const RuleEngine& engine,
                                                     const schema_validator::SchemaValidator& validator,
                                                     std::string_view template_bytes, ValidationOptions options,
                                                     std::string file_path) {
  // A filter whose pattern does not compile would match nothing: an include
  // would check nothing and an exclude drop nothing, and the report would
  // not say so.
  if (std::optional<std::string> invalid = options.filters.invalid_pattern())
    return Err{EngineError::message("Invalid ValidateConfig: " + *invalid)};
  const auto total = Clock::now();
  template_model::model::ModelBuildOptions build_options;
  build_options.pseudo_parameter_overrides = options.pseudo_parameter_overrides;
  for (const auto& [name, value] : options.parameter_overrides) build_options.parameter_overrides.emplace(name, value);

  std::optional<Result<template_model::model::BuiltModel, template_model::parser::ParseError>> building;
  try {
    building.emplace(SemanticModel::build(template_bytes, std::move(build_options)));
  } catch (const std::bad_alloc&) {
    FindingReport report = out_of_memory_report(engine, options, std::move(file_path));
    report.performance.validate_total = PhaseMetric::since(total);
    return report;
  }
  auto& built = *building;
  if (!built.ok()) {
    FindingReport report = parse_error_report(built.error(), options, std::move(file_path));
    report.performance.validate_total = PhaseMetric::since(total);
    return report;
  }
  template_model::model::BuiltModel model = std::move(built).value();
  Result<FindingReport, EngineError> report = run_validation_pipeline(
      engine, validator, std::move(model.model), model.build_time_ms, std::move(options), std::move(file_path));
  if (report.ok()) report->performance.validate_total = PhaseMetric::since(total);
  return report;
}

Result<FindingReport, EngineError> run_validation_pipeline(const RuleEngine& engine,
                                                           const schema_validator::SchemaValidator& validator,
                                                           std::shared_ptr<const SemanticModel> model,
                                                           double model_build_ms, ValidationOptions options,
                                                           std::string file_path) {
  const SemanticModel& m = *model;
  const auto& queries = m.queries();
  const bool builtin = !options.disable_builtin_rules;
  const std::optional<std::string>& region = options.pseudo_parameter_overrides.region;

  log::info(kLogTarget, "Validating: {} resources, {} types (engine={})", m.resources.size(),
            m.resources_by_type.size(), engine.engine_name());

  // Schema validation.
  std::vector<Finding> findings;
  PhaseMetric schema_validate;
  if (builtin) {
    const auto schema_start = Clock::now();
    try {
      schema_validator::SchemaValidationResult schema =
          validator.validate(model, region ? std::optional<std::string_view>(*region) : std::nullopt);
      findings = std::move(schema.findings);
      schema_validate = schema.metric;
    } catch (const std::bad_alloc&) {
      findings.clear();
      m.record_budget(template_model::BudgetKind::AnalysisMemory);
      schema_validate = PhaseMetric::since(schema_start);
    }
  } else {
    schema_validate = PhaseMetric::since(Clock::now());
  }

  // Pseudo-parameter overrides.
  if (builtin) {
    std::vector<std::string> problems = options.pseudo_parameter_overrides.validate();
    if (!problems.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += problems[i];
      }
      DiagnosticBuilder b("W9012", "Invalid pseudo-parameter override(s): " + joined);
      b.condition_scenario = diagnostics::diagnostic::ConditionScenario{};
      findings.push_back(std::move(b).build());
    }
  }

  // The engine's rules; its error ends the run, running out of memory
  // drops its findings.
  const auto rules_start = Clock::now();
  {
    std::vector<Finding> evaluated_findings;
    try {
      Result<std::vector<Finding>, EngineError> evaluated = engine.evaluate(model, options);
      if (!evaluated.ok()) return Err{std::move(evaluated).error()};
      evaluated_findings = std::move(evaluated.value());
    } catch (const std::bad_alloc&) {
      m.record_budget(template_model::BudgetKind::AnalysisMemory);
    }
    append_within_memory(findings, std::move(evaluated_findings), m);
  }
  const PhaseMetric rule_evaluation = PhaseMetric::since(rules_start);
  const auto finalize_start = Clock::now();

  // The run's own checks. Growing a vector of many findings needs room for
  // a second copy of it: when that is not there, half of the findings go
  // and the budget is listed, rather than the report.
  if (builtin) {
    try {
      std::vector<Finding> own = check_state_machine_definitions(m);
      for (const auto& d : m.diagnostics) own.push_back(diagnostics::builder::finding_from_model_diagnostic(d));
      if (!region && queries.has_literal_instance_type())
        own.push_back(new_diagnostic_draft("I9003", kRegionNotice).build());
      append_within_memory(findings, std::move(own), m);
    } catch (const std::bad_alloc&) {
      m.record_budget(template_model::BudgetKind::AnalysisMemory);
    }
  }

  // A failed transform makes every other finding moot.
  using template_model::diagnostic::is_transform_error;
  if (std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return is_transform_error(f.message); }))
    remove_findings(findings, [](const Finding& f) { return !is_transform_error(f.message); });

  // Generated templates.
  if (m.is_cdk) remove_findings(findings, [](const Finding& f) { return f.rule_id == "I1022" || f.rule_id == "W3010"; });

  const RuleMap& registry = engine.rule_registry();
  const bool detailed = options.detail_level == DetailLevel::Detailed;
  RuleMap external;
  std::vector<BudgetExhaustionRecord> budgets;
  bool analysis_incomplete = false;
  std::size_t left_out_suppressed = 0;
  // Placing the findings and the budgets' notice: each step can be done
  // again. When memory runs out, half of the findings go and it is done
  // again, with the budget listed.
  until_it_fits(
      findings, 0,
      [&] {
        locate_diagnostics(findings, m);
        attach_entities(findings, m);
        if (findings.size() > kMaxReportFindings) left_out_suppressed += leave_out_unshown(findings, options, builtin);
        if (detailed) {
          external = engine.external_rule_metadata();
          // The violation contexts are extras: when memory runs out while they
          // are built, every finding goes without one and the report lists the
          // budget.
          try {
            enrich_rule_metadata(findings, m, registry, external, options.detail_level);
            validator.attach_violation_context(findings, model);
          } catch (const std::bad_alloc&) {
            for (Finding& f : findings) f.context.reset();
            m.record_budget(template_model::BudgetKind::AnalysisMemory);
          }
        }
        bound_findings(findings, m);

        // Budgets.
        budgets = budget_exhaustion_records(m);
        analysis_incomplete = queries.analysis_incomplete();
        if (!budgets.empty() && builtin) {
          std::vector<Finding> notice;
          notice.push_back(budget_exhaustion_finding(budgets, analysis_incomplete, options.detail_level));
          locate_diagnostics(notice, m);
          attach_entities(notice, m);
          enrich_rule_metadata(notice, m, registry, external, options.detail_level);
          findings.push_back(std::move(notice.front()));
        }
      },
      [&] { m.record_budget(template_model::BudgetKind::AnalysisMemory); });

  // A notice placed while the model is there, for the report cut to its
  // bound (which needs more findings than that).
  std::optional<Finding> placed_notice;
  if (builtin && findings.size() > kMaxReportFindings) {
    std::vector<Finding> notice;
    notice.push_back(budget_exhaustion_finding({}, true, options.detail_level));
    locate_diagnostics(notice, m);
    attach_entities(notice, m);
    enrich_rule_metadata(notice, m, registry, external, options.detail_level);
    placed_notice = std::move(notice.front());
  }

  // The model is done with: the run's reference goes here, so that its
  // memory is free for ordering the findings and building the report, and
  // tearing it down (when no one else holds it) counts in finalisation.
  const auto resources_scanned = static_cast<std::uint32_t>(m.resources.size());
  model.reset();

  // Filters, in order.
  const std::size_t before = findings.size();
  if (!builtin) {
    remove_findings(findings, [](const Finding& f) {
      return f.origin != RuleOrigin::Custom && f.origin != RuleOrigin::Guard;
    });
  }
  if (options.strict) {
    for (Finding& f : findings) {
      if (f.severity == Severity::Warn) f.severity = Severity::Error;
    }
  }
  if (!options.filters.is_empty()) apply_filters(findings, options.filters);
  remove_findings(findings, [&](const Finding& f) { return f.severity < options.severity_level; });

  // Order, then drop each duplicate of the finding kept before it. Ordering
  // needs room for a key per finding: when that is not there, findings go
  // (the budgets' notice, last until ordered, stays) until it is.
  until_it_fits(
      findings, 1, [&] { sort_in_report_order(findings); },
      [&] {
        list_budget(budgets, template_model::BudgetKind::AnalysisMemory);
        analysis_incomplete = true;
      });
  findings.erase(std::unique(findings.begin(), findings.end(), diagnostics_equal), findings.end());

  FindingReport report = base_report(std::move(file_path), options);
  ReportMetadata& meta = report.metadata;
  meta.suppressed = static_cast<std::uint32_t>((before > findings.size() ? before - findings.size() : 0) +
                                               left_out_suppressed);
  if (hold_to_report_bound(findings, budgets, placed_notice, options)) analysis_incomplete = true;
  if (meta.suppressed > 0)
    log::info(kLogTarget, "Filtered {} -> {} diagnostics ({} suppressed)", before, findings.size(), meta.suppressed);
  meta.rules_evaluated = rules_evaluated(registry, options.filters);
  meta.counts = count_by_severity(findings);
  meta.resources_scanned = resources_scanned;
  if (!budgets.empty()) meta.budget_exhaustions = std::move(budgets);
  report.status = analysis_incomplete ? ReportStatus::AnalysisIncomplete : ReportStatus::Ok;
  report.findings = std::move(findings);

  report.performance.schema_init = validator.schema_init();
  report.performance.engine_init = engine.engine_init_metric();
  report.performance.model_build = PhaseMetric{model_build_ms};
  report.performance.schema_validate = schema_validate;
  report.performance.rule_evaluation = rule_evaluation;
  report.performance.diagnostic_finalize = PhaseMetric::since(finalize_start);
  return report;
}

}  // namespace stackvet::validation_engine::engine
