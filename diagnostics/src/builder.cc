#include "diagnostics/src/builder.h"

#include <stdexcept>

#include <fmt/format.h>

#include "rules/src/registry.h"

namespace stackvet::diagnostics::builder {

namespace registry = rules::registry;
using template_model::diagnostic::ModelDiagnostic;
using template_model::diagnostic::ModelPhase;

DiagnosticBuilder DiagnosticBuilder::with_related_resources(std::vector<RelatedResource> list) && {
  related_resources = std::move(list);
  return std::move(*this);
}

DiagnosticBuilder DiagnosticBuilder::with_condition_scenario(ConditionScenario scenario) && {
  condition_scenario = std::move(scenario);
  return std::move(*this);
}

Finding DiagnosticBuilder::build() && {
  const registry::RuleDefinition* def = registry::lookup_rule(rule_id);
  if (def == nullptr) throw std::logic_error(fmt::format("Rule '{}' not found in RULE_REGISTRY", rule_id));
  Finding f{
      .rule_id = std::move(rule_id),
      .message = std::move(message),
      .entity = std::move(entity),
      .property_path = std::move(property_path),
      .suggested_fix = std::move(suggested_fix),
      .documentation_url = std::nullopt,
      .category = std::string(registry::category_name(def->category)),
      .related_resources = std::move(related_resources),
      .rule_description = std::string(def->description),
      .context = std::nullopt,
      .condition_scenario = std::move(condition_scenario),
      .span = span,
      .phase = phase,
      .severity = rules::severity::from_rule_id(def->id),
      .origin = def->origin,
  };
  return f;
}

Finding finding_from_model_diagnostic(const ModelDiagnostic& d) {
  DiagnosticBuilder b(d.rule_id, d.message);
  if (!d.span.is_unset()) b.span = d.span;
  if (d.logical_id && !d.logical_id->empty())
    b.entity = Entity{.logical_id = *d.logical_id, .entity_type = rules::EntityType::Resource};
  if (d.path && !d.path->empty()) b.property_path = *d.path;
  switch (d.phase) {
    case ModelPhase::Parse: b.phase = Phase::Parse; break;
    case ModelPhase::Lint: b.phase = Phase::Lint; break;
    case ModelPhase::Unset: break;
  }
  return std::move(b).build();
}

SourceSpan section_span_for_rule(
    std::string_view rule_id,
    absl::FunctionRef<std::optional<SourceSpan>(std::string_view section)> lookup) {
  std::optional<std::string_view> section = registry::section_for_rule(rule_id);
  if (!section) return SourceSpan::unset();
  return lookup(*section).value_or(SourceSpan::unset());
}

}  // namespace stackvet::diagnostics::builder
