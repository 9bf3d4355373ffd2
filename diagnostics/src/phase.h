// The validation pipeline phase a finding originates from.
#pragma once

#include <cstdint>

namespace stackvet::diagnostics::phase {

enum class Phase : std::uint8_t { Parse = 0, Schema = 1, Lint = 2 };

}  // namespace stackvet::diagnostics::phase
