// Mapping of a catalogued request's parameters onto the top-level properties
// of the adapter's resource type.
//
//   auto summary = aws_cli::property_type_summary(validator, adapter.cfn_type);
//   auto outcome = aws_cli::map_request_to_properties(ctx.parameters, *summary, adapter);
//   if (!outcome.ok()) ...                      // the adapter contradicts the schema
//   else if (auto* props = std::get_if<MappedProperties>(&*outcome)) ...
//   else ... std::get<UnrepresentableRequest>(*outcome).reason ...
//
// No value is coerced: a parameter is taken only when its kind fits the
// property's JSON kinds (a tag map becomes a Key/Value list for "Tags").
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "aws-cli/src/catalog.h"
#include "schema-validator/src/validate/schema_validator.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "validation-engine/src/aws_cli/value.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::validation_engine::aws_cli {

using schema_validator::JsonKind;

// What the mapping reads of one resource type's schema.
struct PropertyTypeSummary {
  std::map<std::string, std::set<JsonKind>> property_types;  // top-level property -> accepted kinds
  std::set<std::string> read_only_properties;
  std::set<std::string> primary_identifier;
};

// The summary of a type the validator knows; none for an unknown type.
std::optional<PropertyTypeSummary> property_type_summary(const schema_validator::SchemaValidator& validator,
                                                         std::string_view type_name);

// Property name -> JSON value, in ascending order of names (may be empty).
struct MappedProperties {
  std::map<std::string, template_model::JsonData> properties;
};
// Why the request has no representation as resource state.
struct UnrepresentableRequest {
  std::string reason;
};
using MappingOutcome = std::variant<MappedProperties, UnrepresentableRequest>;

// Fails with an EngineError when the adapter contradicts the schema: a
// duplicate source or target, a target that does not exist or is excluded
// (read-only; for update adapters also a primary identifier), or a domain
// that cannot be evaluated.
Result<MappingOutcome, engine::EngineError> map_request_to_properties(const AwsCliMap& parameters,
                                                                      const PropertyTypeSummary& summary,
                                                                      const OperationAdapter& adapter);

}  // namespace stackvet::validation_engine::aws_cli
