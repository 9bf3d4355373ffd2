#include "schema-validator/src/validate/findings.h"

#include <stdexcept>
#include <utility>

#include "diagnostics/src/builder.h"

namespace stackvet::schema_validator::validate {

namespace {

using template_model::BudgetKind;
using template_model::SourceSpan;

struct MatchState {
  std::uint32_t pending = 0;  // bit per BudgetKind index
  std::uint64_t steps_left = kMatchStepsPerResource;
};

thread_local MatchState match_state;

}  // namespace

Finding schema_finding(std::string_view rule_id, std::string message, const CheckContext& cx,
                       std::string_view logical_id, std::string_view property_path,
                       std::optional<std::string> suggested_fix, std::optional<ConditionScenario> scenario) {
  namespace builder = diagnostics::builder;
  SourceSpan span;
  if (!logical_id.empty()) {
    span = cx.queries.property_span(logical_id, property_path);
  } else {
    span = builder::section_span_for_rule(
        rule_id, [&](std::string_view section) { return cx.queries.source_location(section); });
  }
  builder::DiagnosticBuilder b{std::string(rule_id), std::move(message)};
  if (!logical_id.empty()) {
    diagnostics::diagnostic::Entity entity;
    entity.logical_id = std::string(logical_id);
    entity.entity_type = rules::EntityType::Resource;
    if (const auto* resource = cx.model.resource(logical_id)) entity.resource_type = resource->resource_type;
    b.entity = std::move(entity);
  }
  if (!property_path.empty()) b.property_path = std::string(property_path);
  if (!span.is_unset()) b.span = span;
  b.suggested_fix = std::move(suggested_fix);
  b.phase = diagnostics::phase::Phase::Schema;
  if (scenario && !scenario->empty()) {
    diagnostics::diagnostic::ConditionScenario converted(scenario->begin(), scenario->end());
    return std::move(b).with_condition_scenario(std::move(converted)).build();
  }
  return std::move(b).build();
}

void note_match_depth_exhausted() {
  match_state.pending |= 1u << static_cast<unsigned>(BudgetKind::SchemaMatchDepth);
}

void flush_pending_budgets(const CheckContext& cx) {
  const std::uint32_t pending = std::exchange(match_state.pending, 0);
  for (BudgetKind kind : template_model::kAllBudgetKinds) {
    if (pending & (1u << static_cast<unsigned>(kind))) cx.queries.record_budget_exhaustion(kind);
  }
}

void clear_pending_budgets() { match_state.pending = 0; }

void reset_match_allowance() { match_state.steps_left = kMatchStepsPerResource; }

bool take_match_step() {
  if (match_state.steps_left == 0) {
    note_match_depth_exhausted();
    return false;
  }
  --match_state.steps_left;
  return true;
}

}  // namespace stackvet::schema_validator::validate
