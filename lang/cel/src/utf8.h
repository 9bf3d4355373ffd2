// UTF-8 helpers of the language layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace stackvet::lang::cel::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

// Text for a message: at most `limit` bytes of `text` (cut at a code point
// boundary), with "..." when cut.
std::string clip(std::string_view text, std::size_t limit = 64);

}  // namespace stackvet::lang::cel::detail
