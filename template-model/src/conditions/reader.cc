#include "template-model/src/conditions/reader.h"

#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

namespace stackvet::template_model::conditions {

namespace {

using ir::Intrinsic;
using ir::IrValue;

constexpr std::string_view kConditionRefPrefix = "Condition:";

// The name of the list parameter that a Ref at `ref` names.
std::optional<std::string> list_parameter(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters) {
  const Intrinsic* call = arena.value(ref).if_intrinsic();
  const auto* r = call != nullptr ? call->as<Intrinsic::Ref>() : nullptr;
  if (r == nullptr) return std::nullopt;
  auto it = parameters.find(r->target);
  if (it == parameters.end() || !it->second.list) return std::nullopt;
  return r->target;
}

// An Fn::Select index: a non-negative integer, or a text of decimal digits.
std::optional<std::uint32_t> list_index(const IrValue& value) {
  if (const auto* i = value.if_int()) {
    if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
  }
  const std::string* text = value.if_string();
  if (text == nullptr || text->empty() || text->size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

ConditionOperand read_operand(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters,
                              std::size_t depth) {
  if (depth > kMaxConditionDepth) return ConditionOperand::other();
  const IrValue& value = arena.value(ref);
  switch (value.kind()) {
    case IrValue::Kind::Bool:
      return ConditionOperand::literal(*value.if_bool() ? "true" : "false");
    case IrValue::Kind::Int:
      return ConditionOperand::literal(fmt::format("{}", *value.if_int()));
    case IrValue::Kind::String:
      return ConditionOperand::literal(*value.if_string());
    case IrValue::Kind::Intrinsic: {
      const Intrinsic& call = *value.if_intrinsic();
      if (const auto* r = call.as<Intrinsic::Ref>()) {
        if (r->target.size() > 4 && r->target.starts_with("AWS::")) return ConditionOperand::pseudo_param(r->target);
        if (parameters.contains(r->target)) return ConditionOperand::param(r->target);
        return ConditionOperand::other();
      }
      if (const auto* sel = call.as<Intrinsic::Select>()) {
        const std::optional<std::string> list = list_parameter(arena, sel->list, parameters);
        const std::optional<std::uint32_t> index = list_index(arena.value(sel->index));
        if (list && index) return ConditionOperand::list_item(*list, *index);
        return ConditionOperand::other();
      }
      if (const auto* join = call.as<Intrinsic::Join>()) {
        const std::optional<std::string> list = list_parameter(arena, join->values, parameters);
        const std::string* delimiter = arena.value(join->delimiter).if_string();
        if (list && delimiter != nullptr) return ConditionOperand::list_join(*list, *delimiter);
        return ConditionOperand::other();
      }
      if (const auto* f = call.as<Intrinsic::FindInMap>()) {
        std::optional<std::string_view> map = arena.string_at(f->map_name);
        return ConditionOperand::find_in_map(std::string(map.value_or("?")),
                                             read_operand(arena, f->top_level_key, parameters, depth + 1),
                                             read_operand(arena, f->second_level_key, parameters, depth + 1));
      }
      return ConditionOperand::other();
    }
    default:
      return ConditionOperand::other();
  }
}

ConditionExpr read_expr(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters,
                        std::size_t depth) {
  if (depth > kMaxConditionDepth) return ConditionExpr::invalid();
  const IrValue& value = arena.value(ref);
  auto read_list = [&](std::span<const ir::NodeRef> refs) {
    std::vector<ConditionExpr> out;
    out.reserve(refs.size());
    for (ir::NodeRef r : refs) out.push_back(read_expr(arena, r, parameters, depth + 1));
    return out;
  };
  if (const Intrinsic* call = value.if_intrinsic()) {
    if (const auto* r = call->as<Intrinsic::Ref>()) {
      if (r->target.size() >= kConditionRefPrefix.size() && r->target.starts_with(kConditionRefPrefix)) {
        return ConditionExpr::condition(r->target.substr(kConditionRefPrefix.size()));
      }
      return ConditionExpr::invalid();
    }
    if (const auto* a = call->as<Intrinsic::And>()) return ConditionExpr::all_of(read_list(a->conditions));
    if (const auto* o = call->as<Intrinsic::Or>()) return ConditionExpr::any_of(read_list(o->conditions));
    if (const auto* n = call->as<Intrinsic::Not>()) {
      return ConditionExpr::negation(read_expr(arena, n->condition, parameters, depth + 1));
    }
    if (const auto* e = call->as<Intrinsic::Equals>()) {
      return ConditionExpr::equals(read_operand(arena, e->left, parameters, depth + 1),
                                   read_operand(arena, e->right, parameters, depth + 1));
    }
    return ConditionExpr::invalid();
  }
  // Long-form condition objects that were not converted to calls.
  const ir::IrMembers* members = value.if_object();
  if (members == nullptr || members->size() != 1) return ConditionExpr::invalid();
  const ir::IrMember& m = members->front();
  const IrValue& arg = arena.value(m.node);
  const ir::NodeList* list = arg.if_array();
  if (m.key == "Fn::Or" && list != nullptr) return ConditionExpr::any_of(read_list(*list));
  if (m.key == "Fn::And" && list != nullptr) return ConditionExpr::all_of(read_list(*list));
  if (m.key == "Fn::Not" && list != nullptr && !list->empty()) {
    return ConditionExpr::negation(read_expr(arena, list->front(), parameters, depth + 1));
  }
  if (m.key == "Condition" && arg.if_string() != nullptr) return ConditionExpr::condition(*arg.if_string());
  if (m.key == "Fn::Equals" && list != nullptr && list->size() == 2) {
    return ConditionExpr::equals(read_operand(arena, (*list)[0], parameters, depth + 1),
                                 read_operand(arena, (*list)[1], parameters, depth + 1));
  }
  return ConditionExpr::invalid();
}

}  // namespace

ConditionExpr expr_from_ir(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters) {
  return read_expr(arena, ref, parameters, 0);
}

ConditionOperand operand_from_ir(const ir::IrArena& arena, ir::NodeRef ref, const ParameterDecls& parameters) {
  return read_operand(arena, ref, parameters, 0);
}

ConditionModel ConditionModel::build(const ir::IrArena& arena, ir::NodeRef conditions_section,
                                     ParameterDecls parameters, PseudoOverrides overrides, MappingTable mappings,
                                     std::shared_ptr<BudgetRecorder> exhausted_budgets) {
  std::vector<std::pair<std::string, ConditionExpr>> read;
  if (conditions_section != ir::NULL_REF) {
    if (const ir::IrMembers* members = arena.value(conditions_section).if_object()) {
      read.reserve(members->size());
      for (const ir::IrMember& m : *members) read.emplace_back(m.key, expr_from_ir(arena, m.node, parameters));
    }
  }
  return from_conditions(std::move(read), std::move(parameters), std::move(overrides), std::move(mappings),
                         std::move(exhausted_budgets));
}

void register_rule_conditions(ConditionModel& model, const ir::IrArena& arena,
                              const std::vector<RuleConditionNodes>& rules) {
  std::vector<RuleAssertionPair> pairs;
  for (const RuleConditionNodes& rule : rules) {
    const bool has_condition = rule.condition != ir::NULL_REF;
    const std::string condition_name = fmt::format("__rule_cond_{}", rule.name);
    if (has_condition) model.conditions.insert(condition_name, expr_from_ir(arena, rule.condition, model.parameters));
    for (std::size_t i = 0; i < rule.assertions.size(); ++i) {
      if (rule.assertions[i] == ir::NULL_REF) continue;
      std::string assertion_name = fmt::format("__rule_assert_{}_{}", rule.name, i);
      model.conditions.insert(assertion_name, expr_from_ir(arena, rule.assertions[i], model.parameters));
      pairs.push_back(RuleAssertionPair{has_condition ? condition_name : std::string(), std::move(assertion_name)});
    }
  }
  model.recompute_relations();
  model.rule_assertions = std::move(pairs);
  model.reset_parameter_candidates();
}

}  // namespace stackvet::template_model::conditions
