// Questions about resolved values that the model's JSON forms depend on.
#pragma once

#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::serialization {

// True for Concrete null, and for a Conditional both of whose branches are
// null in all branches (an Fn::If that drops the property either way).
// False for every other value.
bool is_null_in_all_branches(const resolver::ResolvedValue& value);

}  // namespace stackvet::template_model::serialization
