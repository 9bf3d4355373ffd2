// Resource-level conditional schemas (if / then / else of a resource
// schema), decided under every combined scenario of the properties the
// condition mentions; and the special-rule table that reports value
// constraints of built-in conditional branches under rules of their own.
//
//   check_conditional_schemas(cx, findings, "Db", resource, schema, candidate_keys);
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

void check_conditional_schemas(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                               const template_model::model::ResolvedResource& resource, const CompiledSchema& schema,
                               const std::vector<std::string>& candidate_keys);

// Adds every property name the condition mentions (nested alternatives included).
void condition_property_names(const ConditionSchema& condition, std::set<std::string>& names);

}  // namespace stackvet::schema_validator::validate
