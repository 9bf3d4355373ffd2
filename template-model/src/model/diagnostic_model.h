// DiagnosticModel: the flattened, self-contained view of one analysed
// template (metadata, parameters, conditions and their relations, mappings,
// resolved resources and outputs, the reference graph and template-wide
// observations). Serialised with lower camelCase keys it is the input
// document of every rule engine.
//
//   DiagnosticModel d = queries.to_diagnostic_model();
//   JsonData doc = diagnostic_model::to_json(std::move(d));    // {"template":{...},"parameters":{...},...}
//
// Maps are std::map, so every object in the JSON form has its keys in byte
// order: nothing depends on hash-map iteration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "template-model/src/json/data.h"
#include "template-model/src/values/parameters.h"

namespace stackvet::template_model::diagnostic_model {

struct DiagnosticTemplate {
  std::optional<std::string> format_version;
  std::optional<std::string> description;
  std::vector<std::string> transforms;
  std::vector<std::string> raw_top_level_keys;
  friend bool operator==(const DiagnosticTemplate&, const DiagnosticTemplate&) = default;
};

// expression, deps and mutex_with are left out of the JSON when absent.
struct DiagnosticCondition {
  std::optional<std::string> expression;
  std::optional<std::vector<std::string>> deps;
  std::optional<std::vector<std::string>> mutex_with;
  friend bool operator==(const DiagnosticCondition&, const DiagnosticCondition&) = default;
};

struct DiagnosticImplication {
  std::string antecedent;
  std::string consequent;
  friend bool operator==(const DiagnosticImplication&, const DiagnosticImplication&) = default;
};

struct DiagnosticMutexGroup {
  std::vector<std::string> conditions;
  std::string parameter;
  std::vector<std::string> values;
  friend bool operator==(const DiagnosticMutexGroup&, const DiagnosticMutexGroup&) = default;
};

// attr and condition_context are left out of the JSON when absent.
struct ReferenceEdge {
  std::string source;
  std::string source_path;
  std::string target;
  std::string kind;  // "Ref", "GetAtt", "Sub" or "DependsOn"
  std::optional<std::string> attr;
  std::optional<std::string> condition_context;
  friend bool operator==(const ReferenceEdge&, const ReferenceEdge&) = default;
};

struct OutgoingRef {
  std::string source_path;
  std::string target;
  std::string kind;
  std::optional<std::string> attr;
  std::optional<std::string> condition_context;
  friend bool operator==(const OutgoingRef&, const OutgoingRef&) = default;
};

struct IncomingRef {
  std::string source;
  std::string source_path;
  std::string kind;
  std::optional<std::string> attr;
  friend bool operator==(const IncomingRef&, const IncomingRef&) = default;
};

struct GetAttRef {
  std::string resource;
  std::string attribute;
  friend bool operator==(const GetAttRef&, const GetAttRef&) = default;
};

struct PathVariable {
  std::string path;
  std::string variable;
  friend bool operator==(const PathVariable&, const PathVariable&) = default;
};

struct PathTarget {
  std::string path;
  std::string target;
  friend bool operator==(const PathTarget&, const PathTarget&) = default;
};

struct ConditionalNull {
  std::string path;
  std::string condition;
  bool null_in_true = false;
  friend bool operator==(const ConditionalNull&, const ConditionalNull&) = default;
};

struct DiagnosticForEachExpansion {
  std::string path;
  std::string identifier;
  std::string collection;
  friend bool operator==(const DiagnosticForEachExpansion&, const DiagnosticForEachExpansion&) = default;
};

struct DiagnosticResource {
  std::string resource_type;
  std::optional<std::string> condition;
  std::vector<std::string> depends_on;
  std::optional<JsonData> deletion_policy;
  std::optional<JsonData> update_replace_policy;
  std::optional<JsonData> creation_policy;
  std::optional<JsonData> update_policy;
  std::map<std::string, JsonData> properties;
  std::vector<OutgoingRef> outgoing_refs;
  std::vector<IncomingRef> incoming_refs;
  std::vector<std::string> find_in_map_refs;
  std::vector<PathVariable> simple_subs;
  std::vector<std::string> redundant_subs;
  std::vector<std::string> empty_joins;
  std::vector<std::string> hardcoded_partition_arns;
  std::vector<ConditionalNull> conditionally_null_props;
  std::vector<std::string> condition_refs;
  std::vector<DiagnosticForEachExpansion> for_each_expansions;
  std::vector<PathVariable> unsubstituted_variables;
  std::vector<PathVariable> unused_sub_keys;
  std::vector<PathVariable> raw_pseudo_params;
  std::vector<std::string> secretsmanager_ref_paths;
  std::vector<PathTarget> invalid_refs;
  friend bool operator==(const DiagnosticResource&, const DiagnosticResource&) = default;
};

struct DiagnosticOutput {
  JsonData value;
  std::optional<std::string> description;
  std::optional<std::string> condition;
  std::optional<JsonData> export_name;
  std::vector<GetAttRef> getatt_refs;
  std::vector<std::string> condition_refs;
  friend bool operator==(const DiagnosticOutput&, const DiagnosticOutput&) = default;
};

// assert_description is left out of the JSON when absent.
struct DiagnosticRuleAssertion {
  JsonData assert_expr;
  std::optional<std::string> assert_description;
  friend bool operator==(const DiagnosticRuleAssertion&, const DiagnosticRuleAssertion&) = default;
};

struct DiagnosticRule {
  std::string name;
  std::optional<JsonData> condition;
  std::vector<DiagnosticRuleAssertion> assertions;
  friend bool operator==(const DiagnosticRule&, const DiagnosticRule&) = default;
};

struct ResolutionSource {
  std::string resource_id;
  std::string property_path;
  std::string source;
  friend bool operator==(const ResolutionSource&, const ResolutionSource&) = default;
};

struct DiagnosticModel {
  DiagnosticTemplate template_;  // "template"
  std::map<std::string, JsonData> parameters;
  std::map<std::string, DiagnosticCondition> conditions;
  std::vector<std::string> condition_param_refs;
  std::vector<DiagnosticImplication> condition_implications;
  std::vector<DiagnosticMutexGroup> condition_mutex_groups;
  std::vector<std::vector<std::string>> condition_exclusions;
  std::map<std::string, std::string> resource_condition_map;
  JsonData mappings = JsonObject{};
  std::map<std::string, DiagnosticResource> resources;
  std::map<std::string, DiagnosticOutput> outputs;
  std::vector<ReferenceEdge> edges;
  std::vector<std::vector<std::string>> cycles;
  std::vector<std::string> output_empty_joins;
  std::vector<std::string> sam_implicit_resources;
  std::vector<std::string> globals_param_refs;
  bool is_cdk = false;
  std::vector<std::string> fn_if_conditions;
  std::vector<std::string> find_in_map_names;
  std::vector<std::string> params_referenced_in_definitions;
  bool has_dynamic_findinmap_name = false;
  bool has_parse_errors = false;
  std::vector<DiagnosticRule> parsed_rules;
  std::vector<ResolutionSource> resolution_sources;
  friend bool operator==(const DiagnosticModel&, const DiagnosticModel&) = default;
};

// The JSON object of one declared parameter: its eleven keys, always present,
// in their fixed order ("type", "default", ..., "noEcho").
JsonData parameter_to_json(const resolver::ParameterInfo& info);

// The rule input document: lower camelCase keys in declared order, absent
// optionals as null except the fields named above, which are left out. The
// rvalue form moves the model's values and texts into the document.
JsonData to_json(DiagnosticModel&& model);
JsonData to_json(const DiagnosticModel& model);
std::string to_json_text(const DiagnosticModel& model);

// One record of "edges", of a resource's "outgoingRefs" and "incomingRefs",
// as to_json writes it (for a writer that takes the records from elsewhere).
JsonData edge_to_json(ReferenceEdge&& edge);
JsonData outgoing_ref_to_json(OutgoingRef&& ref);
JsonData incoming_ref_to_json(IncomingRef&& ref);

}  // namespace stackvet::template_model::diagnostic_model
