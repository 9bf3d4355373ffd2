// Byte helpers for the wire tests: literal bytes from hex text, readable
// hex of a result, and a result buffer taken back into a vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/src/hostlink/ffi.h"

namespace stackvet::bindings::hostlink::testing {

using ByteVector = std::vector<std::uint8_t>;

// "00 00 00 01 'x'" -> the bytes; hex pairs, and quoted ASCII runs taken literally.
ByteVector hex(std::string_view text);
std::string hex_of(const ByteVector& bytes);
// Copies a result buffer's bytes and frees the buffer.
ByteVector take(ByteBuffer buffer);
// Concatenation.
ByteVector cat(std::initializer_list<ByteVector> parts);

}  // namespace stackvet::bindings::hostlink::testing
