// Short phrases naming the constraints of a branch schema, as composition
// findings quote them: "type 'string', pattern '^a', minLength 1".
#pragma once

#include <string>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

// The schema's constraint fragments in a fixed order, joined by ", ";
// "the branch schema" when none applies. References are not resolved here.
std::string describe_constraint(const PropSchema& schema);

// Whether the schema constrains the value itself rather than only the
// structure of an object.
bool has_value_constraints(const PropSchema& schema);

}  // namespace stackvet::schema_validator::validate
