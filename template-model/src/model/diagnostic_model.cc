#include "template-model/src/model/diagnostic_model.h"

#include <utility>

#include "template-model/src/json/writer.h"

namespace stackvet::template_model::diagnostic_model {
namespace {

JsonData opt_text(const std::optional<std::string>& text) {
  return text ? JsonData(*text) : JsonData(nullptr);
}

JsonData opt_json(const std::optional<JsonData>& value) { return value ? *value : JsonData(nullptr); }

JsonData texts(const std::vector<std::string>& list) {
  JsonArray out;
  out.reserve(list.size());
  for (const auto& t : list) out.emplace_back(t);
  return out;
}

JsonData text_lists(const std::vector<std::vector<std::string>>& lists) {
  JsonArray out;
  out.reserve(lists.size());
  for (const auto& l : lists) out.push_back(texts(l));
  return out;
}

template <typename T, typename F>
JsonData records(const std::vector<T>& list, F&& one) {
  JsonArray out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(one(item));
  return out;
}

template <typename T, typename F>
JsonData keyed(const std::map<std::string, T>& map, F&& one) {
  JsonObject out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.append(key, one(value));
  return out;
}

JsonData path_variable(const PathVariable& p) {
  JsonObject o;
  o.append("path", p.path);
  o.append("variable", p.variable);
  return o;
}

JsonData path_target(const PathTarget& p) {
  JsonObject o;
  o.append("path", p.path);
  o.append("target", p.target);
  return o;
}

JsonData condition_json(const DiagnosticCondition& c) {
  JsonObject o;
  if (c.expression) o.append("expression", *c.expression);
  if (c.deps) o.append("deps", texts(*c.deps));
  if (c.mutex_with) o.append("mutexWith", texts(*c.mutex_with));
  return o;
}

JsonData edge_json(const ReferenceEdge& e) {
  JsonObject o;
  o.append("source", e.source);
  o.append("sourcePath", e.source_path);
  o.append("target", e.target);
  o.append("kind", e.kind);
  if (e.attr) o.append("attr", *e.attr);
  if (e.condition_context) o.append("conditionContext", *e.condition_context);
  return o;
}

JsonData outgoing_json(const OutgoingRef& e) {
  JsonObject o;
  o.append("sourcePath", e.source_path);
  o.append("target", e.target);
  o.append("kind", e.kind);
  if (e.attr) o.append("attr", *e.attr);
  if (e.condition_context) o.append("conditionContext", *e.condition_context);
  return o;
}

JsonData incoming_json(const IncomingRef& e) {
  JsonObject o;
  o.append("source", e.source);
  o.append("sourcePath", e.source_path);
  o.append("kind", e.kind);
  if (e.attr) o.append("attr", *e.attr);
  return o;
}

JsonData resource_json(const DiagnosticResource& r) {
  JsonObject o;
  o.reserve(23);
  o.append("resourceType", r.resource_type);
  o.append("condition", opt_text(r.condition));
  o.append("dependsOn", texts(r.depends_on));
  o.append("deletionPolicy", opt_json(r.deletion_policy));
  o.append("updateReplacePolicy", opt_json(r.update_replace_policy));
  o.append("creationPolicy", opt_json(r.creation_policy));
  o.append("updatePolicy", opt_json(r.update_policy));
  o.append("properties", keyed(r.properties, [](const JsonData& v) { return v; }));
  o.append("outgoingRefs", records(r.outgoing_refs, outgoing_json));
  o.append("incomingRefs", records(r.incoming_refs, incoming_json));
  o.append("findInMapRefs", texts(r.find_in_map_refs));
  o.append("simpleSubs", records(r.simple_subs, path_variable));
  o.append("redundantSubs", texts(r.redundant_subs));
  o.append("emptyJoins", texts(r.empty_joins));
  o.append("hardcodedPartitionArns", texts(r.hardcoded_partition_arns));
  o.append("conditionallyNullProps", records(r.conditionally_null_props, [](const ConditionalNull& c) {
             JsonObject n;
             n.append("path", c.path);
             n.append("condition", c.condition);
             n.append("nullInTrue", c.null_in_true);
             return JsonData(std::move(n));
           }));
  o.append("conditionRefs", texts(r.condition_refs));
  o.append("forEachExpansions", records(r.for_each_expansions, [](const DiagnosticForEachExpansion& f) {
             JsonObject n;
             n.append("path", f.path);
             n.append("identifier", f.identifier);
             n.append("collection", f.collection);
             return JsonData(std::move(n));
           }));
  o.append("unsubstitutedVariables", records(r.unsubstituted_variables, path_variable));
  o.append("unusedSubKeys", records(r.unused_sub_keys, path_variable));
  o.append("rawPseudoParams", records(r.raw_pseudo_params, path_variable));
  o.append("secretsmanagerRefPaths", texts(r.secretsmanager_ref_paths));
  o.append("invalidRefs", records(r.invalid_refs, path_target));
  return o;
}

JsonData output_json(const DiagnosticOutput& out) {
  JsonObject o;
  o.append("value", out.value);
  o.append("description", opt_text(out.description));
  o.append("condition", opt_text(out.condition));
  o.append("exportName", opt_json(out.export_name));
  o.append("getattRefs", records(out.getatt_refs, [](const GetAttRef& g) {
             JsonObject n;
             n.append("resource", g.resource);
             n.append("attribute", g.attribute);
             return JsonData(std::move(n));
           }));
  o.append("conditionRefs", texts(out.condition_refs));
  return o;
}

JsonData rule_json(const DiagnosticRule& rule) {
  JsonObject o;
  o.append("name", rule.name);
  o.append("condition", opt_json(rule.condition));
  o.append("assertions", records(rule.assertions, [](const DiagnosticRuleAssertion& a) {
             JsonObject n;
             n.append("assertExpr", a.assert_expr);
             if (a.assert_description) n.append("assertDescription", *a.assert_description);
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

JsonData to_json(const DiagnosticModel& m) {
  JsonObject o;
  o.reserve(24);
  {
    JsonObject t;
    t.append("formatVersion", opt_text(m.template_.format_version));
    t.append("description", opt_text(m.template_.description));
    t.append("transforms", texts(m.template_.transforms));
    t.append("rawTopLevelKeys", texts(m.template_.raw_top_level_keys));
    o.append("template", std::move(t));
  }
  o.append("parameters", keyed(m.parameters, [](const JsonData& v) { return v; }));
  o.append("conditions", keyed(m.conditions, condition_json));
  o.append("conditionParamRefs", texts(m.condition_param_refs));
  o.append("conditionImplications", records(m.condition_implications, [](const DiagnosticImplication& i) {
             JsonObject n;
             n.append("antecedent", i.antecedent);
             n.append("consequent", i.consequent);
             return JsonData(std::move(n));
           }));
  o.append("conditionMutexGroups", records(m.condition_mutex_groups, [](const DiagnosticMutexGroup& g) {
             JsonObject n;
             n.append("conditions", texts(g.conditions));
             n.append("parameter", g.parameter);
             n.append("values", texts(g.values));
             return JsonData(std::move(n));
           }));
  o.append("conditionExclusions", text_lists(m.condition_exclusions));
  o.append("resourceConditionMap", keyed(m.resource_condition_map, [](const std::string& v) { return JsonData(v); }));
  o.append("mappings", m.mappings);
  o.append("resources", keyed(m.resources, resource_json));
  o.append("outputs", keyed(m.outputs, output_json));
  o.append("edges", records(m.edges, edge_json));
  o.append("cycles", text_lists(m.cycles));
  o.append("outputEmptyJoins", texts(m.output_empty_joins));
  o.append("samImplicitResources", texts(m.sam_implicit_resources));
  o.append("globalsParamRefs", texts(m.globals_param_refs));
  o.append("isCdk", m.is_cdk);
  o.append("fnIfConditions", texts(m.fn_if_conditions));
  o.append("findInMapNames", texts(m.find_in_map_names));
  o.append("paramsReferencedInDefinitions", texts(m.params_referenced_in_definitions));
  o.append("hasDynamicFindinmapName", m.has_dynamic_findinmap_name);
  o.append("hasParseErrors", m.has_parse_errors);
  o.append("parsedRules", records(m.parsed_rules, rule_json));
  o.append("resolutionSources", records(m.resolution_sources, [](const ResolutionSource& s) {
             JsonObject n;
             n.append("resourceId", s.resource_id);
             n.append("propertyPath", s.property_path);
             n.append("source", s.source);
             return JsonData(std::move(n));
           }));
  return o;
}

std::string to_json_text(const DiagnosticModel& model) { return template_model::to_json(to_json(model)); }

}  // namespace stackvet::template_model::diagnostic_model
