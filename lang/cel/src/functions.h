// Standard functions of the language layer (internal).
#pragma once

#include <span>
#include <string_view>

#include "lang/cel/src/ast.h"
#include "lang/cel/src/value.h"

namespace stackvet::lang::cel::detail {

// Index of the standard function of that name, or -1.
int builtin_index(std::string_view name);

// Calls a standard function with evaluated arguments (receiver first for a
// member call). Returns an error value on failure.
Value call_builtin(const Expr& call, std::span<const Value> args);

// The text of an overload failure: no matching overload for 'f' applied to (int, uint).
Value no_overload(std::string_view function, std::span<const Value> args);

// Compiles the literal pattern of a matches() call once; leaves the call
// alone when the pattern is not a literal or does not compile.
void precompile_pattern(Expr& call);

// The type value of a value (type(x)), and the type named by a bare name
// (int, list, google.protobuf.Timestamp, ...) if there is one.
Value type_of(const Value& v);
bool type_by_name(std::string_view name, Value& out);

}  // namespace stackvet::lang::cel::detail
