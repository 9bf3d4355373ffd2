#include "template-model/src/values/aws.h"

#include <algorithm>
#include <array>

namespace stackvet::template_model::aws {

namespace {

constexpr std::array kRegionNames = std::to_array<std::string_view>({
#include "template-model/src/values/known_regions.inc"
});

static_assert(std::ranges::is_sorted(kRegionNames), "the generated region list is in byte order");
static_assert(std::ranges::adjacent_find(kRegionNames) == kRegionNames.end(), "region names are unique");

}  // namespace

constinit const std::span<const std::string_view> KNOWN_REGIONS{kRegionNames};

bool is_valid_region(std::string_view text) {
  return std::binary_search(KNOWN_REGIONS.begin(), KNOWN_REGIONS.end(), text);
}

}  // namespace stackvet::template_model::aws
