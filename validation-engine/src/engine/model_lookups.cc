#include "validation-engine/src/engine/model_lookups.h"

#include <optional>
#include <string>

#include "diagnostics/src/builder.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::validation_engine::engine {

diagnostics::diagnostic::Entity resource_entity(const template_model::model::SemanticModel& model,
                                                std::string_view logical_id) {
  diagnostics::diagnostic::Entity entity{.logical_id = std::string(logical_id),
                                         .entity_type = rules::EntityType::Resource};
  if (const auto* resource = model.resource(logical_id)) entity.resource_type = resource->resource_type;
  return entity;
}

template_model::SourceSpan section_span(const template_model::model::SemanticModel& model, std::string_view rule_id) {
  const auto& queries = model.queries();
  return diagnostics::builder::section_span_for_rule(
      rule_id, [&](std::string_view section) { return queries.source_location(section); });
}

}  // namespace stackvet::validation_engine::engine
