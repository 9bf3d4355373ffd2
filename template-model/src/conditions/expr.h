// Condition expressions: the typed form of Fn::Equals / Fn::And / Fn::Or /
// Fn::Not / {"Condition": name} trees, with the small walks the condition
// analysis and the diagnostic view use.
//
//   ConditionExpr e = ConditionExpr::equals(ConditionOperand::param("Env"),
//                                           ConditionOperand::literal("prod"));
//   render_expr(e);   // Equals(Param(Env), "prod")
//   fingerprint(e);   // EQ(L("prod"),P("Env"))
//
// Trees read from a template are at most kMaxConditionDepth levels deep (the
// reader turns anything deeper into Invalid / Other), so the recursive walks
// here are bounded. Walks across condition references never recurse: they
// only report the referenced names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

namespace stackvet::template_model::conditions {

// The items of a list parameter's text: split at "," and trimmed, as the
// template service reads it.
std::vector<std::string_view> list_items(std::string_view text);

// Heterogeneous lookups in maps keyed by std::string take absl::string_view.
inline absl::string_view map_key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// Deepest expression / operand nesting the reader keeps.
inline constexpr std::size_t kMaxConditionDepth = 512;

// One operand of an equality test.
//
// A list parameter's value (CommaDelimitedList, List<...>) is its text, the
// items split at "," and trimmed: ListItem is Fn::Select of one item,
// ListJoin Fn::Join of the items with a delimiter.
struct ConditionOperand {
  enum class Kind : std::uint8_t { Param, Literal, PseudoParam, FindInMap, ListItem, ListJoin, Other };

  Kind kind = Kind::Other;
  // Param / PseudoParam / ListItem / ListJoin: the parameter's name; Literal:
  // the text; FindInMap: the map name.
  std::string text;
  // FindInMap only: the top-level key, then the second-level key.
  std::vector<ConditionOperand> keys;
  // ListItem: the item's index; ListJoin: the delimiter.
  std::uint32_t index = 0;
  std::string delimiter;

  static ConditionOperand param(std::string name) { return {Kind::Param, std::move(name), {}, 0, {}}; }
  static ConditionOperand literal(std::string text) { return {Kind::Literal, std::move(text), {}, 0, {}}; }
  static ConditionOperand pseudo_param(std::string name) { return {Kind::PseudoParam, std::move(name), {}, 0, {}}; }
  static ConditionOperand find_in_map(std::string map, ConditionOperand top, ConditionOperand second);
  static ConditionOperand list_item(std::string name, std::uint32_t index) {
    return {Kind::ListItem, std::move(name), {}, index, {}};
  }
  static ConditionOperand list_join(std::string name, std::string delimiter) {
    return {Kind::ListJoin, std::move(name), {}, 0, std::move(delimiter)};
  }
  static ConditionOperand other() { return {}; }

  const ConditionOperand& top_key() const { return keys[0]; }
  const ConditionOperand& second_key() const { return keys[1]; }

  friend bool operator==(const ConditionOperand&, const ConditionOperand&) = default;
};

// One condition expression.
struct ConditionExpr {
  enum class Kind : std::uint8_t { Equals, And, Or, Not, Condition, Invalid };

  Kind kind = Kind::Invalid;
  // Equals: the two operands (left, right).
  std::vector<ConditionOperand> operands;
  // And / Or: the elements; Not: exactly one child.
  std::vector<ConditionExpr> children;
  // Condition: the referenced name.
  std::string name;

  static ConditionExpr equals(ConditionOperand left, ConditionOperand right);
  static ConditionExpr all_of(std::vector<ConditionExpr> elements);  // And
  static ConditionExpr any_of(std::vector<ConditionExpr> elements);  // Or
  static ConditionExpr negation(ConditionExpr child);                // Not
  static ConditionExpr condition(std::string name);
  static ConditionExpr invalid() { return {}; }

  const ConditionOperand& left() const { return operands[0]; }
  const ConditionOperand& right() const { return operands[1]; }
  const ConditionExpr& child() const { return children[0]; }

  friend bool operator==(const ConditionExpr&, const ConditionExpr&) = default;
};

// Readable text: Equals(Param(Env), "prod"), And(...), Or(...), Not(...),
// Condition(name), Invalid; operands Param(name), "literal", AWS::Region,
// FindInMap(map, key, key), Select(0, Param(name)), Join(",", Param(name)), ?.
std::string render_expr(const ConditionExpr& expr);
std::string render_operand(const ConditionOperand& operand);

// Appends (copies of) the names of the conditions the expression refers to,
// in order, duplicates kept.
void referenced_conditions(const ConditionExpr& expr, std::vector<std::string>& out);
// The same walk, appending views into the expression's own texts.
void collect_condition_names(const ConditionExpr& expr, std::vector<std::string_view>& out);

// Parameter / value bindings of the expression's equality tests: a Param or
// PseudoParam compared with a Literal appends the literal under that name, a
// ListItem or ListJoin a text of the parameter that gives the literal there;
// any other parameter met (FindInMap keys included) gets an entry.
using EqualsBindings = absl::flat_hash_map<std::string, std::vector<std::string>>;
void equals_bindings(const ConditionExpr& expr, EqualsBindings& out);

// Appends every parameter name (Param, PseudoParam, ListItem, ListJoin) of
// the expression's equality tests, in walk order (FindInMap: top-level key,
// then second-level key).
void equals_parameter_names(const ConditionExpr& expr, std::vector<std::string_view>& out);
void operand_parameter_names(const ConditionOperand& operand, std::vector<std::string_view>& out);

// Canonical text in which equality operands and And / Or elements are put in
// byte order, so expressions differing only in that order compare equal.
// Names and literals are quoted (as expression fingerprints quote texts), so
// different expressions never share a text.
std::string fingerprint(const ConditionExpr& expr);
std::string operand_fingerprint(const ConditionOperand& operand);

// Whether the expression holds an Invalid part or an Other operand anywhere.
bool has_other_part(const ConditionExpr& expr);

}  // namespace stackvet::template_model::conditions
