// Number texts shared by the value layer: reading unsigned decimal texts
// (list indexes, lengths, Cidr counts) and writing floats positionally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stackvet::template_model::number_forms {

// An optional leading "+", then one or more ASCII digits and nothing else,
// fitting 64 bits (leading zeros allowed: "007" is 7). Anything else, a "-"
// sign, spaces, an empty text, a lone "+" or an overflow gives nothing.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// The shortest decimal digits that read back as the same double, written
// positionally and never with an exponent; integral values have no fraction:
// 2.0 -> "2", 0.1 -> "0.1", 1e21 -> "1" and 21 zeros, -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string positional_float_text(double value);
void append_positional_float(std::string& out, double value);

}  // namespace stackvet::template_model::number_forms
