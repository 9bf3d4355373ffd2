// Standard builtin functions of the interpreter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/rego/src/value.h"

namespace re2 {
class RE2;
}

namespace stackvet::lang::rego::detail {

// Thrown by a builtin body. A type error names the operand and the kind it
// needed; other errors carry their own text. Outside strict mode either one
// makes the call undefined.
struct BuiltinError {
  bool type_error = false;
  std::string message;
};

// Per-evaluation state of builtins: a bounded cache of compiled patterns.
class BuiltinContext {
 public:
  BuiltinContext();
  ~BuiltinContext();
  // Compiled pattern, or nullptr with the compiler's error text.
  const re2::RE2* regex(const std::string& pattern, std::string& error);

 private:
  std::map<std::string, std::unique_ptr<re2::RE2>> regex_cache_;
};

// A builtin returns undefined for "no result".
using BuiltinFn = Value (*)(const std::vector<Value>& args, BuiltinContext& ctx);

struct Builtin {
  std::string_view name;
  int arity;
  BuiltinFn fn;
};

const Builtin* find_builtin(std::string_view name);

}  // namespace stackvet::lang::rego::detail
