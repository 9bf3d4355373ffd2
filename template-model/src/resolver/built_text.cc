// The texts an Fn::Join or Fn::Sub builds, one per choice of its pieces.
#include <algorithm>
#include <utility>

#include "template-model/src/resolver/resolver.h"
#include "template-model/src/resolver/resolver_internal.h"

namespace stackvet::template_model::resolver {
namespace {

bool has_choice(const std::vector<ResolvedValue>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const ResolvedValue& v) { return v.if_conditional() != nullptr; });
}

bool all_concrete(const std::vector<ResolvedValue>& items) {
  return std::all_of(items.begin(), items.end(), [](const ResolvedValue& v) { return v.is_concrete(); });
}

}  // namespace

std::optional<std::vector<resolved_value::ValueScenario>> built_text_choices(Resolver& r, ir::NodeRef node,
                                                                            const ChoosePieces& choose) {
  if (node == ir::NULL_REF) return std::nullopt;
  const ir::Intrinsic* call = r.arena.value(node).if_intrinsic();
  if (call == nullptr) return std::nullopt;
  std::vector<resolved_value::ValueScenario> out;
  if (const auto* join = call->as<ir::Intrinsic::Join>()) {
    const std::string entry = r.path;
    r.path = entry + ".Fn::Join";
    ResolvedValue delimiter = r.resolve_node(join->delimiter);
    ResolvedValue list = r.resolve_node(join->values);
    r.path = entry;
    const List* items = list.if_list();
    if (items == nullptr || !has_choice(items->items)) {
      out.push_back({join_resolved(r, delimiter, list), {}});
      return out;
    }
    for (resolved_value::ValueScenario& s : choose(list)) {
      // A list whose chosen items are all known is a known list.
      if (const List* chosen = s.value.if_list(); chosen != nullptr && all_concrete(chosen->items))
        s.value = ResolvedValue::concrete(JsonData(concrete_items(chosen->items)));
      out.push_back({join_resolved(r, delimiter, s.value), std::move(s.conditions)});
    }
    return out;
  }
  if (const auto* sub = call->as<ir::Intrinsic::Sub>()) {
    const SourceSpan span = r.arena.node(node).span;
    std::vector<ResolvedValue> values = resolve_sub_map_values(r, *sub);
    if (!has_choice(values)) {
      out.push_back({sub_of_map_values(r, *sub, span, std::move(values)), {}});
      return out;
    }
    List pieces;
    pieces.items = std::move(values);
    for (resolved_value::ValueScenario& s : choose(ResolvedValue(std::move(pieces)))) {
      List* chosen = std::get_if<List>(&s.value.v);
      if (chosen == nullptr) continue;
      out.push_back({sub_of_map_values(r, *sub, span, std::move(chosen->items)), std::move(s.conditions)});
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace stackvet::template_model::resolver
