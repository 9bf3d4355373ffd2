// The object check: required properties, additional properties (with a
// "Did you mean" suggestion), dependencies, required groups, allOf branches
// and anyOf / oneOf per condition scenario, for one object of a resource.
//
//   check_object(cx, findings, "Bucket", "AWS::S3::Bucket", ObjectSchema::of(schema),
//                keys, "Properties", std::nullopt);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema-validator/src/validate/context.h"

namespace stackvet::schema_validator::validate {

using NameListMap = store::FlatMaps::Map<std::vector<std::string>>;

// The object-level keywords of a resource schema or a property schema.
struct ObjectSchema {
  const store::PropMap& properties;
  const Definitions& definitions;
  std::span<const store::Text> required;
  std::optional<bool> additional_properties;
  const store::PropMap& pattern_properties;
  const NameListMap& dependent_required;
  const NameListMap& dependent_excluded;
  std::span<const store::Text> required_or;
  std::span<const store::Text> required_xor;
  std::span<const PropSchema> all_of;
  std::span<const PropSchema> any_of;
  std::span<const PropSchema> one_of;

  // A resource schema has no pattern properties at the top level.
  static ObjectSchema of(const CompiledSchema& schema);
  static ObjectSchema of(const PropSchema& schema, const Definitions& definitions);
};

void check_object(const CheckContext& cx, Findings& findings, std::string_view logical_id,
                  std::string_view resource_type, const ObjectSchema& schema, const std::vector<std::string>& keys,
                  std::string_view object_path, const std::optional<ConditionScenario>& scenario);

// The declared name to suggest for an unexpected key: the first name (in the
// given order) whose lower-cased edit distance d to the lower-cased key
// satisfies 5 * d < m, m being the longer lower-cased length in bytes.
std::optional<std::string_view> suggest_property_name(std::string_view key,
                                                      const std::vector<std::string_view>& declared);

}  // namespace stackvet::schema_validator::validate
