// Standard builtin functions of the interpreter, looked up by name.
#pragma once

#include <cstdint>
#include <list>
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
  // Compiled pattern (RE2 syntax, UTF-8), or nullptr with the parse error
  // written as "error parsing regexp: {what}: `{fragment}`".
  const re2::RE2* regex(const std::string& pattern, std::string& error);

 private:
  std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> regex_cache_;
  std::list<std::string> regex_order_;  // oldest first, for eviction
};

// A builtin returns undefined for "no result".
using BuiltinFn = Value (*)(const std::vector<Value>& args, BuiltinContext& ctx);

struct Builtin {
  std::string_view name;
  int arity;
  BuiltinFn fn;  // null for builtins the evaluator runs itself (walk)
};

const Builtin* find_builtin(std::string_view name);

}  // namespace stackvet::lang::rego::detail
