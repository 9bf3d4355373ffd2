#include "template-model/src/conditions/expr.h"

#include <algorithm>

#include <absl/strings/str_cat.h>
#include <absl/strings/str_join.h>

#include "template-model/src/values/coerce.h"
#include "template-model/src/values/fingerprint.h"

namespace stackvet::template_model::conditions {

using OpKind = ConditionOperand::Kind;
using ExprKind = ConditionExpr::Kind;

ConditionOperand ConditionOperand::find_in_map(std::string map, ConditionOperand top, ConditionOperand second) {
  ConditionOperand op{Kind::FindInMap, std::move(map), {}, 0, {}};
  op.keys.reserve(2);
  op.keys.push_back(std::move(top));
  op.keys.push_back(std::move(second));
  return op;
}

std::vector<std::string_view> list_items(std::string_view text) {
  std::vector<std::string_view> items;
  while (true) {
    const std::size_t comma = text.find(',');
    items.push_back(coerce::trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

ConditionExpr ConditionExpr::equals(ConditionOperand left, ConditionOperand right) {
  ConditionExpr e;
  e.kind = Kind::Equals;
  e.operands.reserve(2);
  e.operands.push_back(std::move(left));
  e.operands.push_back(std::move(right));
  return e;
}

ConditionExpr ConditionExpr::all_of(std::vector<ConditionExpr> elements) {
  ConditionExpr e;
  e.kind = Kind::And;
  e.children = std::move(elements);
  return e;
}

ConditionExpr ConditionExpr::any_of(std::vector<ConditionExpr> elements) {
  ConditionExpr e;
  e.kind = Kind::Or;
  e.children = std::move(elements);
  return e;
}

ConditionExpr ConditionExpr::negation(ConditionExpr child) {
  ConditionExpr e;
  e.kind = Kind::Not;
  e.children.push_back(std::move(child));
  return e;
}

ConditionExpr ConditionExpr::condition(std::string name) {
  ConditionExpr e;
  e.kind = Kind::Condition;
  e.name = std::move(name);
  return e;
}

namespace {

// Not wrappers are stripped in a loop so long Not chains cost no stack.
const ConditionExpr& strip_not(const ConditionExpr& expr) {
  const ConditionExpr* e = &expr;
  while (e->kind == ExprKind::Not) e = &e->child();
  return *e;
}

void append_operand(std::string& out, const ConditionOperand& op) {
  switch (op.kind) {
    case OpKind::Param:
      absl::StrAppend(&out, "Param(", op.text, ")");
      return;
    case OpKind::Literal:
      absl::StrAppend(&out, "\"", op.text, "\"");
      return;
    case OpKind::PseudoParam:
      out += op.text;
      return;
    case OpKind::FindInMap:
      absl::StrAppend(&out, "FindInMap(", op.text, ", ");
      append_operand(out, op.top_key());
      out += ", ";
      append_operand(out, op.second_key());
      out += ")";
      return;
    case OpKind::ListItem:
      absl::StrAppend(&out, "Select(", op.index, ", Param(", op.text, "))");
      return;
    case OpKind::ListJoin:
      absl::StrAppend(&out, "Join(\"", op.delimiter, "\", Param(", op.text, "))");
      return;
    case OpKind::Other:
      out += "?";
      return;
  }
}

void append_expr(std::string& out, const ConditionExpr& e) {
  switch (e.kind) {
    case ExprKind::Equals:
      out += "Equals(";
      append_operand(out, e.left());
      out += ", ";
      append_operand(out, e.right());
      out += ")";
      return;
    case ExprKind::And:
    case ExprKind::Or: {
      out += e.kind == ExprKind::And ? "And(" : "Or(";
      bool first = true;
      for (const ConditionExpr& c : e.children) {
        if (!first) out += ", ";
        first = false;
        append_expr(out, c);
      }
      out += ")";
      return;
    }
    case ExprKind::Not:
      out += "Not(";
      append_expr(out, e.child());
      out += ")";
      return;
    case ExprKind::Condition:
      absl::StrAppend(&out, "Condition(", e.name, ")");
      return;
    case ExprKind::Invalid:
      out += "Invalid";
      return;
  }
}

template <typename Out>
void walk_condition_names(const ConditionExpr& expr, Out&& add) {
  const ConditionExpr& e = strip_not(expr);
  switch (e.kind) {
    case ExprKind::Condition:
      add(e.name);
      return;
    case ExprKind::And:
    case ExprKind::Or:
      for (const ConditionExpr& c : e.children) walk_condition_names(c, add);
      return;
    default:
      return;
  }
}

bool is_bindable(const ConditionOperand& op) { return op.kind == OpKind::Param || op.kind == OpKind::PseudoParam; }
bool is_list_part(const ConditionOperand& op) { return op.kind == OpKind::ListItem || op.kind == OpKind::ListJoin; }

// A text of the list parameter whose part `op` is `literal`: the literal as
// the only item (as item `index`, after empty ones, for a ListItem).
std::string list_text_giving(const ConditionOperand& op, std::string_view literal) {
  std::string text;
  if (op.kind == OpKind::ListItem) text.assign(op.index, ',');
  text.append(literal);
  return text;
}

void operand_binding_entries(const ConditionOperand& op, EqualsBindings& out) {
  if (is_bindable(op) || is_list_part(op)) {
    out.try_emplace(op.text);
  } else if (op.kind == OpKind::FindInMap) {
    operand_binding_entries(op.top_key(), out);
    operand_binding_entries(op.second_key(), out);
  }
}

}  // namespace

std::string render_expr(const ConditionExpr& expr) {
  std::string out;
  append_expr(out, expr);
  return out;
}

std::string render_operand(const ConditionOperand& operand) {
  std::string out;
  append_operand(out, operand);
  return out;
}

void referenced_conditions(const ConditionExpr& expr, std::vector<std::string>& out) {
  walk_condition_names(expr, [&](const std::string& name) { out.push_back(name); });
}

void collect_condition_names(const ConditionExpr& expr, std::vector<std::string_view>& out) {
  walk_condition_names(expr, [&](const std::string& name) { out.emplace_back(name); });
}

void equals_bindings(const ConditionExpr& expr, EqualsBindings& out) {
  const ConditionExpr& e = strip_not(expr);
  switch (e.kind) {
    case ExprKind::And:
    case ExprKind::Or:
      for (const ConditionExpr& c : e.children) equals_bindings(c, out);
      return;
    case ExprKind::Equals: {
      const ConditionOperand& l = e.left();
      const ConditionOperand& r = e.right();
      if (is_bindable(l) && r.kind == OpKind::Literal) {
        out[l.text].push_back(r.text);
      } else if (is_bindable(r) && l.kind == OpKind::Literal) {
        out[r.text].push_back(l.text);
      } else if (is_list_part(l) && r.kind == OpKind::Literal) {
        out[l.text].push_back(list_text_giving(l, r.text));
      } else if (is_list_part(r) && l.kind == OpKind::Literal) {
        out[r.text].push_back(list_text_giving(r, l.text));
      } else {
        operand_binding_entries(l, out);
        operand_binding_entries(r, out);
      }
      return;
    }
    default:
      return;
  }
}

void operand_parameter_names(const ConditionOperand& operand, std::vector<std::string_view>& out) {
  switch (operand.kind) {
    case OpKind::Param:
    case OpKind::PseudoParam:
    case OpKind::ListItem:
    case OpKind::ListJoin:
      out.emplace_back(operand.text);
      return;
    case OpKind::FindInMap:
      operand_parameter_names(operand.top_key(), out);
      operand_parameter_names(operand.second_key(), out);
      return;
    default:
      return;
  }
}

void equals_parameter_names(const ConditionExpr& expr, std::vector<std::string_view>& out) {
  const ConditionExpr& e = strip_not(expr);
  switch (e.kind) {
    case ExprKind::And:
    case ExprKind::Or:
      for (const ConditionExpr& c : e.children) equals_parameter_names(c, out);
      return;
    case ExprKind::Equals:
      operand_parameter_names(e.left(), out);
      operand_parameter_names(e.right(), out);
      return;
    default:
      return;
  }
}

namespace {

// Names and literals are quoted with '"' and '\' escaped, so no text can
// imitate the punctuation around it and different expressions never share
// a fingerprint.
void append_call(std::string_view name, std::string_view text, std::string& out) {
  out += name;
  out += '(';
  fingerprint::write_quoted(text, out);
  out += ')';
}

void append_operand_fingerprint(const ConditionOperand& operand, std::string& out) {
  switch (operand.kind) {
    case OpKind::Param:
      append_call("P", operand.text, out);
      return;
    case OpKind::Literal:
      append_call("L", operand.text, out);
      return;
    case OpKind::PseudoParam:
      append_call("PP", operand.text, out);
      return;
    case OpKind::FindInMap:
      out += "MAP(";
      fingerprint::write_quoted(operand.text, out);
      out += ',';
      append_operand_fingerprint(operand.top_key(), out);
      out += ',';
      append_operand_fingerprint(operand.second_key(), out);
      out += ')';
      return;
    case OpKind::ListItem:
      absl::StrAppend(&out, "SEL(", operand.index, ",");
      append_call("P", operand.text, out);
      out += ')';
      return;
    case OpKind::ListJoin:
      out += "JOIN(";
      fingerprint::write_quoted(operand.delimiter, out);
      out += ',';
      append_call("P", operand.text, out);
      out += ')';
      return;
    case OpKind::Other:
      break;
  }
  out += '?';
}

}  // namespace

std::string operand_fingerprint(const ConditionOperand& operand) {
  std::string out;
  append_operand_fingerprint(operand, out);
  return out;
}

std::string fingerprint(const ConditionExpr& expr) {
  switch (expr.kind) {
    case ExprKind::Equals: {
      std::string a = operand_fingerprint(expr.left());
      std::string b = operand_fingerprint(expr.right());
      if (b < a) std::swap(a, b);
      return absl::StrCat("EQ(", a, ",", b, ")");
    }
    case ExprKind::And:
    case ExprKind::Or: {
      std::vector<std::string> parts;
      parts.reserve(expr.children.size());
      for (const ConditionExpr& c : expr.children) parts.push_back(fingerprint(c));
      std::sort(parts.begin(), parts.end());
      return absl::StrCat(expr.kind == ExprKind::And ? "AND(" : "OR(", absl::StrJoin(parts, ","), ")");
    }
    case ExprKind::Not:
      return absl::StrCat("NOT(", fingerprint(expr.child()), ")");
    case ExprKind::Condition: {
      std::string out;
      append_call("CREF", expr.name, out);
      return out;
    }
    case ExprKind::Invalid:
      return "INVALID";
  }
  return "INVALID";
}

namespace {

bool operand_has_other(const ConditionOperand& op) {
  if (op.kind == OpKind::Other) return true;
  if (op.kind == OpKind::FindInMap) return operand_has_other(op.top_key()) || operand_has_other(op.second_key());
  return false;
}

}  // namespace

bool has_other_part(const ConditionExpr& expr) {
  const ConditionExpr& e = strip_not(expr);
  switch (e.kind) {
    case ExprKind::Invalid:
      return true;
    case ExprKind::Equals:
      return operand_has_other(e.left()) || operand_has_other(e.right());
    case ExprKind::And:
    case ExprKind::Or:
      return std::any_of(e.children.begin(), e.children.end(), [](const ConditionExpr& c) { return has_other_part(c); });
    default:
      return false;
  }
}

}  // namespace stackvet::template_model::conditions
