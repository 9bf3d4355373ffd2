// Small lookups in the semantic model shared by the finding constructors,
// the rule output reader and finalisation.
#pragma once

#include <string_view>

#include "diagnostics/src/diagnostic.h"
#include "template-model/src/reader/span.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::validation_engine::engine {

// A Resource entity for the logical id, with the model's type for it when
// the model has that resource.
diagnostics::diagnostic::Entity resource_entity(const template_model::model::SemanticModel& model,
                                                std::string_view logical_id);

// The span of the top-level section the rule is tied to (exact lookup of the
// section's key), or the unset span.
template_model::SourceSpan section_span(const template_model::model::SemanticModel& model, std::string_view rule_id);

}  // namespace stackvet::validation_engine::engine
