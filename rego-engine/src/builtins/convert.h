// Conversions between interpreter values, JSON values and resolved values,
// shared by every builtin.
//
//   auto json = builtins::rego_value_to_json(arg);        // a set becomes an array
//   if (!json.ok()) return Err{json.error()};
//   lang::rego::Value v = builtins::json_to_rego_value(*json);
//   template_model::JsonData form = builtins::resolved_to_json(resolved);   // Fn::If -> true branch
//
// Conversions walk values recursively; interpreter values nest at most
// lang::rego::kMaxValueDepth levels and resolved values as deep as the
// template reader allows, and every walk stops with an error past
// kMaxConversionDepth.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rego/src/value.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "template-model/src/values/resolved_value.h"

namespace stackvet::rego_engine::builtins {

using lang::rego::Value;
using template_model::JsonData;
using template_model::resolver::ResolvedValue;

inline constexpr std::uint32_t kMaxConversionDepth = 2048;

// Thrown when a value nests deeper than kMaxConversionDepth; the builtin
// frame turns it into the call's error.
struct ConversionDepthError {};

// The JSON form of an interpreter value: sets become arrays (in set order),
// object keys that are not strings become their JSON text, undefined the
// string "<undefined>". Fails when the JSON text of the value would pass the
// interpreter's text limit (a value that shares its parts can stand for far
// more text than its memory).
Result<JsonData, std::string> rego_value_to_json(const Value& value);

// The check rego_value_to_json makes before converting (text limit, and
// the depth limit, thrown as ConversionDepthError), for a caller that reads
// the value in place and converts only parts of it.
std::optional<std::string> rego_value_json_check(const Value& value);

// The JSON form of a part of a value that passed rego_value_json_check,
// `depth` levels below it (the same as that part of rego_value_to_json).
JsonData rego_part_to_json(const Value& part, std::uint32_t depth);

// The same for an array or a set, handed over one element at a time, in
// order (each element's JSON form is dropped when `each` returns), so that a
// large result is never held whole in both forms; `each` returns false to
// stop. Fails as rego_value_to_json does, before any element is handed over.
std::optional<std::string> rego_items_to_json(const Value& collection,
                                              const std::function<bool(const JsonData&)>& each);

// The interpreter form of a JSON value: integers above 2^63 - 1 become
// floats; object members are ordered by key as the interpreter orders them.
Value json_to_rego_value(const JsonData& value);
// The same, moving the value's strings into the interpreter's values and
// releasing its arrays and objects as they are converted (the value is left
// empty).
Value json_to_rego_value(JsonData&& value);
// json_to_rego_value of each element, as an array.
Value json_array_to_rego(const std::vector<JsonData>& values);
// An array of strings.
Value texts_to_rego_array(const std::vector<std::string>& texts);
// The value of a member name of the violation records (one value for the
// process, shared by every record; made outside any evaluation's budget),
// or a value of its own for a name that is not one of them.
Value record_key(std::string_view name);

// The JSON form of a resolved value: a Conditional gives its true branch, an
// Enum its first Concrete alternative (null without one), a Reference
// {"__ref": target}, a Dynamic {"__dynamic": reason} (and "__param_type" for
// a typed one).
JsonData resolved_to_json(const ResolvedValue& value);
// The same, but every Conditional as {"Fn::If": [condition, true, false]}.
JsonData resolved_to_json_preserving_conditionals(const ResolvedValue& value);
// The resolve form: Conditionals read through their true branch, Lists item
// by item (an unknown item is an undefined element at its position), Maps in
// the JSON form, an Enum's first Concrete alternative, a Reference
// {"__ref": target}; undefined for Dynamic values and Enums without a
// Concrete alternative.
Value resolved_to_rego(const ResolvedValue& value);
// Every value the resolved value can take: Concrete itself, a List or Map
// whole (resolve form / JSON form), each alternative of an Enum, both
// branches of a Conditional; nothing for references and dynamic values.
void possible_values(const ResolvedValue& value, std::vector<Value>& out);

}  // namespace stackvet::rego_engine::builtins
