// GetAtt return types that differ from the type of the attribute's property
// in the schema: resource type -> attribute -> JSON type name. Built from the
// embedded document on first use and kept for the process.
#pragma once

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace stackvet::schema_validator::catalog {

using GetattOverrides =
    absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, std::string>>;

// Throws data_source::EmbeddedDataError ("Embedded getatt_return_type_overrides ...").
const GetattOverrides& getatt_return_type_overrides();

// The reading behind it, over any text.
GetattOverrides read_getatt_return_type_overrides(std::string_view text);

}  // namespace stackvet::schema_validator::catalog
