// Small text measures the native rules' messages and limits use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stackvet::native_rules {

// Length in Unicode scalar values of UTF-8 text (the bytes that do not
// continue a sequence).
inline std::size_t char_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// ASCII letters lowered, everything else unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace stackvet::native_rules
