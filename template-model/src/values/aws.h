// AWS region names.
#pragma once

#include <span>
#include <string_view>

namespace stackvet::template_model::aws {

// The known region names in byte order. The list is written by
// tools/generate.py from the same pinned region data that keys the
// region-scoped embedded documents, so code and data name the same regions.
extern const std::span<const std::string_view> KNOWN_REGIONS;

// Exactly (byte for byte) one of KNOWN_REGIONS.
bool is_valid_region(std::string_view text);

}  // namespace stackvet::template_model::aws
