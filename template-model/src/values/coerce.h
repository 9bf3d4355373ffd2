// Conversions between template value types the way a template author
// expects: the text "true" is a boolean, "42" an integer, 8080 a port text.
// Nothing here fails; a value that does not convert gives nothing, Mismatch
// or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "template-model/src/json/data.h"

namespace stackvet::template_model::coerce {

// The outcome of check_schema_type.
struct Matches {
  friend bool operator==(const Matches&, const Matches&) = default;
};
struct Coerced {
  // "string to boolean", "string to integer", "string to number",
  // "boolean to string" or "number to string".
  std::string description;
  JsonData value;
  friend bool operator==(const Coerced&, const Coerced&) = default;
};
struct Mismatch {
  friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
using SchemaTypeCheck = std::variant<Matches, Coerced, Mismatch>;

// Booleans, and exactly the texts true/True/TRUE/yes/Yes/YES/on/On/ON/y/Y/1
// and false/False/FALSE/no/No/NO/off/Off/OFF/n/N/0 (no trimming).
std::optional<bool> to_bool(const JsonData& value);
// Numbers, and texts that parse as a float after trimming (NaN and infinity included).
std::optional<double> to_number(const JsonData& value);
// Integers in the signed 64-bit range, integral floats (saturating at 2^63),
// and texts that parse as either after trimming.
std::optional<std::int64_t> to_integer(const JsonData& value);
// Booleans, numbers (in the library's number text) and texts (untrimmed).
std::optional<std::string> to_string(const JsonData& value);
// Integers in decimal and texts as they are; floats never.
std::optional<std::string> port_to_string(const JsonData& value);
// Whether the template service would accept the value for the type name.
bool cfn_type_compatible(const JsonData& value, std::string_view type_name);
// The value against a schema type name (exact, lower case).
SchemaTypeCheck check_schema_type(const JsonData& value, std::string_view type_name);
// Structural equality, else numeric equality when a side is a number, else
// equality of the text forms.
bool loose_equals(const JsonData& a, const JsonData& b);

// Shared text helpers.
// Removes leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);
// [+-] then digits[.digits] | digits. | .digits, optional exponent; or
// inf/infinity/nan in any case. Overflow gives infinity, underflow zero.
std::optional<double> parse_float(std::string_view text);
// [+-] then one or more digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view text);

}  // namespace stackvet::template_model::coerce
