#include "diagnostics/src/diagnostic.h"

namespace stackvet::diagnostics::diagnostic {

std::optional<std::string_view> Finding::resource_logical_id() const {
  if (entity && entity->entity_type == EntityType::Resource) return std::string_view(entity->logical_id);
  return std::nullopt;
}

}  // namespace stackvet::diagnostics::diagnostic
