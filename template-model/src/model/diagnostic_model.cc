#include "template-model/src/model/diagnostic_model.h"

#include <utility>

#include "template-model/src/json/writer.h"

namespace stackvet::template_model::diagnostic_model {
namespace {

// The helpers take their part of the model by value or by rvalue and move
// its texts and values into the JSON form: the property and output values
// and the reference records are the bulk of a large template's model.

JsonData opt_text(std::optional<std::string> text) {
  return text ? JsonData(std::move(*text)) : JsonData(nullptr);
}

JsonData opt_json(std::optional<JsonData> value) { return value ? std::move(*value) : JsonData(nullptr); }

JsonData texts(std::vector<std::string> list) {
  JsonArray out;
  out.reserve(list.size());
  for (auto& t : list) out.emplace_back(std::move(t));
  return out;
}

JsonData text_lists(std::vector<std::vector<std::string>>&& lists) {
  JsonArray out;
  out.reserve(lists.size());
  for (auto& l : lists) out.push_back(texts(std::move(l)));
  return out;
}

template <typename T, typename F>
JsonData records(std::vector<T>&& list, F&& one) {
  JsonArray out;
  out.reserve(list.size());
  for (auto& item : list) out.push_back(one(std::move(item)));
  return out;
}

template <typename T, typename F>
JsonData keyed(std::map<std::string, T>&& map, F&& one) {
  JsonObject out;
  out.reserve(map.size());
  for (auto& [key, value] : map) out.append(key, one(std::move(value)));
  return out;
}

JsonData same(JsonData&& v) { return std::move(v); }

JsonData path_variable(PathVariable&& p) {
  JsonObject o;
  o.append("path", std::move(p.path));
  o.append("variable", std::move(p.variable));
  return o;
}

JsonData path_target(PathTarget&& p) {
  JsonObject o;
  o.append("path", std::move(p.path));
  o.append("target", std::move(p.target));
  return o;
}

JsonData condition_json(DiagnosticCondition&& c) {
  JsonObject o;
  if (c.expression) o.append("expression", std::move(*c.expression));
  if (c.deps) o.append("deps", texts(std::move(*c.deps)));
  if (c.mutex_with) o.append("mutexWith", texts(std::move(*c.mutex_with)));
  return o;
}

// The reference records are the bulk of a template with many edges: each
// reserves exactly the members it gets.
JsonData edge_json(ReferenceEdge&& e) {
  JsonObject o;
  o.reserve(4 + (e.attr ? 1 : 0) + (e.condition_context ? 1 : 0));
  o.append("source", std::move(e.source));
  o.append("sourcePath", std::move(e.source_path));
  o.append("target", std::move(e.target));
  o.append("kind", std::move(e.kind));
  if (e.attr) o.append("attr", std::move(*e.attr));
  if (e.condition_context) o.append("conditionContext", std::move(*e.condition_context));
  return o;
}

JsonData outgoing_json(OutgoingRef&& e) {
  JsonObject o;
  o.reserve(3 + (e.attr ? 1 : 0) + (e.condition_context ? 1 : 0));
  o.append("sourcePath", std::move(e.source_path));
  o.append("target", std::move(e.target));
  o.append("kind", std::move(e.kind));
  if (e.attr) o.append("attr", std::move(*e.attr));
  if (e.condition_context) o.append("conditionContext", std::move(*e.condition_context));
  return o;
}

JsonData incoming_json(IncomingRef&& e) {
  JsonObject o;
  o.reserve(3 + (e.attr ? 1 : 0));
  o.append("source", std::move(e.source));
  o.append("sourcePath", std::move(e.source_path));
  o.append("kind", std::move(e.kind));
  if (e.attr) o.append("attr", std::move(*e.attr));
  return o;
}

JsonData resource_json(DiagnosticResource&& r) {
  JsonObject o;
  o.reserve(23);
  o.append("resourceType", std::move(r.resource_type));
  o.append("condition", opt_text(std::move(r.condition)));
  o.append("dependsOn", texts(std::move(r.depends_on)));
  o.append("deletionPolicy", opt_json(std::move(r.deletion_policy)));
  o.append("updateReplacePolicy", opt_json(std::move(r.update_replace_policy)));
  o.append("creationPolicy", opt_json(std::move(r.creation_policy)));
  o.append("updatePolicy", opt_json(std::move(r.update_policy)));
  o.append("properties", keyed(std::move(r.properties), same));
  o.append("outgoingRefs", records(std::move(r.outgoing_refs), outgoing_json));
  o.append("incomingRefs", records(std::move(r.incoming_refs), incoming_json));
  o.append("findInMapRefs", texts(std::move(r.find_in_map_refs)));
  o.append("simpleSubs", records(std::move(r.simple_subs), path_variable));
  o.append("redundantSubs", texts(std::move(r.redundant_subs)));
  o.append("emptyJoins", texts(std::move(r.empty_joins)));
  o.append("hardcodedPartitionArns", texts(std::move(r.hardcoded_partition_arns)));
  o.append("conditionallyNullProps", records(std::move(r.conditionally_null_props), [](ConditionalNull&& c) {
             JsonObject n;
             n.append("path", std::move(c.path));
             n.append("condition", std::move(c.condition));
             n.append("nullInTrue", c.null_in_true);
             return JsonData(std::move(n));
           }));
  o.append("conditionRefs", texts(std::move(r.condition_refs)));
  o.append("forEachExpansions", records(std::move(r.for_each_expansions), [](DiagnosticForEachExpansion&& f) {
             JsonObject n;
             n.append("path", std::move(f.path));
             n.append("identifier", std::move(f.identifier));
             n.append("collection", std::move(f.collection));
             return JsonData(std::move(n));
           }));
  o.append("unsubstitutedVariables", records(std::move(r.unsubstituted_variables), path_variable));
  o.append("unusedSubKeys", records(std::move(r.unused_sub_keys), path_variable));
  o.append("rawPseudoParams", records(std::move(r.raw_pseudo_params), path_variable));
  o.append("secretsmanagerRefPaths", texts(std::move(r.secretsmanager_ref_paths)));
  o.append("invalidRefs", records(std::move(r.invalid_refs), path_target));
  return o;
}

JsonData output_json(DiagnosticOutput&& out) {
  JsonObject o;
  o.append("value", std::move(out.value));
  o.append("description", opt_text(std::move(out.description)));
  o.append("condition", opt_text(std::move(out.condition)));
  o.append("exportName", opt_json(std::move(out.export_name)));
  o.append("getattRefs", records(std::move(out.getatt_refs), [](GetAttRef&& g) {
             JsonObject n;
             n.append("resource", std::move(g.resource));
             n.append("attribute", std::move(g.attribute));
             return JsonData(std::move(n));
           }));
  o.append("conditionRefs", texts(std::move(out.condition_refs)));
  return o;
}

JsonData rule_json(DiagnosticRule&& rule) {
  JsonObject o;
  o.append("name", std::move(rule.name));
  o.append("condition", opt_json(std::move(rule.condition)));
  o.append("assertions", records(std::move(rule.assertions), [](DiagnosticRuleAssertion&& a) {
             JsonObject n;
             n.append("assertExpr", std::move(a.assert_expr));
             if (a.assert_description) n.append("assertDescription", std::move(*a.assert_description));
             return JsonData(std::move(n));
           }));
  return o;
}

}  // namespace

JsonData parameter_to_json(const resolver::ParameterInfo& info) {
  JsonObject o;
  o.reserve(11);
  o.append("type", info.param_type);
  o.append("default", opt_text(info.default_value));
  o.append("allowedValues", info.allowed_values ? texts(*info.allowed_values) : JsonData(nullptr));
  o.append("allowedPattern", opt_text(info.allowed_pattern));
  o.append("allowedPatternValid",
           info.allowed_pattern_valid ? JsonData(*info.allowed_pattern_valid) : JsonData(nullptr));
  o.append("defaultMatchesAllowedPattern", info.default_matches_allowed_pattern
                                               ? JsonData(*info.default_matches_allowed_pattern)
                                               : JsonData(nullptr));
  o.append("minLength", info.min_length ? JsonData(static_cast<unsigned long long>(*info.min_length))
                                        : JsonData(nullptr));
  o.append("maxLength", info.max_length ? JsonData(static_cast<unsigned long long>(*info.max_length))
                                        : JsonData(nullptr));
  o.append("minValue", info.min_value ? JsonData(static_cast<long long>(*info.min_value)) : JsonData(nullptr));
  o.append("maxValue", info.max_value ? JsonData(static_cast<long long>(*info.max_value)) : JsonData(nullptr));
  o.append("noEcho", info.no_echo);
  return o;
}

JsonData to_json(DiagnosticModel&& m) {
  JsonObject o;
  o.reserve(24);
  {
    JsonObject t;
    t.append("formatVersion", opt_text(std::move(m.template_.format_version)));
    t.append("description", opt_text(std::move(m.template_.description)));
    t.append("transforms", texts(std::move(m.template_.transforms)));
    t.append("rawTopLevelKeys", texts(std::move(m.template_.raw_top_level_keys)));
    o.append("template", std::move(t));
  }
  o.append("parameters", keyed(std::move(m.parameters), same));
  o.append("conditions", keyed(std::move(m.conditions), condition_json));
  o.append("conditionParamRefs", texts(std::move(m.condition_param_refs)));
  o.append("conditionImplications", records(std::move(m.condition_implications), [](DiagnosticImplication&& i) {
             JsonObject n;
             n.append("antecedent", std::move(i.antecedent));
             n.append("consequent", std::move(i.consequent));
             return JsonData(std::move(n));
           }));
  o.append("conditionMutexGroups", records(std::move(m.condition_mutex_groups), [](DiagnosticMutexGroup&& g) {
             JsonObject n;
             n.append("conditions", texts(std::move(g.conditions)));
             n.append("parameter", std::move(g.parameter));
             n.append("values", texts(std::move(g.values)));
             return JsonData(std::move(n));
           }));
  o.append("conditionExclusions", text_lists(std::move(m.condition_exclusions)));
  o.append("resourceConditionMap",
           keyed(std::move(m.resource_condition_map), [](std::string&& v) { return JsonData(std::move(v)); }));
  o.append("mappings", std::move(m.mappings));
  o.append("resources", keyed(std::move(m.resources), resource_json));
  o.append("outputs", keyed(std::move(m.outputs), output_json));
  o.append("edges", records(std::move(m.edges), edge_json));
  o.append("cycles", text_lists(std::move(m.cycles)));
  o.append("outputEmptyJoins", texts(std::move(m.output_empty_joins)));
  o.append("samImplicitResources", texts(std::move(m.sam_implicit_resources)));
  o.append("globalsParamRefs", texts(std::move(m.globals_param_refs)));
  o.append("isCdk", m.is_cdk);
  o.append("fnIfConditions", texts(std::move(m.fn_if_conditions)));
  o.append("findInMapNames", texts(std::move(m.find_in_map_names)));
  o.append("paramsReferencedInDefinitions", texts(std::move(m.params_referenced_in_definitions)));
  o.append("hasDynamicFindinmapName", m.has_dynamic_findinmap_name);
  o.append("hasParseErrors", m.has_parse_errors);
  o.append("parsedRules", records(std::move(m.parsed_rules), rule_json));
  o.append("resolutionSources", records(std::move(m.resolution_sources), [](ResolutionSource&& s) {
             JsonObject n;
             n.append("resourceId", std::move(s.resource_id));
             n.append("propertyPath", std::move(s.property_path));
             n.append("source", std::move(s.source));
             return JsonData(std::move(n));
           }));
  return o;
}

JsonData to_json(const DiagnosticModel& model) { return to_json(DiagnosticModel(model)); }

std::string to_json_text(const DiagnosticModel& model) { return template_model::to_json(to_json(model)); }

JsonData edge_to_json(ReferenceEdge&& edge) { return edge_json(std::move(edge)); }
JsonData outgoing_ref_to_json(OutgoingRef&& ref) { return outgoing_json(std::move(ref)); }
JsonData incoming_ref_to_json(IncomingRef&& ref) { return incoming_json(std::move(ref)); }

}  // namespace stackvet::template_model::diagnostic_model
