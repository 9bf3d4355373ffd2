// CEL expressions: compile once, list the functions they call, evaluate many
// times against named variables.
//
//   auto program = cel::compile("has(resource.properties.X) && resource.properties.X.size() > 3");
//   if (!program) report(program.error().message);          // syntax error, nesting too deep
//   for (const std::string& fn : program->called_functions()) check_allowed(fn);  // "has", "size"
//   program->referenced_names();              // "resource"
//
//   cel::Activation document;                 // converted once, shared by every evaluation
//   document.bind("resources", resources_value);
//   for (each resource) {
//     cel::Activation vars(&document);        // falls back to `document` for other names
//     vars.bind("name", cel::Value::from_string(logical_id));
//     vars.bind("resource", resource_value);
//     vars.add_function("type", my_type_fn); // replaces the standard function of that name
//     cel::Result<cel::Value, cel::Error> r = program->evaluate(vars);
//     // r.error().message: unknown variable, missing key, no matching overload, overflow,
//     // division by zero, a limit of EvalOptions reached (named in the message), ...
//   }
//
// Language: int (decimal, hex), uint (1u), double, strings and bytes in every
// quote style (raw r"..", triple quotes, escapes), true/false/null, lists,
// maps; names, field selection (also `quoted`), indexing, calls and member
// calls; operators ! - * / % + - < <= > >= == != in && || ?: with the usual
// precedence. Macros: has(a.f), r.all(x, p), r.exists(x, p), r.exists_one(x, p)
// (also existsOne), r.map(x, t), r.map(x, p, t), r.filter(x, p) over lists and
// map keys.
//
// Semantics: && and || absorb errors when the other side decides the result;
// int, uint and double never mix in arithmetic (1 + 1u is an error), integer
// overflow and division or modulus by zero are errors; ==, != and < <= > >=
// compare int, uint and double by exact value; values of different kinds are
// unequal.
//
// Standard functions: size (strings count code points), contains, startsWith,
// endsWith, matches (RE2, unanchored), the conversions bool bytes double int
// uint string dyn duration timestamp type, the timestamp accessors getFullYear
// getMonth getDayOfYear getDayOfMonth getDate getDayOfWeek getHours getMinutes
// getSeconds getMilliseconds (optional fixed-offset zone: "UTC", "+05:30") and
// the duration accessors getHours getMinutes getSeconds getMilliseconds, and
// max/min: max(a, b, ...) or max(list) of int, uint and double values mixed,
// giving the argument with the greatest (least) value, the first one on ties;
// no arguments, an empty list or a non-number is an error, and a NaN argument
// makes the result NaN.
//
// Untrusted expressions: parsing fails beyond CompileOptions::max_depth levels
// of nesting (a syntax error with its position); evaluation fails once it
// spends EvalOptions::max_steps, a macro ranges over more than
// max_comprehension_size elements, or + would make a string longer than
// max_string_size bytes or a list longer than max_list_size elements. These
// limits end the evaluation: && and || do not absorb them. Maps are only made
// by literals and macros, so the text length and the comprehension limit
// bound them. The message names the limit that was hit.
//
// Sharing: a Value is a handle to immutable data, so binding one (however
// large) copies a pointer. Convert a document once, bind it in a parent
// Activation, and give each evaluation a small child Activation.
//
// Threads: a Program is immutable after compile() and may be evaluated from
// several threads at once, each evaluation keeping its state to itself (a
// literal pattern's regular expression is shared; it locks its own cache).
// Values and Activations are only read during evaluation, so one document
// may back concurrent evaluations; an added Function must itself be safe to
// call concurrently if it is shared that way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "lang/cel/src/value.h"
#include "support/src/result.h"

namespace stackvet::lang::cel {

namespace detail {
struct Expr;
}

using stackvet::Result;

struct Error {
  std::string message;
};

struct CompileOptions {
  // Parsing and evaluation recurse once per level of nesting, at about 2 KiB
  // of stack a level while parsing; a larger max_depth counts as the ceiling.
  static constexpr std::uint32_t kDepthCeiling = 256;

