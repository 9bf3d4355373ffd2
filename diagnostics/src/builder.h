// Building findings. Rule code fills a DiagnosticBuilder with what it knows
// about a violation; build() adds what the rule registry knows (severity,
// category, description, origin).
//
//   DiagnosticBuilder b("W3010", "Don't hardcode availability zones");
//   b.entity = Entity{"Subnet", EntityType::Resource, "AWS::EC2::Subnet"};
//   b.property_path = "Properties.AvailabilityZone";
//   Finding f = std::move(b).build();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "diagnostics/src/diagnostic.h"
#include "template-model/src/reader/diagnostic.h"

namespace stackvet::diagnostics::builder {

using diagnostic::ConditionScenario;
using diagnostic::Entity;
using diagnostic::Finding;
using diagnostic::RelatedResource;
using metrics::PhaseMetric;
using phase::Phase;
using template_model::SourceSpan;

struct DiagnosticBuilder {
  std::string rule_id;
  std::string message;
  std::optional<Entity> entity{};
  std::optional<std::string> property_path{};
  std::optional<std::string> suggested_fix{};
  std::optional<std::vector<RelatedResource>> related_resources{};
  std::optional<ConditionScenario> condition_scenario{};
  std::optional<SourceSpan> span{};
  std::optional<Phase> phase{};

  DiagnosticBuilder(std::string rule_id, std::string message)
      : rule_id(std::move(rule_id)), message(std::move(message)) {}

  // Replace the list / map (an earlier one is dropped).
  DiagnosticBuilder with_related_resources(std::vector<RelatedResource> list) &&;
  DiagnosticBuilder with_condition_scenario(ConditionScenario scenario) &&;

  // Consumes the builder. A rule identifier missing from the registry is a
  // programming error and throws std::logic_error.
  Finding build() &&;
};

// A finding from a model diagnostic: the all-unset span, an empty logical
// identifier and an empty path are dropped; a logical identifier becomes a
// Resource entity without type.
Finding finding_from_model_diagnostic(const template_model::diagnostic::ModelDiagnostic& d);

// The span of the section a section-level rule is located at, from `lookup`
// (section name to span); the unset span when the rule is not section-level
// or the lookup has none.
SourceSpan section_span_for_rule(
    std::string_view rule_id,
    absl::FunctionRef<std::optional<SourceSpan>(std::string_view section)> lookup);

}  // namespace stackvet::diagnostics::builder
