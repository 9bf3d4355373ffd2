// SemanticModel: one template read, expanded, resolved and checked.
//
//   auto built = model::SemanticModel::build(bytes, model::ModelBuildOptions{});
//   if (!built.ok()) return model::format_parse_error(built.error());   // "3:7: ..."
//   std::shared_ptr<const model::SemanticModel> m = built->model;
//   const model::ResolvedResource* bucket = m->resource("Bucket");
//   const resolver::ResolvedValue* name = m->resource_property("Bucket", "Properties.BucketName");
//
// The build (model_build.cc) is the only way to make a model. Afterwards the
// model is immutable and shared as std::shared_ptr<const SemanticModel>;
// what may still change (the exhausted-budget set, the run-once views, the
// condition analysis' counters) is behind locks of its own, so any number of
// threads may query one model at once.
//
// This header holds the model's data and the small lookups; the queries over
// it (property values, scenarios, source locations, the diagnostic model)
// live in their own model_*.cc files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "support/src/result.h"
#include "template-model/src/conditions/budget.h"
#include "template-model/src/conditions/model.h"
#include "template-model/src/model/boxed.h"
#include "template-model/src/reader/diagnostic.h"
#include "template-model/src/resolver/graph.h"
#include "template-model/src/reader/ir.h"
#include "template-model/src/json/data.h"
#include "template-model/src/values/mappings.h"
#include "template-model/src/values/parameters.h"
#include "template-model/src/reader/parsed_template.h"
#include "template-model/src/resolver/pseudo_parameters.h"
#include "template-model/src/values/resolved_value.h"
#include "template-model/src/resolver/resolver.h"
#include "template-model/src/values/scenarios.h"

namespace stackvet::template_model::model {

using diagnostic::ModelDiagnostic;
using ir::NodeRef;
using resolved_value::ConditionalNullEntry;
using resolver::ForEachExpansion;
using resolver::PathValuePair;
using resolver::ResolvedValue;

// Templates above this many bytes are refused before reading.
inline constexpr std::size_t kMaxTemplateBytes = std::size_t{10} * 1024 * 1024;

// The caller's values for the pseudo parameters and the template parameters.
struct ModelBuildOptions {
  PseudoParameterOverrides pseudo_parameter_overrides;
  absl::flat_hash_map<std::string, std::string> parameter_overrides;
};

// Observations made while one resource was resolved (dotted property paths
// such as "Properties.BucketName").
struct ResourceDiagnostics {
  // Mapping names its Fn::FindInMap calls look up in the template's own
  // mappings (not those a transform supplies at deployment).
  std::vector<std::string> find_in_map_refs;
  std::vector<PathValuePair> simple_subs;
  std::vector<std::string> redundant_subs;
  std::vector<std::string> empty_joins;
  std::vector<std::string> condition_refs;  // sorted, without duplicates
  std::vector<std::string> hardcoded_partition_arns;
  std::vector<ConditionalNullEntry> conditionally_null_props;
  std::vector<ForEachExpansion> foreach_expansions;
  std::vector<PathValuePair> unsubstituted_variables;
  std::vector<PathValuePair> unused_sub_keys;
  std::vector<PathValuePair> raw_pseudo_params;
  std::vector<std::string> secretsmanager_ref_paths;
  std::vector<PathValuePair> invalid_refs;

