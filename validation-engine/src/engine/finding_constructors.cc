#include "validation-engine/src/engine/finding_constructors.h"

#include <iterator>
#include <string>
#include <utility>

#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/model_lookups.h"

namespace stackvet::validation_engine::engine {

using template_model::SourceSpan;

DiagnosticBuilder new_diagnostic_draft(std::string_view rule_id, std::string_view message) {
  return DiagnosticBuilder(std::string(rule_id), std::string(message));
}

Finding make_diagnostic(std::string_view rule_id, std::string_view message,
                        const template_model::model::SemanticModel& model, std::string_view logical_id,
                        std::string_view property_path, std::string_view location_path,
                        std::optional<std::string_view> suggested_fix) {
  const auto& queries = model.queries();
  SourceSpan span;
  if (!logical_id.empty()) {
    span = queries.property_span(logical_id, location_path);
  } else if (auto found = queries.finding_span(std::nullopt, location_path)) {
    span = *found;
  } else {
    span = section_span(model, rule_id);
  }

  DiagnosticBuilder b = new_diagnostic_draft(rule_id, message);
  if (!property_path.empty()) b.property_path = std::string(property_path);
  if (!span.is_unset()) b.span = span;
  if (suggested_fix) b.suggested_fix = std::string(*suggested_fix);
  if (!logical_id.empty()) b.entity = resource_entity(model, logical_id);
  return std::move(b).build();
}

Finding make_resource_diagnostic(std::string_view rule_id, std::string_view message,
                                 const template_model::model::SemanticModel& model, std::string_view logical_id,
                                 std::string_view path, std::optional<std::string_view> suggested_fix) {
  return make_diagnostic(rule_id, message, model, logical_id, path, path, suggested_fix);
}

void append_findings(std::vector<Finding>& findings, std::vector<Finding>&& more) {
  if (more.empty()) return;
  if (findings.size() < more.size()) {
    more.insert(more.begin(), std::make_move_iterator(findings.begin()), std::make_move_iterator(findings.end()));
    findings = std::move(more);
  } else {
    findings.insert(findings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  more.clear();
}

}  // namespace stackvet::validation_engine::engine
