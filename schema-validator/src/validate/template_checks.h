// The driver of schema validation for one template: service lifecycle of
// resource types, Lambda runtimes, availability of types in the region, and
// for every validated resource the properties walk and the extension rules
// of its type.
//
//   Findings f = check_template(store, model, "eu-west-1");
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

// Owns the thread's scenario and pending budgets for its length (cleared at
// the start, budgets moved into the model at the end).
Findings check_template(const store::SchemaStore& store, const std::shared_ptr<const SemanticModel>& model,
                        std::optional<std::string_view> region);
Findings check_template(const CheckContext& cx);

}  // namespace stackvet::schema_validator::validate
