// The one float-to-text convention of the library, used by message rendering,
// coercions and the compact JSON writer.
//
// Floats are reduced to the shortest digits that read back as the same double,
// with decimal exponent E (power of ten of the first digit):
//   -5 <= E <= 15  positional, whole values keep ".0":  1.0, 100.0, 0.05, 1234.5
//   otherwise      scientific, sign always written:     1e+16, 1.5e+16, 1e-6
// Zero is "0.0" (negative zero "-0.0"). Non-finite values are written "NaN",
// "inf" and "-inf"; JSON writers must map them to null before calling.
#pragma once

#include <cstdint>
#include <string>

namespace stackvet::support {

std::string number_text(double value);
void append_number_text(std::string& out, double value);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);

}  // namespace stackvet::support
