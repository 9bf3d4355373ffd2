// Helpers shared by the files of standard builtins: argument checks with the
// language's error texts, UTF-8 code points, and the tables each family
// contributes to the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rego/src/builtins.h"
#include "lang/rego/src/value.h"

namespace stackvet::lang::rego::detail {

// "operand N must be EXPECTED but got TYPE" (an eval_type_error).
[[noreturn]] void type_error(int operand, std::string_view expected, const Value& got);
// Any other builtin failure (an eval_builtin_error).
[[noreturn]] void builtin_error(std::string message);

const std::string& str_arg(const std::vector<Value>& a, int i);
const Value& num_arg(const std::vector<Value>& a, int i);
const Value& set_arg(const std::vector<Value>& a, int i);
const Value& array_arg(const std::vector<Value>& a, int i);
const Value& object_arg(const std::vector<Value>& a, int i);
// An integral number (an integer or an integral float).
std::int64_t int_arg(const std::vector<Value>& a, int i);
// Elements of an array or members of a set.
const Array& collection_arg(const std::vector<Value>& a, int i);

// A finite number, or a builtin error.
Value num(double d);

// First position of `sub` in `s` at or after `from` (npos when absent), in
// time linear in the text whatever the two strings hold.
std::size_t find_text(std::string_view s, std::string_view sub, std::size_t from = 0);

// Memory a builtin holds while it works (search state, copies it throws
// away), counted against the evaluation's memory budget until the builtin
// returns. Throws ValueLimitError when the budget would be passed.
class ScratchMemory {
 public:
  ScratchMemory();
  ~ScratchMemory();
  ScratchMemory(const ScratchMemory&) = delete;
  ScratchMemory& operator=(const ScratchMemory&) = delete;
  void hold(std::uint64_t bytes);
  void release(std::uint64_t bytes);

 private:
  ValueBudget* budget_;
  std::uint64_t held_ = 0;
};

// Code points of UTF-8 text; an invalid byte becomes U+FFFD.
std::vector<std::uint32_t> decode_utf8(std::string_view s);
std::string encode_utf8(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t to);
bool is_unicode_space(std::uint32_t c);

// Text of a value as sprintf's %v writes it: strings as themselves, other
// values as JSON.
std::string plain_text(const Value& v);

// A set of strings, an array of strings or one string, as a list.
std::vector<std::string> string_or_strings(const std::vector<Value>& a, int i);

struct BuiltinTable {
  const Builtin* rows;
  std::size_t size;
};

BuiltinTable core_builtins();
BuiltinTable object_builtins();
BuiltinTable string_builtins();
BuiltinTable regex_builtins();
BuiltinTable encoding_builtins();
BuiltinTable net_builtins();
BuiltinTable time_builtins();
BuiltinTable units_builtins();

template <std::size_t N>
BuiltinTable table_of(const Builtin (&rows)[N]) {
  return {rows, N};
}

}  // namespace stackvet::lang::rego::detail