  std::uint32_t max_depth = 128;    // levels of nesting of the syntax tree
  std::size_t max_length = 100000;  // bytes of expression text
  // The literal patterns of matches() are compiled with the expression;
  // their programs together may hold this many instructions (compiling
  // takes up to about a microsecond an instruction).
  std::uint64_t max_pattern_instructions = 200000;
};

// The defaults end a runaway expression within a few hundred milliseconds
// and keep what one evaluation builds to some tens of megabytes.
struct EvalOptions {
  // Steps per evaluate(): one per expression node evaluated, plus work in
  // proportion to the data an operation reads or builds (a step per 64 bytes
  // of text compared, scanned or hashed, per 16 bytes of text concatenated,
  // per element of a list concatenated, searched or compared). matches()
  // costs a step per 128 of text length times pattern program size (its
  // worst case), and a pattern compiled at run time a step per byte and four
  // per program instruction.
  std::uint64_t max_steps = 1000000;
  std::size_t max_comprehension_size = 100000;  // elements a macro may range over
  std::size_t max_string_size = 1 << 20;        // bytes of a string or bytes made by +
  std::size_t max_list_size = 100000;           // elements of a list made by +
};

// The limit of EvalOptions that ended an evaluation.
enum class EvalLimit : std::uint8_t { None, Steps, StringSize, ListSize, ComprehensionSize };

// What one evaluation spent: its steps (max_steps when it ran out of them),
// whether the step budget was the limit that ended it, and which limit ended
// it (None: it ended with a value or an error of the expression's own).
struct EvalStats {
  std::uint64_t steps = 0;
  bool out_of_steps = false;
  EvalLimit limit = EvalLimit::None;
};

// A function added by name. Arguments arrive evaluated (errors never reach
// it); for a member call the receiver comes first. An Err is an evaluation
// error with that message.
using Function = std::function<Result<Value, std::string>(std::span<const Value> args)>;

// Named variables and functions for evaluation. A child activation sees the
// names of its parent unless it binds them itself; the parent must outlive it.
class Activation {
 public:
  Activation() = default;
  explicit Activation(const Activation* parent);

  // Binding a name again replaces the earlier value.
  void bind(std::string name, Value value);
  // Adding a name again replaces the earlier function; an added function also
  // replaces the standard function of that name.
  void add_function(std::string name, Function fn);

  const Value* find_variable(std::string_view name) const;
  const Function* find_function(std::string_view name) const;

  // Whether this activation or a parent binds a name containing '.' (then
  // a.b.c is first looked up as one name), or adds any function.
  bool has_dotted_names() const;
  bool has_functions() const;

 private:
  const Activation* parent_ = nullptr;
  absl::flat_hash_map<std::string, Value> variables_;
  absl::flat_hash_map<std::string, Function> functions_map_;
  bool dotted_ = false;
  bool functions_ = false;
};

class Program {
 public:
  // Names of the functions and macros the expression calls, as written, in
  // byte order, each once (operators are not listed).
  const std::vector<std::string>& called_functions() const { return *called_; }
  // Names the expression reads as variables, in byte order, each once. A
  // superset: the variables of its macros are listed too. A caller that binds
  // variables only for these names sees the same results.
  const std::vector<std::string>& referenced_names() const { return *referenced_; }

  Result<Value, Error> evaluate(const Activation& variables, const EvalOptions& options = {}) const;
  // The same, telling what the evaluation spent (for budgets over many).
  Result<Value, Error> evaluate(const Activation& variables, const EvalOptions& options, EvalStats& stats) const;

 private:
  friend Result<Program, Error> compile(std::string_view, const CompileOptions&);
  Program() = default;  // only compile() makes programs
  std::shared_ptr<const detail::Expr> root_;
  std::shared_ptr<const std::vector<std::string>> called_;
  std::shared_ptr<const std::vector<std::string>> referenced_;
};

// Fails with a message naming the line and column of a syntax error.
Result<Program, Error> compile(std::string_view text, const CompileOptions& options = {});

}  // namespace stackvet::lang::cel
