// Compact JSON writer: no whitespace, keys in insertion order, escapes only
// '"', '\' and control characters (non-ASCII is written as is), numbers in
// the library's one float convention (support/src/number_text.h); a
// non-finite float is written as null.
#pragma once

#include <cstdint>
#include <string>

#include "template-model/src/json/data.h"

namespace stackvet::template_model {

std::string to_json(const JsonData& value);
void write_json(std::string& out, const JsonData& value);
// Writes at most about `max_bytes` of the value's compact form: it stops
// after the first item that reaches the bound (a long string is written only
// up to it). False when it stopped before the end.
bool write_json(std::string& out, const JsonData& value, std::size_t max_bytes);
// Appends the quoted, escaped form of a text.
void write_json_string(std::string& out, std::string_view text);

// The length of to_json(value), counted without writing it. The count stops
// once it passes `cap` and returns what it has then (more than `cap`).
std::uint64_t json_text_size(const JsonData& value, std::uint64_t cap);

}  // namespace stackvet::template_model
