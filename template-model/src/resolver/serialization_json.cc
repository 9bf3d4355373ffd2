#include "template-model/src/resolver/serialization_json.h"

#include "absl/container/flat_hash_map.h"

namespace stackvet::template_model::serialization {

using resolver::ResolvedValue;

namespace {

// Map entries as an object: a repeated key keeps its first position and
// takes the later value; entries whose conversion gives nothing are left out.
template <typename Convert>
JsonData map_to_object(const std::vector<resolver::MapEntry>& entries, const Convert& convert) {
  JsonObject out;
  out.reserve(entries.size());
  absl::flat_hash_map<std::string_view, std::size_t> position;
  for (const resolver::MapEntry& e : entries) {
    std::optional<JsonData> j = convert(e.value());
    if (!j) continue;
    auto [it, inserted] = position.try_emplace(e.key, out.size());
    if (inserted) out.append(e.key, std::move(*j));
    else out.members()[it->second].value = std::move(*j);
  }
  return JsonData(std::move(out));
}

}  // namespace

// The walks below recurse over the value's structure; the resolver bounds its
// nesting (depth limit), so their depth is bounded too.

std::string ref_kind_text(const resolver::RefKind& kind) {
  switch (kind.tag) {
    case resolver::RefKind::Tag::Ref: return "resource";
    case resolver::RefKind::Tag::GetAtt: return "getatt:" + kind.name;
    case resolver::RefKind::Tag::Sub: return "sub:" + kind.name;
    case resolver::RefKind::Tag::DependsOn: return "dependson";
  }
  return "resource";
}

JsonData resolved_value_to_json(const ResolvedValue& value) {
  switch (value.kind()) {
    case ResolvedValue::Kind::Concrete:
      return value.if_concrete()->value;
    case ResolvedValue::Kind::List: {
      JsonArray out;
      out.reserve(value.if_list()->items.size());
      for (const ResolvedValue& item : value.if_list()->items) out.push_back(resolved_value_to_json(item));
      return out;
    }
    case ResolvedValue::Kind::Map: {
      return map_to_object(value.if_map()->entries, [](const ResolvedValue& v) -> std::optional<JsonData> {
        return resolved_value_to_json(v);
      });
    }
    case ResolvedValue::Kind::Enum: {
      JsonArray variants;
      variants.reserve(value.if_enum()->variants.size());
      for (const ResolvedValue& v : value.if_enum()->variants) variants.push_back(resolved_value_to_json(v));
      JsonObject out;
      out.append("__enum", std::move(variants));
      return out;
    }
    case ResolvedValue::Kind::Conditional: {
      const resolver::Conditional& c = *value.if_conditional();
      JsonObject out;
      out.append("__conditional", c.condition);
      out.append("__if_true", resolved_value_to_json(*c.if_true));
      out.append("__if_false", resolved_value_to_json(*c.if_false));
      return out;
    }
    case ResolvedValue::Kind::Reference: {
      JsonObject out;
      out.append("__ref", value.if_reference()->target);
      out.append("__kind", ref_kind_text(value.if_reference()->kind));
      return out;
    }
    case ResolvedValue::Kind::Dynamic: {
      JsonObject out;
      out.append("__dynamic", value.if_dynamic()->reason);
      return out;
    }
    case ResolvedValue::Kind::TypedDynamic: {
      JsonObject out;
      out.append("__dynamic", value.if_typed_dynamic()->reason);
      out.append("__param_type", value.if_typed_dynamic()->param_type);
      return out;
    }
  }
  return JsonData();
}

std::optional<JsonData> resolved_value_to_plain_json(const ResolvedValue& value) {
  const ResolvedValue* v = &value;
  while (const resolver::Conditional* c = v->if_conditional()) v = c->if_true.get();
  switch (v->kind()) {
    case ResolvedValue::Kind::Concrete:
      return v->if_concrete()->value;
    case ResolvedValue::Kind::List: {
      JsonArray out;
      for (const ResolvedValue& item : v->if_list()->items)
        if (auto j = resolved_value_to_plain_json(item)) out.push_back(std::move(*j));
      return JsonData(std::move(out));
    }
    case ResolvedValue::Kind::Map: {
      return map_to_object(v->if_map()->entries, [](const ResolvedValue& x) { return resolved_value_to_plain_json(x); });
    }
    case ResolvedValue::Kind::Enum: {
      JsonArray known;
      for (const ResolvedValue& variant : v->if_enum()->variants)
        if (auto j = resolved_value_to_plain_json(variant)) known.push_back(std::move(*j));
      if (known.empty()) return std::nullopt;
      if (known.size() == 1) return std::move(known.front());
      return JsonData(std::move(known));
    }
    default:
      return std::nullopt;
  }
}

void collect_getatt_refs(const ResolvedValue& value, std::vector<GetAttRef>& out) {
  const ResolvedValue* v = &value;
  while (const resolver::Conditional* c = v->if_conditional()) {
    collect_getatt_refs(*c->if_true, out);
    v = c->if_false.get();
  }
  if (const resolver::Reference* r = v->if_reference(); r && r->kind.tag == resolver::RefKind::Tag::GetAtt)
    out.push_back(GetAttRef{r->target, r->kind.name});
}

}  // namespace stackvet::template_model::serialization
