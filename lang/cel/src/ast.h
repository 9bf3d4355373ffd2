// Syntax tree of a compiled expression (internal to the language layer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lang/cel/src/value.h"

namespace re2 {
class RE2;
}

namespace stackvet::lang::cel::detail {

enum class ExprKind : std::uint8_t {
  Literal,        // literal
  Ident,          // name
  Select,         // args[0].name; qualified holds "a.b.c" when args[0] is a name chain
  Has,            // has(args[0].name)
  Operator,       // op applied to args
  Call,           // name(args...), or args[0].name(args[1..]) when member
  List,           // [args...]
  Map,            // {args[0]: args[1], ...}
  And,            // args[0] && args[1] && ... (error-absorbing)
  Or,             // args[0] || args[1] || ... (error-absorbing)
  Conditional,    // args[0] ? args[1] : args[2]
  Comprehension,  // macro over args[0]; see MacroKind
};

enum class Op : std::uint8_t {
  Not, Neg, Mul, Div, Mod, Add, Sub, Lt, Le, Gt, Ge, Eq, Ne, In, Index,
};

enum class MacroKind : std::uint8_t {
  All,        // args: range, predicate
  Exists,     // args: range, predicate
  ExistsOne,  // args: range, predicate
  Map,        // args: range, transform
  MapFilter,  // args: range, filter, transform
  Filter,     // args: range, predicate
};

struct Expr {
  ExprKind kind = ExprKind::Literal;
  Op op = Op::Not;
  MacroKind macro = MacroKind::All;
  bool member = false;       // Call: receiver style
  int builtin = -1;          // Call: index of the standard function, -1 if none
  std::uint32_t offset = 0;  // byte offset in the source, for messages
  std::uint32_t height = 1;  // 1 + height of the deepest child
  std::string name;          // Ident, Select/Has field, Call function, comprehension variable
  std::string qualified;     // Select over a name chain: the dotted name
  Value literal;
  // Call of matches() with a literal pattern: the pattern compiled, or
  // failed to compile.
  std::shared_ptr<const re2::RE2> pattern;
  std::vector<std::unique_ptr<Expr>> args;
};

}  // namespace stackvet::lang::cel::detail
