// AWS region names.
#pragma once

#include <array>
#include <string_view>

namespace stackvet::template_model::aws {

// The 45 known region names, in alphabetical order.
extern const std::array<std::string_view, 45> KNOWN_REGIONS;

// Exactly (byte for byte) one of KNOWN_REGIONS.
bool is_valid_region(std::string_view text);

}  // namespace stackvet::template_model::aws
