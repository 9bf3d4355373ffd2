// SemanticModel -> DiagnosticModel: the flattened record that rule engines
// read. Everything is copied; hash-map contents are written in byte order.
#include <algorithm>
#include <new>
#include <utility>

#include "template-model/src/conditions/expr.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/scenarios.h"
#include "template-model/src/resolver/serialization_json.h"

namespace stackvet::template_model::model {
namespace {

namespace dm = diagnostic_model;
using resolver::RefKind;
using resolver::ResolverEdge;

// The pairwise relations of the conditions (each condition's mutually
// exclusive partners, the exclusion pairs) can grow with the square of the
// Conditions section, and each exclusion test runs a satisfiability search.
// They share one allowance proportional to the section, in units of about
// one satisfiability step's time: a step counts one, a pair examined
// kUnitsPerPair (the query's own cost), an entry written kUnitsPerEntry
// (about the bytes it takes). When the allowance is spent the
// relations stop where they are and conditionSatIterationsTotal is recorded:
// the cumulative work of evaluating the template's conditions ran out.
class RelationBudget {
 public:
  static constexpr std::uint64_t kBaseUnits = std::uint64_t{1} << 22;
  static constexpr std::uint64_t kUnitsPerCondition = 512;
  static constexpr std::uint64_t kUnitsPerPair = 16;
  static constexpr std::uint64_t kUnitsPerEntry = 16;

  RelationBudget(const SemanticModel& model, std::size_t conditions)
      : model_(model),
        left_(std::min<std::uint64_t>(kBaseUnits + kUnitsPerCondition * conditions, conditions::kMaxStepsTotal)) {}

  // Takes `units` from the allowance; false (and recorded) once it is spent.
  bool spend(std::uint64_t units) {
    if (exhausted_) return false;
    if (units > left_) {
      run_out();
      return false;
    }
    left_ -= units;
    return true;
  }
  bool spend_pair() { return spend(kUnitsPerPair); }
  bool spend_entries(std::uint64_t entries) { return spend(entries * kUnitsPerEntry); }
  // Ends the relations early (the work or the memory ran out elsewhere).
  void run_out() {
    if (exhausted_) return;
    exhausted_ = true;
    model_.record_budget(BudgetKind::ConditionSatIterationsTotal);
  }
  bool exhausted() const { return exhausted_; }

