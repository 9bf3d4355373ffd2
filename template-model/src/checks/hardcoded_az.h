// Availability zones written as literal text ("us-east-1a") in the
// properties that name one, for a fixed table of resource types.
//
//   for (const auto& az : hardcoded_az::hardcoded_azs(model, "Asg", "AWS::AutoScaling::AutoScalingGroup"))
//     report(az.path, hardcoded_az::message(az.zone));
//   // az.path "Properties.AvailabilityZones.0", az.zone "us-east-1a"
//
// hardcoded_az::may_be_string tells the model build whether a resolved value
// can be a literal text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template-model/src/checks/model_view.h"
#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::hardcoded_az {

// Two lower-case letters, groups of "-" and letters, "-", one digit, one
// letter; matched against the whole text (no end-of-line leniency).
inline constexpr std::string_view AVAILABILITY_ZONE_PATTERN = "^[a-z]{2}(-[a-z]+)+-[0-9][a-z]$";

struct AzPropertyPath {
  std::string_view resource_type;
  // "."-separated segments under Properties; "*" (last only): every element
  // of the list there; "{}": every element, with the rest applied inside.
  std::string_view path_pattern;
};
extern const std::array<AzPropertyPath, 17> AZ_PROPERTY_PATHS;

struct HardcodedAz {
  std::string path;  // "Properties.AvailabilityZones.0"
  std::string zone;
  friend bool operator==(const HardcodedAz&, const HardcodedAz&) = default;
};

// The literal zones of one resource, in table-row order and, within a row,
// depth first with list elements ascending. Empty for a type outside the table.
std::vector<HardcodedAz> hardcoded_azs(const checks::ModelView& model, std::string_view logical_id,
                                       std::string_view resource_type);

// "Avoid hardcoding availability zones '{zone}'"
std::string message(std::string_view zone);

// Whether the whole text has the shape of an availability-zone name.
bool is_availability_zone(std::string_view text);

// Whether some possible value is a literal text: a concrete string; a List
// or Enum with such an element; a Conditional with such a branch. Maps,
// references and unresolved values are not.
bool may_be_string(const resolver::ResolvedValue& value);

}  // namespace stackvet::template_model::hardcoded_az
