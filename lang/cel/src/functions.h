// Standard functions of the language layer (internal).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "lang/cel/src/ast.h"
#include "lang/cel/src/value.h"

namespace stackvet::lang::cel::detail {

// Index of the standard function of that name, or -1.
int builtin_index(std::string_view name);

// Charges steps to the running evaluation; false once its budget is spent
// (the evaluator then ends with its budget error, whatever the function
// returns).
using Charge = absl::FunctionRef<bool(std::uint64_t steps)>;

// Calls a standard function with evaluated arguments (receiver first for a
// member call). Returns an error value on failure. A function whose work
// depends on more than the size of its arguments (matches) charges for it
// before doing it.
Value call_builtin(const Expr& call, std::span<const Value> args, Charge charge);

// Steps a call of a standard function costs beyond its own, known from its
// arguments: text arguments a step per 64 bytes (scanned or copied), a list
// that max or min walk a step per element.
std::uint64_t builtin_cost(const Expr& call, std::span<const Value> args);

// The text of an overload failure: no matching overload for 'f' applied to (int, uint).
Value no_overload(std::string_view function, std::span<const Value> args);

// Compiles the literal pattern of a matches() call once, keeping it in the
// call also when it does not compile (evaluation then reports why). Returns
// the compile's cost in program instructions, 0 when there is nothing to
// compile; a pattern refused as too large counts as the largest program.
std::uint64_t precompile_pattern(Expr& call);

// The type value of a value (type(x)), and the type named by a bare name
// (int, list, google.protobuf.Timestamp, ...) if there is one.
Value type_of(const Value& v);
bool type_by_name(std::string_view name, Value& out);

}  // namespace stackvet::lang::cel::detail
