// The list-of-pairs form of a text map, as tag parameters take it:
// [{"Key": k, "Value": v}, ...] in ascending byte order of the keys.
//
//   JsonData tags = aws_cli::map_to_key_value_list(object.entries);
#pragma once

#include "template-model/src/json/data.h"
#include "validation-engine/src/aws_cli/value.h"

namespace stackvet::validation_engine::aws_cli {

// Entries whose value is not a String are left out. Never fails.
template_model::JsonData map_to_key_value_list(const AwsCliMap& entries);

}  // namespace stackvet::validation_engine::aws_cli
