// Cross-resource constraints: an extension fragment with "cfnGather"
// gathers property values of the resource and of resources it references
// into a small JSON document, resolves "$data" / "$lookup" references of its
// schema against it, and reports every constant of the chosen branch that
// the gathered values break (E3030).
//
//   check_cross_resource(cx, findings, "Method", fragment);
#pragma once

#include <string_view>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

void check_cross_resource(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                          const JsonData& fragment);

// "/alias/key": leading slashes dropped, empty segments skipped, array
// indexes as digits with an optional "+"; null when nothing is selected.
JsonData json_pointer_value(const JsonData& value, std::string_view pointer);
JsonData resolve_data_references(const JsonData& schema, const JsonData& context);
bool gathered_value_matches(const JsonData& value, const JsonData& condition);

}  // namespace stackvet::schema_validator::validate
