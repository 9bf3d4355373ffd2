#include <algorithm>
#include <utility>
#include <vector>

#include "bindings/src/hostlink/lower.h"

namespace stackvet::bindings::hostlink {

using namespace template_model::resolver;
using template_model::JsonData;
using template_model::model::ResolvedOutput;
using template_model::model::ResolvedResource;
using template_model::model::ResourceDiagnostics;

namespace {

// One step of the walk over a resolved value: a value, or a text (a map key).
struct ValueTask {
  const ResolvedValue* value;
  std::string_view text;
};

void write_ref_kind(WireWriter& w, const RefKind& kind) {
  w.variant(static_cast<std::uint32_t>(kind.tag));
  if (kind.tag == RefKind::Tag::GetAtt || kind.tag == RefKind::Tag::Sub) w.text(kind.name);
}

// Writes the value's index and leaf fields; queues the nested values in the
// order they must follow.
void write_one(WireWriter& w, const ResolvedValue& value, std::vector<ValueTask>& stack) {
  w.variant(static_cast<std::uint32_t>(value.kind()));
  auto queue_all = [&](const std::vector<ResolvedValue>& items) {
    w.count(items.size());
    for (std::size_t i = items.size(); i-- > 0;) stack.push_back({&items[i], {}});
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Concrete>) {
          write_json_value(w, v.value);
        } else if constexpr (std::is_same_v<V, List>) {
          queue_all(v.items);
        } else if constexpr (std::is_same_v<V, Enum>) {
          queue_all(v.variants);
        } else if constexpr (std::is_same_v<V, Map>) {
          w.count(v.entries.size());
          for (std::size_t i = v.entries.size(); i-- > 0;) {
            stack.push_back({&v.entries[i].value(), {}});
            stack.push_back({nullptr, v.entries[i].key});
          }
        } else if constexpr (std::is_same_v<V, Conditional>) {
          w.text(v.condition);
          stack.push_back({v.if_false.get(), {}});
          stack.push_back({v.if_true.get(), {}});
        } else if constexpr (std::is_same_v<V, Reference>) {
          w.text(v.target);
          write_ref_kind(w, v.kind);
        } else if constexpr (std::is_same_v<V, Dynamic>) {
          w.text(v.reason);
        } else {
          static_assert(std::is_same_v<V, TypedDynamic>);
          w.text(v.reason);
          w.text(v.param_type);
        }
      },
      value.v);
}

void write_optional_resolved(WireWriter& w, const std::optional<ResolvedValue>& v) {
  w.optional(v, [&](const ResolvedValue& x) { write_resolved_value(w, x); });
}

// The resource attributes held in boxes, written as optionals.
void write_boxed_resolved(WireWriter& w, const template_model::model::BoxedOptional<ResolvedValue>& v) {
  w.tag(v.has_value());
  if (v) write_resolved_value(w, *v);
}

void write_boxed_json(WireWriter& w, const template_model::model::BoxedOptional<JsonData>& v) {
  w.tag(v.has_value());
  if (v) write_json_value(w, *v);
}

void write_pairs(WireWriter& w, const std::vector<PathValuePair>& pairs) {
  w.count(pairs.size());
  for (const PathValuePair& p : pairs) {
    w.text(p.path);
    w.text(p.value);
  }
}

void write_resource_diagnostics(WireWriter& w, const ResourceDiagnostics& d) {
  write_text_list(w, d.find_in_map_refs);
  write_pairs(w, d.simple_subs);
  write_text_list(w, d.redundant_subs);
  write_text_list(w, d.empty_joins);
  write_text_list(w, d.condition_refs);
  write_text_list(w, d.hardcoded_partition_arns);
  w.count(d.conditionally_null_props.size());
  for (const auto& c : d.conditionally_null_props) {
    w.text(c.path);
    w.text(c.condition);
    w.boolean(c.null_in_true_branch);
  }
  w.count(d.foreach_expansions.size());
  for (const auto& f : d.foreach_expansions) {
    w.text(f.property_path);
    w.text(f.identifier);
    w.text(f.collection_source);
  }
  write_pairs(w, d.unsubstituted_variables);
  write_pairs(w, d.unused_sub_keys);
  write_pairs(w, d.raw_pseudo_params);
  write_text_list(w, d.secretsmanager_ref_paths);
  write_pairs(w, d.invalid_refs);
}

// A hash map's entries in key order.
template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// `write_value(w, value)` writes one value.
template <typename Map, typename F>
void write_sorted_map(WireWriter& w, const Map& map, F&& write_value) {
  w.count(map.size());
  for (const auto* entry : sorted_entries(map)) {
    w.text(entry->first);
    write_value(w, entry->second);
  }
}

template <typename Map, typename F>
ByteBuffer lower_sorted_map(const Map& map, F&& write_value) {
  WireWriter w;
  write_sorted_map(w, map, write_value);
  return w.release();
}

}  // namespace

void write_resolved_value(WireWriter& w, const ResolvedValue& root) {
  std::vector<ValueTask> stack{{&root, {}}};
  while (!stack.empty()) {
    ValueTask task = stack.back();
    stack.pop_back();
    if (task.value == nullptr) w.text(task.text);
    else write_one(w, *task.value, stack);
  }
}

void write_resolved_resource(WireWriter& w, const ResolvedResource& r) {
  w.text(r.logical_id);
  w.text(r.resource_type);
  write_optional_text(w, r.condition);
  write_text_list(w, r.depends_on);
  write_boxed_resolved(w, r.deletion_policy);
  write_boxed_resolved(w, r.update_replace_policy);
  write_boxed_json(w, r.update_policy);
  write_boxed_json(w, r.creation_policy);
  write_boxed_json(w, r.metadata);
  write_sorted_map(w, r.properties, write_resolved_value);
  w.boolean(r.properties_dynamic);
  write_resource_diagnostics(w, *r.diagnostics);
}

void write_parameter_info(WireWriter& w, const ParameterInfo& p) {
  w.text(p.param_type);
  write_optional_text(w, p.default_value);
  w.optional(p.allowed_values, [&](const std::vector<std::string>& values) { write_text_list(w, values); });
  write_optional_text(w, p.allowed_pattern);
  w.optional(p.min_length, [&](std::uint64_t v) { w.u64(v); });
  w.optional(p.max_length, [&](std::uint64_t v) { w.u64(v); });
  w.optional(p.min_value, [&](std::int64_t v) { w.i64(v); });
  w.optional(p.max_value, [&](std::int64_t v) { w.i64(v); });
  write_optional_text(w, p.description);
  w.boolean(p.no_echo);
  w.optional(p.allowed_pattern_valid, [&](bool v) { w.boolean(v); });
  w.optional(p.default_matches_allowed_pattern, [&](bool v) { w.boolean(v); });
}

void write_resolved_output(WireWriter& w, const ResolvedOutput& o) {
  write_resolved_value(w, o.value);
  write_optional_text(w, o.description);
  write_optional_text(w, o.condition);
  write_optional_resolved(w, o.export_name);
}

ByteBuffer lower_resources(const ResourceMap& resources) { return lower_sorted_map(resources, write_resolved_resource); }

ByteBuffer lower_parameters(const ParameterMap& parameters) {
  return lower_sorted_map(parameters, write_parameter_info);
}

ByteBuffer lower_outputs(const OutputMap& outputs) { return lower_sorted_map(outputs, write_resolved_output); }

}  // namespace stackvet::bindings::hostlink
