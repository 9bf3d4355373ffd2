// The properties walk of one resource: notes on deprecated, create-only and
// write-only properties, the object check once per distinct key set of the
// Properties (one per Fn::If branch shape), the value check of every declared
// top-level property, and the resource-level conditional schemas.
//
//   check_resource_properties(cx, findings, "Bucket", resource, *store.schema("AWS::S3::Bucket"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

struct PropertyGroup {
  std::vector<std::string> names;  // byte order
  ConditionScenario scenario;      // empty: unconditional
};

void check_resource_properties(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                               const template_model::model::ResolvedResource& resource, const CompiledSchema& schema);

// The groups of top-level property names the resource can have.
std::vector<PropertyGroup> property_groups(const CheckContext& cx, std::string_view logical_id,
                                           const template_model::model::ResolvedResource& resource);

}  // namespace stackvet::schema_validator::validate
