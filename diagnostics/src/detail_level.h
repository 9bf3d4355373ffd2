// How much of each finding a report carries.
#pragma once

#include <cstdint>

namespace stackvet::diagnostics::detail_level {

// Standard: flattened diagnostics without violation context. Detailed (the
// default callers get) adds documentation URL, rule description, phase and
// the violation context.
enum class DetailLevel : std::uint8_t { Standard = 0, Detailed = 1 };

}  // namespace stackvet::diagnostics::detail_level
