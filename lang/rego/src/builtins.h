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

// Units of work (collection slots filled, elements visited or compared, 64
// bytes scanned) that make one evaluation step.
inline constexpr std::uint64_t kWorkPerStep = 8;

// Thrown by BuiltinContext::charge when the evaluation's step budget is spent.
struct StepBudgetExhausted {};

// Thrown by a builtin that reads a value from text (json.unmarshal,
// yaml.unmarshal) when the value nests deeper than the evaluation's nesting
// limit (BuiltinContext::max_depth): a limit, not a rejected argument.
struct NestingLimitExceeded {};

class ScratchMemory;

// Per-evaluation state of builtins: a bounded cache of compiled patterns, and
// the work they did, which counts against the evaluation's step budget.
class BuiltinContext {
 public:
  BuiltinContext();
  ~BuiltinContext();
  // Compiled pattern (RE2 syntax, UTF-8), or nullptr with the parse error
  // written as "error parsing regexp: {what}: `{fragment}`".
  const re2::RE2* regex(const std::string& pattern, std::string& error);

  // The evaluator's step count and budget, which `charge` checks against.
  void set_step_budget(const std::uint64_t* steps, std::uint64_t max_steps) {
    steps_ = steps;
    max_steps_ = max_steps;
  }
  // The evaluation's nesting limit, which values read from text keep to.
  void set_max_depth(std::uint32_t max_depth) { max_depth_ = max_depth; }
  std::uint32_t max_depth() const { return max_depth_; }
  // Counts `units` of a builtin's own work; throws StepBudgetExhausted once
  // the evaluation's steps, this work and the values built (see ValueBudget)
  // pass the budget. Builtins charge inside their loops, so that a call with
  // large arguments stops when the budget does, not after its work is done.
  void charge(std::uint64_t units);
  // Work charged so far.
  std::uint64_t work() const { return work_; }

  // Whether `v` is an element of `array` (`v in array`), the elements
  // compared charged. A larger array searched again is indexed (the index
  // kept with the array, its bytes held against the evaluation's memory
  // budget), so that membership tests in a loop cost a lookup each rather
  // than a scan of the array.
  bool array_contains(const Value& array, const Value& v);

 private:
  std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> regex_cache_;
  std::list<std::string> regex_order_;  // oldest first, for eviction
  const std::uint64_t* steps_ = nullptr;
  std::uint64_t max_steps_ = UINT64_MAX;
  std::uint32_t max_depth_ = kMaxValueDepth;
  std::uint64_t work_ = 0;
  std::unique_ptr<ScratchMemory> index_memory_;  // the indexes built by this evaluation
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
