// Parsed form of a Guard rules file.
//
// A file holds `let` assignments, named rules (`rule name [when conds] {...}`),
// parameterized rules (`rule name(a, b) {...}`) and clauses outside any rule,
// which form the rule named "default". A block is a list of assignments and a
// conjunction: every `Disjunction` must pass, and a disjunction (clauses
// joined by `or`) passes when one of its clauses does.
//
// Clauses come in these kinds:
//   Access            `[some] lhs [not|!] op [rhs] [<<message>>]`, such as
//                     `Properties.Size <= 100` or `%buckets !empty`
//   NamedRule         `[not|!] rule_name [<<message>>]`
//   ParameterizedCall `[not|!] rule_name(arg, ...) [<<message>>]`
//   QueryBlock        `[some] query { block }`: the block runs once per selected value
//                     (also inside a filter: `Resources.*[ Properties { X exists } ]`)
//   TypeBlock         `AWS::S3::Bucket [when conds] { block }`: the block runs
//                     once per resource of the type (Resources.*[ Type == ... ])
//   WhenBlock         `when conds { block }`
// Blocks hang off clauses through `block`, so a walk over a rule's clauses
// reaches nested ones through `Clause::block->conjunctions`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lang/guard/src/value.h"

namespace stackvet::lang::guard {

struct Clause;
struct Block;
struct FunctionCall;
using Disjunction = std::vector<Clause>;
using Conjunctions = std::vector<Disjunction>;

// Position in the rules text (1-based line and column).
struct SourceLocation {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class QueryPartKind : std::uint8_t {
  This,        // `this`: the current value
  Variable,    // `%name` (only first)
  Keys,        // `keys` inside a filter over a map: the current key (only first)
  Key,         // `.name`, `.'quoted'`, or the first plain or quoted name
  VariableKey, // `.%name`: the keys named by the variable's values
  AllValues,   // `.*`
  AllIndices,  // `[*]`
  Index,       // `[n]` (negative counts from the end)
  Filter,      // `[ clauses ]`
};

struct QueryPart {
  QueryPartKind kind = QueryPartKind::Key;
  std::string name;  // Key name, or the name of a Variable / VariableKey
  std::int64_t index = 0;
  std::shared_ptr<const Conjunctions> filter;
  std::string filter_text;  // the filter's clauses as written
};

struct Query {
  std::vector<QueryPart> parts;
  // Renders parts[from..] in rule syntax ("Tags[*].Key").
  std::string text(std::size_t from = 0) const;
};

// The value side of a clause or assignment: a query, a literal, or a call of a
// built-in function.
struct Expr {
  enum class Kind : std::uint8_t { Query, Literal, Call };
  Kind kind = Kind::Literal;
  Query query;
  ValuePtr literal;
  std::shared_ptr<const FunctionCall> call;
  std::string text;  // as written
};

struct FunctionCall {
  std::string name;
  std::vector<Expr> args;
  SourceLocation location;
};

enum class CmpOp : std::uint8_t {
  Exists, Empty, IsString, IsList, IsStruct, IsBool, IsInt, IsFloat, IsNull,  // unary
  Eq, Lt, Le, Gt, Ge, In,                                                     // binary
};
bool is_unary(CmpOp op);
// Upper-case operator name for records ("EXISTS", "EQUALS", "IN", ...).
const char* op_name(CmpOp op);

enum class ClauseKind : std::uint8_t { Access, NamedRule, ParameterizedCall, QueryBlock, TypeBlock, WhenBlock };

struct Clause {
  ClauseKind kind = ClauseKind::Access;
  // `not`/`!` before a named-rule reference or call: inverts PASS and FAIL.
  bool negated = false;
  // `some`: one selected value suffices (default: all of them must pass).
  bool match_all = true;

  // Access: lhs, op (with `not`/`!` before it, or `!=`), optional rhs.
  // QueryBlock: lhs.query selects the values.
  Expr lhs;
  CmpOp op = CmpOp::Exists;
  bool op_negated = false;
  std::optional<Expr> rhs;

  // NamedRule / ParameterizedCall.
  std::string rule_name;
  std::vector<Expr> args;

  // TypeBlock: the resource type; TypeBlock / WhenBlock: conditions
  // (TypeBlock's may be empty).
  std::string type_name;
  std::shared_ptr<const Conjunctions> conditions;
  std::shared_ptr<const Block> block;  // QueryBlock, TypeBlock, WhenBlock

  // The author's `<< ... >>` text as written, without the delimiters.
  std::optional<std::string> custom_message;
  std::string context;  // the clause as written (without its message)
  SourceLocation location;
};

struct LetBinding {
  std::string name;
  Expr value;
  SourceLocation location;
};

struct Block {
  std::vector<LetBinding> lets;
  Conjunctions conjunctions;
};

struct Rule {
  std::string name;
  std::shared_ptr<const Conjunctions> conditions;  // `when`, may be null
  Block block;
  SourceLocation location;
};

struct ParameterizedRule {
  std::string name;
  std::vector<std::string> parameters;
  Block block;
  SourceLocation location;
};

struct RulesFile {
  std::string name;
  std::vector<LetBinding> lets;
  // Named rules in file order; clauses outside rules form one rule named
  // "default", placed where its first clause appears.
  std::vector<Rule> rules;
  std::vector<ParameterizedRule> parameterized_rules;
};

}  // namespace stackvet::lang::guard