 private:
  const SemanticModel& model_;
  std::uint64_t left_;
  bool exhausted_ = false;
};

constexpr std::string_view kOutputSource = "__output__";

bool hidden(std::string_view name) { return name.size() >= 2 && name.substr(0, 2) == "__"; }

void sort_unique(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::string kind_text(const RefKind& kind) {
  switch (kind.tag) {
    case RefKind::Tag::Ref: return "Ref";
    case RefKind::Tag::GetAtt: return "GetAtt";
    case RefKind::Tag::Sub: return "Sub";
    case RefKind::Tag::DependsOn: return "DependsOn";
  }
  return "Ref";
}

std::optional<std::string> attr_of(const RefKind& kind) {
  if (kind.tag == RefKind::Tag::GetAtt || kind.tag == RefKind::Tag::Sub) return kind.name;
  return std::nullopt;
}

// The records of the reference lists, one graph edge each.
dm::ReferenceEdge edge_record(const ResolverEdge& e) {
  return {e.source, e.source_path, e.target, kind_text(e.kind), attr_of(e.kind), e.condition_context};
}
dm::OutgoingRef outgoing_record(const ResolverEdge& e) {
  return {e.source_path, e.target, kind_text(e.kind), attr_of(e.kind), e.condition_context};
}
dm::IncomingRef incoming_record(const ResolverEdge& e) {
  return {e.source, e.source_path, kind_text(e.kind), attr_of(e.kind)};
}

// A resource's outgoing edges in edge order.
std::vector<const ResolverEdge*> outgoing_in_order(const graph::ReferenceGraph& graph, std::string_view id) {
  std::vector<const ResolverEdge*> out;
  auto it = graph.by_source.find(lookup_key(id));
  if (it == graph.by_source.end()) return out;
  std::vector<std::uint32_t> positions = it->second;
  std::sort(positions.begin(), positions.end());
  out.reserve(positions.size());
  for (std::uint32_t pos : positions) {
    if (pos < graph.edges.size()) out.push_back(&graph.edges[pos]);
  }
  return out;
}

// The graph's cycles the model lists: in a serverless template, none through
// a serverless resource.
template <typename Each>
void for_each_listed_cycle(const SemanticModel& m, Each&& each) {
  const bool serverless = std::find(m.transforms.begin(), m.transforms.end(), "AWS::Serverless-2016-10-31") !=
                          m.transforms.end();
  for (const auto& cycle : m.reference_graph.cycles) {
    if (serverless && std::any_of(cycle.begin(), cycle.end(), [&](const std::string& id) {
          auto it = m.resources.find(id);
          return it != m.resources.end() && it->second.resource_type.rfind("AWS::Serverless::", 0) == 0;
        })) {
      continue;
    }
    each(cycle);
  }
}

template <typename Set>
std::vector<std::string> sorted_members(const Set& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::stable_sort(out.begin(), out.end());
  return out;
}

template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return out;
}

JsonData mappings_json(const resolver::Mappings& mappings) {
  JsonObject out;
  for (const auto* top : sorted_entries(mappings)) {
    JsonObject first;
    for (const auto* second : sorted_entries(top->second)) {
      JsonObject leaves;
      for (const auto* leaf : sorted_entries(second->second)) leaves.append(leaf->first, leaf->second);
      first.append(second->first, std::move(leaves));
    }
    out.append(top->first, std::move(first));
  }
  return out;
}

template <typename From>
std::vector<dm::PathVariable> path_variables(const std::vector<From>& pairs) {
  std::vector<dm::PathVariable> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back({p.path, p.value});
  return out;
}

}  // namespace

namespace detail {

bool keeps_output_edge(std::string_view source_path) {
  std::string_view rest;
  if (auto at = source_path.find("/Value"); at != std::string_view::npos) {
    rest = source_path.substr(at + 6);
  } else if (source_path.substr(0, 5) == "Value") {
    rest = source_path.substr(5);
  }
  bool skip_next = false;
  while (!rest.empty()) {
    auto dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    if (segment.empty()) continue;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (segment == "Fn::If") {
      skip_next = true;
      continue;
    }
    return segment.size() >= 4 && segment.substr(0, 4) == "Fn::";
  }
  return true;
}

}  // namespace detail

namespace {

// `references`: with the resource's outgoing and incoming references.
dm::DiagnosticResource resource_record(const ResolvedResource& r, const graph::ReferenceGraph& graph,
                                       bool references) {
  dm::DiagnosticResource out;
  out.resource_type = r.resource_type;
  out.condition = r.condition;
  out.depends_on = r.depends_on;
  if (r.deletion_policy) out.deletion_policy = serialization::resolved_value_to_json(*r.deletion_policy);
  if (r.update_replace_policy) {
    out.update_replace_policy = serialization::resolved_value_to_json(*r.update_replace_policy);
  }
  out.creation_policy = r.creation_policy.to_optional();
  out.update_policy = r.update_policy.to_optional();
  for (const auto& [name, value] : r.properties) {
    out.properties.emplace(name, serialization::resolved_value_to_json(value));
  }
  if (references) {
    if (auto it = graph.by_source.find(lookup_key(r.logical_id)); it != graph.by_source.end()) {
      std::vector<std::uint32_t> positions = it->second;
      std::sort(positions.begin(), positions.end());
      out.outgoing_refs.reserve(positions.size());
      for (std::uint32_t pos : positions) {
        if (pos < graph.edges.size()) out.outgoing_refs.push_back(outgoing_record(graph.edges[pos]));
      }
    }
    for (const ResolverEdge* e : graph.edges_to(r.logical_id)) out.incoming_refs.push_back(incoming_record(*e));
  }
  const ResourceDiagnostics& d = *r.diagnostics;
  out.find_in_map_refs = d.find_in_map_refs;
  out.simple_subs = path_variables(d.simple_subs);
  out.redundant_subs = d.redundant_subs;
  out.empty_joins = d.empty_joins;
  out.hardcoded_partition_arns = d.hardcoded_partition_arns;
  for (const auto& c : d.conditionally_null_props) {
    out.conditionally_null_props.push_back({c.path, c.condition, c.null_in_true_branch});
  }
  out.condition_refs = d.condition_refs;
  for (const auto& f : d.foreach_expansions) {
    out.for_each_expansions.push_back({f.property_path, f.identifier, f.collection_source});
  }
  out.unsubstituted_variables = path_variables(d.unsubstituted_variables);
  out.unused_sub_keys = path_variables(d.unused_sub_keys);
  out.raw_pseudo_params = path_variables(d.raw_pseudo_params);
  out.secretsmanager_ref_paths = d.secretsmanager_ref_paths;
  for (const auto& p : d.invalid_refs) out.invalid_refs.push_back({p.path, p.value});
  return out;
}

}  // namespace

dm::DiagnosticModel ModelQueries::to_diagnostic_model() const { return build_diagnostic_model(true); }

dm::DiagnosticModel ModelQueries::diagnostic_model_without_reference_records() const {
  dm::DiagnosticModel out = build_diagnostic_model(false);
  for_each_listed_cycle(*model_, [&](const std::vector<std::string>& cycle) { out.cycles.push_back(cycle); });
  return out;
}

std::vector<dm::OutgoingRef> ModelQueries::diagnostic_outgoing_refs(std::string_view logical_id) const {
  std::vector<dm::OutgoingRef> out;
  const ResolvedResource* r = model_->resource(logical_id);
  if (r == nullptr) return out;
  const std::vector<const ResolverEdge*> edges = outgoing_in_order(model_->reference_graph, r->logical_id);
  out.reserve(edges.size());
  for (const ResolverEdge* e : edges) out.push_back(outgoing_record(*e));
  return out;
}

std::vector<dm::IncomingRef> ModelQueries::diagnostic_incoming_refs(std::string_view logical_id) const {
  std::vector<dm::IncomingRef> out;
  const ResolvedResource* r = model_->resource(logical_id);
  if (r == nullptr) return out;
  const std::vector<const ResolverEdge*> sources = model_->reference_graph.edges_to(r->logical_id);
  out.reserve(sources.size());
  for (const ResolverEdge* e : sources) out.push_back(incoming_record(*e));
  return out;
}

std::size_t ModelQueries::diagnostic_edge_count() const { return model_->reference_graph.edges.size(); }

dm::ReferenceEdge ModelQueries::diagnostic_edge(std::size_t index) const {
  return edge_record(model_->reference_graph.edges.at(index));
}

JsonData ModelQueries::diagnostic_model_json(ReferenceRecords records, std::size_t* left_out_nodes) const {
  const SemanticModel& m = *model_;
  const graph::ReferenceGraph& graph = m.reference_graph;
  std::size_t left_out = 0;
  // A record is one JSON value and one per member: `fixed` counts the record
  // and its members always set (an edge's source, sourcePath, target and
  // kind; three of a resource's own reference records), to which attr and
  // conditionContext add when set.
  const auto record_nodes = [](const ResolverEdge& e, std::size_t fixed, bool with_context) {
    return fixed + (attr_of(e.kind) ? 1 : 0) + (with_context && e.condition_context ? 1 : 0);
  };
  const auto kept = [&](const ResolverEdge& e, std::size_t fixed) {
    if (records.depends_on || e.kind.tag != RefKind::Tag::DependsOn) return true;
    left_out += record_nodes(e, fixed, true);
    return false;
  };
  JsonData doc = dm::to_json(build_diagnostic_model(false, records.resolution_sources));
  // A record of resolutionSources is an object of three texts.
  if (!records.resolution_sources) left_out += 4 * m.value_sources.size();
  if (JsonData* resources = doc.get("resources"); resources != nullptr && resources->is_object()) {
    for (auto& [id, record] : resources->as_object()) {
      const ResolvedResource* r = m.resource(id);
      JsonData* outgoing = record.get("outgoingRefs");
      JsonData* incoming = record.get("incomingRefs");
      if (r == nullptr || outgoing == nullptr || incoming == nullptr) continue;
      JsonArray& out_list = outgoing->as_array();
      const std::vector<const ResolverEdge*> edges = outgoing_in_order(graph, r->logical_id);
      out_list.reserve(edges.size());
      for (const ResolverEdge* e : edges) {
        if (kept(*e, 4)) out_list.push_back(dm::outgoing_ref_to_json(outgoing_record(*e)));
      }
      const std::vector<const ResolverEdge*> sources = graph.edges_to(r->logical_id);
      if (!records.incoming) {
        for (const ResolverEdge* e : sources) left_out += record_nodes(*e, 4, false);
        continue;
      }
      JsonArray& in_list = incoming->as_array();
      in_list.reserve(sources.size());
      for (const ResolverEdge* e : sources) in_list.push_back(dm::incoming_ref_to_json(incoming_record(*e)));
    }
  }
  if (JsonData* edges = doc.get("edges"); edges != nullptr && edges->is_array()) {
    JsonArray& list = edges->as_array();
    list.reserve(graph.edges.size());
    for (const ResolverEdge& e : graph.edges) {
      if (kept(e, 5)) list.push_back(dm::edge_to_json(edge_record(e)));
    }
  }
  if (left_out_nodes != nullptr) *left_out_nodes = left_out;
  if (JsonData* cycles = doc.get("cycles"); cycles != nullptr && cycles->is_array()) {
    JsonArray& list = cycles->as_array();
    list.reserve(graph.cycles.size());
    for_each_listed_cycle(m, [&](const std::vector<std::string>& cycle) {
      JsonArray names;
      names.reserve(cycle.size());
      for (const std::string& name : cycle) names.emplace_back(name);
      list.emplace_back(std::move(names));
    });
  }
  return doc;
}

dm::DiagnosticModel ModelQueries::build_diagnostic_model(bool references, bool with_resolution_sources) const {
  const SemanticModel& m = *model_;
  const conditions::ConditionModel& cm = m.condition_model;
  dm::DiagnosticModel out;

  out.template_ = {m.format_version, m.description, m.transforms, m.raw_top_level_keys};

  for (const auto& [name, info] : m.parameters) out.parameters.emplace(name, dm::parameter_to_json(info));

  std::size_t shown = 0;
  for (const auto& entry : cm.conditions) shown += hidden(entry.first) ? 0 : 1;
  RelationBudget budget(m, shown);

  // The mutex groups of each member, in group order (looked up, not searched,
  // so many small groups cost no more than a few large ones).
  absl::flat_hash_map<std::string_view, std::vector<std::uint32_t>> groups_of;
  for (std::uint32_t g = 0; g < cm.mutex_groups.size(); ++g) {
    for (const std::string& member : cm.mutex_groups[g].conditions) {
      auto& list = groups_of[member];
      if (list.empty() || list.back() != g) list.push_back(g);
    }
  }

  for (const auto& [name, expr] : cm.conditions) {
    if (hidden(name)) continue;
    dm::DiagnosticCondition c;
    c.expression = conditions::render_expr(expr);
    std::vector<std::string> deps;
    conditions::referenced_conditions(expr, deps);
    sort_unique(deps);
    if (!deps.empty()) c.deps = std::move(deps);
    if (auto it = groups_of.find(std::string_view(name)); it != groups_of.end() && !budget.exhausted()) {
      std::vector<std::string> mutex_with;
      try {
        for (std::uint32_t g : it->second) {
          const auto& members = cm.mutex_groups[g].conditions;
          if (!budget.spend_entries(members.size() - 1)) break;
          for (const auto& member : members) {
            if (member != name) mutex_with.push_back(member);
          }
        }
      } catch (const std::bad_alloc&) {
        budget.run_out();
      }
      if (!mutex_with.empty()) c.mutex_with = std::move(mutex_with);
    }
    out.conditions.insert_or_assign(name, std::move(c));
  }

  out.condition_param_refs = conditions::condition_param_refs(cm);
  for (const auto& imp : cm.implications) {
    if (hidden(imp.antecedent) || hidden(imp.consequent)) continue;
    out.condition_implications.push_back({imp.antecedent, imp.consequent});
  }
  for (const auto& group : cm.mutex_groups) {
    if (std::any_of(group.conditions.begin(), group.conditions.end(), [](const auto& n) { return hidden(n); })) {
      continue;
    }
    out.condition_mutex_groups.push_back({group.conditions, group.parameter, group.values});
  }
  {
    std::vector<std::string_view> names;
    for (const auto& entry : cm.conditions) {
      if (!hidden(entry.first)) names.push_back(entry.first);
    }
    std::stable_sort(names.begin(), names.end());
    try {
      for (std::size_t i = 0; i < names.size() && !budget.exhausted(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
          const std::uint64_t before = cm.satisfiability_work.load(std::memory_order_relaxed);
          if (cm.satisfiability_spent() || !budget.spend_pair()) break;
          const bool compatible = conditions::compatible(cm, names[i], names[j]);
          const std::uint64_t after = cm.satisfiability_work.load(std::memory_order_relaxed);
          if (!budget.spend(after - before)) break;
          if (!compatible) {
            if (!budget.spend_entries(2)) break;
            out.condition_exclusions.push_back({std::string(names[i]), std::string(names[j])});
          }
        }
        if (cm.satisfiability_spent()) break;
      }
    } catch (const std::bad_alloc&) {
      budget.run_out();
    }
  }

  // Resources in name order, each appended at the maps' end: an insert in
  // hash order would walk the tree from its root, a cache miss per level on
  // a large template.
  const auto resources = resources_by_name();
  for (const auto& [id, r] : resources) {
    if (r->condition) out.resource_condition_map.emplace_hint(out.resource_condition_map.end(), id, *r->condition);
  }
  out.mappings = mappings_json(m.mappings);
  for (const auto& [id, r] : resources) {
    out.resources.emplace_hint(out.resources.end(), id, resource_record(*r, m.reference_graph, references));
  }

  // GetAtt references of outputs that arrive through graph edges only.
  absl::flat_hash_map<std::string, std::vector<dm::GetAttRef>> edge_getatts;
  for (const ResolverEdge& e : m.reference_graph.edges) {
    if (e.kind.tag != RefKind::Tag::GetAtt || e.source.substr(0, kOutputSource.size()) != kOutputSource) continue;
    if (!detail::keeps_output_edge(e.source_path)) continue;
    edge_getatts[e.source.substr(kOutputSource.size())].push_back({e.target, e.kind.name});
  }
  for (const auto& [name, o] : m.outputs) {
    dm::DiagnosticOutput d;
    d.value = serialization::resolved_value_to_json(o.value);
    d.description = o.description;
    d.condition = o.condition;
    if (o.export_name) d.export_name = serialization::resolved_value_to_json(*o.export_name);
    std::vector<serialization::GetAttRef> refs;
    serialization::collect_getatt_refs(o.value, refs);
    for (auto& g : refs) d.getatt_refs.push_back({std::move(g.resource), std::move(g.attribute)});
    if (auto it = edge_getatts.find(name); it != edge_getatts.end()) {
      for (const auto& g : it->second) {
        if (std::find(d.getatt_refs.begin(), d.getatt_refs.end(), g) == d.getatt_refs.end()) {
          d.getatt_refs.push_back(g);
        }
      }
    }
    resolved_value::collect_conditions(o.value, d.condition_refs);
    sort_unique(d.condition_refs);
    out.outputs.emplace(name, std::move(d));
  }

  if (references) {
    out.edges.reserve(m.reference_graph.edges.size());
    for (const ResolverEdge& e : m.reference_graph.edges) out.edges.push_back(edge_record(e));
    for_each_listed_cycle(m, [&](const std::vector<std::string>& cycle) { out.cycles.push_back(cycle); });
  }
  out.output_empty_joins = m.output_empty_joins;
  out.sam_implicit_resources = sorted_members(m.sam_implicit_resources);
  out.globals_param_refs = m.globals_param_refs;
  out.is_cdk = m.is_cdk;
  out.fn_if_conditions = m.fn_if_conditions;
  out.find_in_map_names = sorted_members(m.find_in_map_names);
  out.params_referenced_in_definitions = sorted_members(m.params_referenced_in_definitions);
  out.has_dynamic_findinmap_name = m.has_dynamic_findinmap_name;
  out.has_parse_errors = std::any_of(m.diagnostics.begin(), m.diagnostics.end(), [](const ModelDiagnostic& d) {
    return !d.rule_id.empty() && d.rule_id[0] == 'F' && d.phase == diagnostic::ModelPhase::Parse;
  });
  for (const TemplateRule& rule : m.rules) {
    dm::DiagnosticRule r{rule.name, rule.condition, {}};
    for (const auto& a : rule.assertions) r.assertions.push_back({a.assert_expr, a.assert_description});
    out.parsed_rules.push_back(std::move(r));
  }
  if (with_resolution_sources) {
    out.resolution_sources.reserve(m.value_sources.size());
    for (const auto* entry : sorted_entries(m.value_sources)) {
      out.resolution_sources.push_back({entry->first.first, entry->first.second, entry->second});
    }
  }
  return out;
}

}  // namespace stackvet::template_model::model
