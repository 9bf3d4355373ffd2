// Property lookups shared by the value and resource builtins.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "rego-engine/src/builtins/frame.h"

namespace stackvet::rego_engine::builtins {

// The resolved value at the path (navigated from the top-level property),
// else the top-level property whose name is the whole path after a leading
// "Properties." (a name that itself holds dots); null when neither exists.
// A top-level property is not copied: the pointer does not own it, and is
// read while the run's model lives (within the builtin call).
std::shared_ptr<const ResolvedValue> lookup_property(const Run& run, std::string_view id, std::string_view path);

// Whether some part of the value is only known at deployment: a reference,
// a dynamic value, or a marker object inside a concrete value.
bool resolved_value_is_dynamic(const ResolvedValue& value, std::uint32_t depth = 0);

}  // namespace stackvet::rego_engine::builtins