  friend bool operator==(const ResourceDiagnostics&, const ResourceDiagnostics&) = default;
};

struct ResolvedResource {
  std::string logical_id;
  std::string resource_type;  // empty when Type is not a text
  std::optional<std::string> condition;
  std::vector<std::string> depends_on;
  // The attributes below are absent from most resources: each is one
  // pointer until present.
  BoxedOptional<ResolvedValue> deletion_policy;
  BoxedOptional<ResolvedValue> update_replace_policy;
  BoxedOptional<JsonData> update_policy;    // as written
  BoxedOptional<JsonData> creation_policy;  // as written
  BoxedOptional<JsonData> metadata;         // as written
  absl::flat_hash_map<std::string, ResolvedValue> properties;
  // The whole Properties value is an intrinsic call (other than Fn::If and
  // Fn::ForEach): the property set is only known at deploy time.
  bool properties_dynamic = false;
  // Read as diagnostics->find_in_map_refs; written through diagnostics.make().
  Boxed<ResourceDiagnostics> diagnostics;
};

struct ResolvedOutput {
  ResolvedValue value;
  std::optional<std::string> description;
  std::optional<std::string> condition;
  std::optional<ResolvedValue> export_name;
};

// One entry of the Rules section: name, assertions, RuleCondition and nodes.
using TemplateRule = ir::TemplateRuleEntry;
using TemplateRuleAssertion = ir::TemplateRuleAssertionEntry;

// (logical id, dotted property path) and (logical id, attribute name).
using ItemPath = resolver::ItemPath;

// Where the build spent its time, in milliseconds: reading the text, the
// sections (Fn::ForEach, Parameters, Mappings, conditions), resolution (with
// the reference graph and side tables) and the checks.
struct BuildPhaseTimes {
  double read_ms = 0.0;
  double sections_ms = 0.0;
  double resolution_ms = 0.0;
  double checks_ms = 0.0;
};

class SemanticModel;
class ModelQueries;

struct BuiltModel {
  std::shared_ptr<const SemanticModel> model;
  double build_time_ms = 0.0;
};

class SemanticModel {
 public:
  // Size check, reading, Fn::ForEach, sections, resolution, reference graph
  // and the template-level checks. Fails only on the size limit or a
  // template that cannot be read.
  static Result<BuiltModel, parser::ParseError> build(std::string_view bytes, ModelBuildOptions options);

  SemanticModel();
  ~SemanticModel();
  SemanticModel(const SemanticModel&) = delete;
  SemanticModel& operator=(const SemanticModel&) = delete;

  // ---- reader data ----
  // Size of the template text in bytes.
  std::size_t body_size = 0;
  ir::IrArena arena;
  NodeRef root = ir::NULL_REF;
  // The reader's span index; its keys may be views into arena's text.
  ir::SpanIndex spans;
  std::vector<std::string> transforms;
  std::vector<std::string> raw_top_level_keys;
  std::optional<std::string> format_version;
  std::optional<std::string> description;
  std::optional<JsonData> template_metadata;
  std::optional<JsonData> rules_section;
  // Section nodes after Fn::ForEach expansion; NULL_REF when absent.
  NodeRef parameters_node = ir::NULL_REF;
  NodeRef mappings_node = ir::NULL_REF;
  NodeRef conditions_node = ir::NULL_REF;
  NodeRef resources_node = ir::NULL_REF;
  NodeRef outputs_node = ir::NULL_REF;
  NodeRef rules_node = ir::NULL_REF;
  NodeRef metadata_node = ir::NULL_REF;
  NodeRef globals_node = ir::NULL_REF;

  // ---- sections and conditions ----
  // The values the caller gave (ModelBuildOptions).
  absl::flat_hash_map<std::string, std::string> parameter_overrides;
  PseudoParameterOverrides pseudo_parameter_overrides;
  resolver::ParameterMap parameters;
  resolver::Mappings mappings;
  resolver::IncludedMappings included_mappings;
  absl::flat_hash_set<std::string> params_referenced_in_definitions;
  conditions::ConditionModel condition_model;
  std::vector<TemplateRule> rules;

  // ---- resolution results ----
  absl::flat_hash_map<std::string, ResolvedResource> resources;
  absl::flat_hash_map<std::string, ResolvedOutput> outputs;
  // Resource type -> logical ids in source order.
  absl::flat_hash_map<std::string, std::vector<std::string>> resources_by_type;
  absl::flat_hash_map<ItemPath, std::string> value_sources;
  absl::flat_hash_map<ItemPath, NodeRef> property_nodes;
  absl::flat_hash_map<ItemPath, NodeRef> attribute_nodes;
  absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> intrinsic_paths;
  absl::flat_hash_set<std::string> non_string_condition_resources;
  absl::flat_hash_set<std::string> inline_condition_names;
  absl::flat_hash_set<std::string> find_in_map_names;
  bool has_dynamic_findinmap_name = false;
  graph::ReferenceGraph reference_graph;
  std::vector<std::string> fn_if_conditions;  // sorted, without duplicates
  std::vector<std::string> output_empty_joins;
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, JsonData>> globals;
  // Names a template may reference that the serverless transform generates:
  // logical ids and referenceable properties ("Fn.Alias").
  absl::flat_hash_set<std::string> sam_implicit_resources;
  // The resource type of each of those names whose type is known, ascending
  // by name.
  std::vector<std::pair<std::string, std::string>> sam_generated_types;
  std::vector<std::string> globals_param_refs;  // sorted, without duplicates
  bool is_cdk = false;

