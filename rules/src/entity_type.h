// EntityType: the kind of template entity a finding targets, the singular of
// the top-level section that declares it.
#pragma once

#include <cstdint>

namespace stackvet::rules {

enum class EntityType : std::uint8_t {
  Resource = 0,
  Parameter = 1,
  Output = 2,
  Mapping = 3,
  Metadata = 4,
  Rule = 5,
  Condition = 6,
  Transform = 7,
  FormatVersion = 8,
  Description = 9,
};

}  // namespace stackvet::rules
