// The records a finding and a report are made of. Field orders of the
// exported records are part of the wire format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/src/metrics.h"
#include "diagnostics/src/phase.h"
#include "rules/src/entity_type.h"
#include "rules/src/registry.h"
#include "rules/src/severity.h"
#include "support/src/heap_optional.h"
#include "template-model/src/json/data.h"
#include "template-model/src/reader/span.h"

namespace stackvet::diagnostics::diagnostic {

using support::HeapOptional;

using metrics::PhaseMetric;
using phase::Phase;
using rules::EntityType;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::JsonData;
using template_model::SourceSpan;

// Condition name to required truth value, ordered by name.
using ConditionScenario = std::map<std::string, bool>;

// The named template entity a finding is attributed to.
struct Entity {
  std::string logical_id;
  EntityType entity_type = EntityType::Resource;
  // Only for a resource whose type is known.
  std::optional<std::string> resource_type{};
  friend bool operator==(const Entity&, const Entity&) = default;
};

// A template resource another record points at.
struct ResourceRef {
  std::optional<std::string> id{};
  std::optional<std::string> resource_type{};
  friend bool operator==(const ResourceRef&, const ResourceRef&) = default;
};

// Another resource involved in a finding, such as a reference target.
struct RelatedResource {
  std::optional<ResourceRef> resource{};
  std::optional<SourceSpan> location{};
  std::string message{};
  friend bool operator==(const RelatedResource&, const RelatedResource&) = default;
};

// Extra detail about one violation (reported at the Detailed level only).
struct ViolationContext {
  std::optional<JsonData> actual_value{};
  std::optional<std::string> expected_constraint{};
  std::optional<std::string> property{};
  std::optional<std::string> lifecycle{};
  std::optional<std::string> resolution_source{};
  // Ordered by key so that nothing downstream depends on hash order.
  std::optional<std::map<std::string, JsonData>> extra{};
  friend bool operator==(const ViolationContext&, const ViolationContext&) = default;
};

// The internal finding, with registry data filled in by the builder. The
// members most findings leave empty are held on the heap (HeapOptional), so
// that a run with a finding on every resource stays small.
struct Finding {
  std::string rule_id;
  std::string message;
  std::optional<Entity> entity{};
  std::optional<std::string> property_path{};
  HeapOptional<std::string> suggested_fix{};
  HeapOptional<std::string> documentation_url{};
  std::optional<std::string> category{};
  HeapOptional<std::vector<RelatedResource>> related_resources{};
  std::optional<std::string> rule_description{};
  HeapOptional<ViolationContext> context{};
  HeapOptional<ConditionScenario> condition_scenario{};
  std::optional<SourceSpan> span{};
  std::optional<Phase> phase{};
  Severity severity = Severity::Error;
  RuleOrigin origin = RuleOrigin::Schema;

  // The entity's logical identifier when the entity is a resource.
  std::optional<std::string_view> resource_logical_id() const;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// The outcome of a validation run.
enum class ReportStatus : std::uint8_t { Ok = 0, AnalysisIncomplete = 1, Error = 2 };

// Reported diagnostics by severity.
struct Summary {
  std::uint32_t fatal = 0;
  std::uint32_t errors = 0;
  std::uint32_t warnings = 0;
  std::uint32_t informational = 0;
  std::uint32_t debug = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

// One exhausted analysis budget.
struct BudgetExhaustionRecord {
  std::string kind;
  std::string description;
  std::uint64_t limit = 0;
  bool analysis_incomplete = false;
  friend bool operator==(const BudgetExhaustionRecord&, const BudgetExhaustionRecord&) = default;
};

struct ReportMetadata {
  std::uint32_t rules_evaluated = 0;
  std::string keld_version{};
  std::string resource_schema_version{};
  std::uint32_t resources_scanned = 0;
  Summary counts{};
  std::uint32_t suppressed = 0;
  bool strict = false;
  Severity severity_level = Severity::Info;
  // Absent when no budget ran out.
  std::optional<std::vector<BudgetExhaustionRecord>> budget_exhaustions{};
  friend bool operator==(const ReportMetadata&, const ReportMetadata&) = default;
};

// Timing of the run by pipeline phase.
struct PerformanceMetrics {
  PhaseMetric schema_init{};
  PhaseMetric engine_init{};
  PhaseMetric model_build{};
  PhaseMetric schema_validate{};
  PhaseMetric rule_evaluation{};
  PhaseMetric diagnostic_finalize{};
  PhaseMetric validate_total{};
  friend bool operator==(const PerformanceMetrics&, const PerformanceMetrics&) = default;
};

}  // namespace stackvet::diagnostics::diagnostic