  // ---- findings ----
  std::vector<ModelDiagnostic> diagnostics;

  BuildPhaseTimes phase_times;

  // ---- shared analysis state ----
  std::shared_ptr<ExhaustedBudgets> budget_exhaustions;

  // Whether the node belongs to the template as read after Fn::ForEach
  // expansion; the nodes an expansion replaced stay in the arena but are
  // not live. Checks that walk the arena visit live nodes only.
  bool is_live(NodeRef ref) const { return ref < live_nodes.size() && live_nodes[ref]; }
  std::vector<bool> live_nodes;

  // ---- small lookups ----
  const ResolvedResource* resource(std::string_view logical_id) const;
  // A top-level property; "Properties.X" and "X" both name X.
  const ResolvedValue* resource_property(std::string_view logical_id, std::string_view property_path) const;
  // Candidate texts of each parameter that a condition compares, computed on
  // first request.
  const conditions::CandidateMap& condition_parameter_values() const;
  // The whole template as its author wrote it (intrinsic calls in long form),
  // built on first request and kept.
  const JsonData& authored_template_json() const;
  // The model's own queries: one set of memo caches and one scenario budget
  // shared by everything that analyses this model (schema validation, the
  // rule engines, the validation run). Made on first request.
  const ModelQueries& queries() const;
  // Records a budget that ran out while analysing this model (with the limit
  // in force when it is not the kind's default).
  void record_budget(BudgetKind kind) const;
  void record_budget(BudgetKind kind, std::uint64_t limit) const;
  std::vector<BudgetKind> exhausted_budgets() const;
  // The limit of a recorded budget (the kind's default when none was given).
  std::uint64_t budget_limit(BudgetKind kind) const;

 private:
  struct OnceCells;
  std::unique_ptr<OnceCells> once_;
};

// "{line}:{column}: {message}" when both are known, else the message.
std::string format_parse_error(const parser::ParseError& error);

// ---- checks of the build, also usable on their own ----

// F6101 for an output Value that is a list or an object (through Fn::If
// branches). With function_references (the AWS::LanguageExtensions
// transform), an object whose one member is Ref or Fn::GetAtt with a function
// in its argument is a reference whose target the function gives, not an
// object.
void check_output_value_type(const ir::IrArena& arena, NodeRef value, std::string_view output_name,
                             std::string_view path, std::vector<ModelDiagnostic>& findings,
                             bool function_references = false);
// F8611 for each intrinsic call the Rules section does not support.
void check_rules_section_intrinsics(const ir::IrArena& arena, NodeRef node, std::string_view path,
                                    std::vector<ModelDiagnostic>& findings);

// Whether a lifecycle attribute may be present under the conditions that can
// hold, and its first literal value as message text.
struct LifecycleAttributeStatus {
  std::optional<std::string> invalid_value;
  bool may_be_present = false;
  friend bool operator==(const LifecycleAttributeStatus&, const LifecycleAttributeStatus&) = default;
};
void attribute_branch_values(const ir::IrArena& arena, NodeRef node, const conditions::ConditionModel& conditions,
                             bool follow_if, std::vector<conditions::ConditionAssignment>& taken,
                             LifecycleAttributeStatus& result);

}  // namespace stackvet::template_model::model

namespace stackvet::template_model::ir {

// Names of declared parameters that the subtree references with Ref (also
// inside Fn::Sub variable values; no other intrinsic is entered).
void collect_named_strings(const IrArena& arena, NodeRef node, const resolver::ParameterMap& parameters,
                           absl::flat_hash_set<std::string>& into);
// Whether the resource object's first Condition member holds a non-text.
bool has_condition_key(const IrArena& arena, NodeRef node);

}  // namespace stackvet::template_model::ir
