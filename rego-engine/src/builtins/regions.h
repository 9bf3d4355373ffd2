// Selecting the applicable branches of a region's conditional enum schema.
#pragma once

#include <string_view>
#include <vector>

#include "template-model/src/checks/region_enum.h"
#include "template-model/src/json/data.h"

namespace stackvet::rego_engine::builtins {

// The branches of the entry's "allOf" whose "if" conditions the resource's
// properties meet (each required name other than the target property must
// have a "const" text equal to the property's text; "Engine" compared
// ASCII case-insensitively when asked) and whose "then" lists the target
// property's "enum". Conditions are sorted by name, then text; the allowed
// texts borrow from the entry.
std::vector<template_model::region_enum::EnumBranch> conditional_enum_branches(
    const template_model::JsonData& region_entry, std::string_view property, bool engine_case_insensitive,
    const template_model::JsonData& properties);

}  // namespace stackvet::rego_engine::builtins
