#include "bindings/src/hostlink/lower.h"

#include "template-model/src/model/queries.h"

namespace stackvet::bindings::hostlink {

using namespace template_model::diagnostic_model;
using template_model::JsonData;
using template_model::model::ModelQueries;

// The names, paths and kinds of the reference records and the DependsOn
// lists repeat throughout a model with many references: they are written as
// shared texts (WireWriter::shared_text), read by the host once each.

namespace {

template <typename T, typename F>
void write_list(WireWriter& w, const std::vector<T>& items, F&& write_item) {
  w.count(items.size());
  for (const T& item : items) write_item(item);
}

void write_optional_json(WireWriter& w, const std::optional<JsonData>& v) {
  w.optional(v, [&](const JsonData& x) { write_json_value(w, x); });
}

void write_optional_text_list(WireWriter& w, const std::optional<std::vector<std::string>>& v) {
  w.optional(v, [&](const std::vector<std::string>& texts) { write_text_list(w, texts); });
}

void write_text_lists(WireWriter& w, const std::vector<std::vector<std::string>>& lists) {
  write_list(w, lists, [&](const std::vector<std::string>& texts) { write_text_list(w, texts); });
}

void write_path_variables(WireWriter& w, const std::vector<PathVariable>& items) {
  write_list(w, items, [&](const PathVariable& p) {
    w.text(p.path);
    w.text(p.variable);
  });
}

void write_outgoing_refs(WireWriter& w, const std::vector<OutgoingRef>& refs) {
  write_list(w, refs, [&](const OutgoingRef& o) {
    w.shared_text(o.source_path);
    w.shared_text(o.target);
    w.shared_text(o.kind);
    write_optional_text(w, o.attr);
    write_optional_text(w, o.condition_context);
  });
}

void write_incoming_refs(WireWriter& w, const std::vector<IncomingRef>& refs) {
  write_list(w, refs, [&](const IncomingRef& i) {
    w.shared_text(i.source);
    w.shared_text(i.source_path);
    w.shared_text(i.kind);
    write_optional_text(w, i.attr);
  });
}

void write_edge(WireWriter& w, const ReferenceEdge& e) {
  w.shared_text(e.source);
  w.shared_text(e.source_path);
  w.shared_text(e.target);
  w.shared_text(e.kind);
  write_optional_text(w, e.attr);
  write_optional_text(w, e.condition_context);
}

// `queries`, when given, gives the resource's reference records (the
// record's own lists are then empty).
void write_resource(WireWriter& w, const std::string& id, const DiagnosticResource& r, const ModelQueries* queries) {
  w.text(r.resource_type);
  write_optional_text(w, r.condition);
  w.count(r.depends_on.size());
  for (const std::string& name : r.depends_on) w.shared_text(name);
  write_optional_json(w, r.deletion_policy);
  write_optional_json(w, r.update_replace_policy);
  write_optional_json(w, r.creation_policy);
  write_optional_json(w, r.update_policy);
  w.count(r.properties.size());
  for (const auto& [name, value] : r.properties) {
    w.text(name);
    write_json_value(w, value);
  }
  if (queries != nullptr) {
    write_outgoing_refs(w, queries->diagnostic_outgoing_refs(id));
    write_incoming_refs(w, queries->diagnostic_incoming_refs(id));
  } else {
    write_outgoing_refs(w, r.outgoing_refs);
    write_incoming_refs(w, r.incoming_refs);
  }
  write_text_list(w, r.find_in_map_refs);
  write_path_variables(w, r.simple_subs);
  write_text_list(w, r.redundant_subs);
  write_text_list(w, r.empty_joins);
  write_text_list(w, r.hardcoded_partition_arns);
  write_list(w, r.conditionally_null_props, [&](const ConditionalNull& c) {
    w.text(c.path);
    w.text(c.condition);
    w.boolean(c.null_in_true);
  });
  write_text_list(w, r.condition_refs);
  write_list(w, r.for_each_expansions, [&](const DiagnosticForEachExpansion& f) {
    w.text(f.path);
    w.text(f.identifier);
    w.text(f.collection);
  });
  write_path_variables(w, r.unsubstituted_variables);
  write_path_variables(w, r.unused_sub_keys);
  write_path_variables(w, r.raw_pseudo_params);
  write_text_list(w, r.secretsmanager_ref_paths);
  write_list(w, r.invalid_refs, [&](const PathTarget& p) {
    w.text(p.path);
    w.text(p.target);
  });
}

void write_output(WireWriter& w, const DiagnosticOutput& o) {
  write_json_value(w, o.value);
  write_optional_text(w, o.description);
  write_optional_text(w, o.condition);
  write_optional_json(w, o.export_name);
  write_list(w, o.getatt_refs, [&](const GetAttRef& g) {
    w.text(g.resource);
    w.text(g.attribute);
  });
  write_text_list(w, o.condition_refs);
}

template <typename V, typename F>
void write_map(WireWriter& w, const std::map<std::string, V>& map, F&& write_value) {
  w.count(map.size());
  for (const auto& [key, value] : map) {
    w.text(key);
    write_value(value);
  }
}

// As write_diagnostic_model; `queries`, when given, gives the reference
// records (the model's own lists are then empty).
void write_model(WireWriter& w, const DiagnosticModel& m, const ModelQueries* queries) {
  // 1 template
  write_optional_text(w, m.template_.format_version);
  write_optional_text(w, m.template_.description);
  write_text_list(w, m.template_.transforms);
  write_text_list(w, m.template_.raw_top_level_keys);
  // 2-8 parameters and conditions
  write_map(w, m.parameters, [&](const JsonData& v) { write_json_value(w, v); });
  write_map(w, m.conditions, [&](const DiagnosticCondition& c) {
    write_optional_text(w, c.expression);
    write_optional_text_list(w, c.deps);
    write_optional_text_list(w, c.mutex_with);
  });
  write_text_list(w, m.condition_param_refs);
  write_list(w, m.condition_implications, [&](const DiagnosticImplication& i) {
    w.text(i.antecedent);
    w.text(i.consequent);
  });
  write_list(w, m.condition_mutex_groups, [&](const DiagnosticMutexGroup& g) {
    write_text_list(w, g.conditions);
    w.text(g.parameter);
    write_text_list(w, g.values);
  });
  write_text_lists(w, m.condition_exclusions);
  write_map(w, m.resource_condition_map, [&](const std::string& v) { w.text(v); });
  // 9-13 mappings, resources, outputs, graph
  write_json_value(w, m.mappings);
  w.count(m.resources.size());
  for (const auto& [id, r] : m.resources) {
    w.text(id);
    write_resource(w, id, r, queries);
  }
  write_map(w, m.outputs, [&](const DiagnosticOutput& o) { write_output(w, o); });
  if (queries != nullptr) {
    const std::size_t edges = queries->diagnostic_edge_count();
    w.count(edges);
    for (std::size_t i = 0; i < edges; ++i) write_edge(w, queries->diagnostic_edge(i));
  } else {
    write_list(w, m.edges, [&](const ReferenceEdge& e) { write_edge(w, e); });
  }
  write_text_lists(w, m.cycles);
  // 14-22 template-wide observations
  write_text_list(w, m.output_empty_joins);
  write_text_list(w, m.sam_implicit_resources);
  write_text_list(w, m.globals_param_refs);
  w.boolean(m.is_cdk);
  write_text_list(w, m.fn_if_conditions);
  write_text_list(w, m.find_in_map_names);
  write_text_list(w, m.params_referenced_in_definitions);
  w.boolean(m.has_dynamic_findinmap_name);
  w.boolean(m.has_parse_errors);
  // 23-24 rules and resolution sources
  write_list(w, m.parsed_rules, [&](const DiagnosticRule& r) {
    w.text(r.name);
    write_optional_json(w, r.condition);
    write_list(w, r.assertions, [&](const DiagnosticRuleAssertion& a) {
      write_json_value(w, a.assert_expr);
      write_optional_text(w, a.assert_description);
    });
  });
  write_list(w, m.resolution_sources, [&](const ResolutionSource& s) {
    w.text(s.resource_id);
    w.text(s.property_path);
    w.text(s.source);
  });
}

}  // namespace

void write_diagnostic_model(WireWriter& w, const DiagnosticModel& model) { write_model(w, model, nullptr); }

ByteBuffer lower_diagnostic_model(const DiagnosticModel& model) {
  WireWriter w;
  write_diagnostic_model(w, model);
  return w.release();
}

ByteBuffer lower_diagnostic_model_parts(const DiagnosticModelParts& parts) {
  WireWriter w;
  write_model(w, parts.model, parts.queries);
  return w.release();
}

}  // namespace stackvet::bindings::hostlink
