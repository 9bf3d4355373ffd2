// The reporting checks of a composition branch at an object of a resource:
// required and additional properties, dependencies, required groups, the
// branch's nested conditionals, and, for every declared property and the
// object itself, one F3017 when the value fails the branch in every
// feasible scenario (explained with the quiet matcher's texts).
//
//   check_branch_object(cx, findings, "Fn", type, present, branch, defs, "Properties", 0);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

void check_branch_object(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                         std::string_view resource_type, const std::vector<std::string>& present,
                         const PropSchema& branch, const Definitions& definitions, std::string_view object_path,
                         std::uint64_t depth);

void check_composition_branch(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                              const PropSchema& branch, const Definitions& definitions, std::string_view object_path);

}  // namespace stackvet::schema_validator::validate
