// SourceSpan: where a value stands in the template text, 1-based. All four
// fields at their maximum mean that no position was recorded.
#pragma once

#include <cstdint>
#include <limits>

namespace stackvet::template_model {

struct SourceSpan {
  static constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t start_line = kUnset;
  std::uint32_t start_column = kUnset;
  std::uint32_t end_line = kUnset;
  std::uint32_t end_column = kUnset;

  static constexpr SourceSpan unset() { return SourceSpan{}; }
  constexpr bool is_unset() const {
    return start_line == kUnset && start_column == kUnset && end_line == kUnset && end_column == kUnset;
  }
  friend constexpr bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

}  // namespace stackvet::template_model
