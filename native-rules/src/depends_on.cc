// Slot 7: DependsOn checks and references to conditional resources.
#include "native-rules/src/depends_on.h"

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"

#include "native-rules/src/ordered.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/rule_input.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/model/model.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

using template_model::JsonData;
using template_model::JsonObject;
using template_model::conditions::ConditionAssignment;
using template_model::model::ResolvedResource;
using template_model::model::SemanticModel;
using template_model::resolver::RefKind;
using validation_engine::engine::make_resource_diagnostic;

constexpr std::string_view kConditionalTargetMessage =
    "Reference to '{}' which is conditional on '{}' - target may not exist";

std::string_view kind_text(RefKind::Tag tag) {
  switch (tag) {
    case RefKind::Tag::Ref:
      return "Ref";
    case RefKind::Tag::GetAtt:
      return "GetAtt";
    case RefKind::Tag::Sub:
      return "Sub";
    case RefKind::Tag::DependsOn:
      return "DependsOn";
  }
  return "";
}

// The condition of a resource of the model; nothing for a missing or
// unconditional resource.
const std::string* condition_of(const SemanticModel& model, std::string_view logical_id) {
  const ResolvedResource* r = model.resource(logical_id);
  return r != nullptr && r->condition ? &*r->condition : nullptr;
}

// A logical id the serverless transform generates; its referenceable
// properties ("Fn.Alias") are no logical ids to depend on.
bool generated_logical_id(const SemanticModel& model, std::string_view name) {
  return name.find('.') == std::string_view::npos && model.sam_implicit_resources.contains(hash_key(name));
}

// Pass 1: entries that name no resource.
void check_missing_targets(const SemanticModel& model, std::string_view id, const ResolvedResource& r,
                           std::vector<Finding>& findings) {
  for (const std::string& target : r.depends_on) {
    if (model.resource(target) != nullptr || generated_logical_id(model, target)) continue;
    const std::string message =
        target.find("{{resolve:") != std::string::npos
            ? fmt::format("DependsOn must be a resource logical ID, not a dynamic reference: '{}'", target)
            : fmt::format("DependsOn target '{}' does not exist as a resource", target);
    findings.push_back(make_resource_diagnostic("E3005", message, model, id, ""));
  }
}

// Pass 2: entries whose target exists only under a condition that can be
// false and that the depending resource's own condition does not imply.
void check_conditional_targets(const SemanticModel& model, std::string_view id, const ResolvedResource& r,
                               std::vector<Finding>& findings) {
  for (const std::string& target : r.depends_on) {
    const std::string* target_condition = condition_of(model, target);
    if (target_condition == nullptr) continue;
    if (r.condition && template_model::conditions::implies(model.condition_model, *r.condition, *target_condition))
      continue;
    if (condition_always_holds(model, *target_condition)) continue;
    findings.push_back(make_resource_diagnostic(
        "E3005", fmt::format("'{}' will not exist when condition '{}' is False", target, *target_condition), model, id,
        "DependsOn", fmt::format("Add a Condition to '{}' that implies '{}'", id, *target_condition)));
  }
}

// Whether some Fn::If branch encloses the reference: a segment "Fn::If"
// followed by "1" or "2".
bool inside_if_branch(std::string_view source_path) {
  const std::vector<std::string_view> segments = resource_properties::collect_names(source_path, '.');
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] == "Fn::If" && (segments[i + 1] == "1" || segments[i + 1] == "2")) return true;
  }
  return false;
}

// The truth values under which a reference is made: none outside any Fn::If
// branch, else those of the branches around it. Nothing for a reference in a
// branch whose conditions are not known.
std::optional<std::vector<ConditionAssignment>> reference_scenario(const template_model::resolver::ResolverEdge& edge) {
  if (!inside_if_branch(edge.source_path)) return std::vector<ConditionAssignment>{};
  if (!edge.condition_context || edge.condition_context->empty()) return std::nullopt;
  return template_model::conditions::context_assignments(*edge.condition_context);
}

// The resource's own condition as the scenario it exists in.
std::vector<ConditionAssignment> existence_scenario(const ResolvedResource& r) {
  if (!r.condition) return {};
  return {{*r.condition, true}};
}

// Pass 3: entries that a Ref, GetAtt or Sub to the same target already
// enforces. A reference inside an Fn::If branch is made only under that
// branch's conditions: the references enforce the entry when, whenever the
// resource exists, one of them is made. Each reference made whenever the
// resource exists is reported; when only references in branches together
// enforce it (the target in both branches of one Fn::If), each of those is.
void check_redundant_entries(const SemanticModel& model, std::string_view id, const ResolvedResource& r,
                             std::vector<Finding>& findings) {
  namespace conditions = template_model::conditions;
  using template_model::resolver::ResolverEdge;
  if (r.depends_on.empty()) return;
  const std::vector<ConditionAssignment> exists = existence_scenario(r);
  // The resource's Ref, GetAtt and Sub edges grouped by target once, each
  // group in edge order: an entry looks up its target's group instead of
  // walking every outgoing edge (DependsOn edges included).
  absl::flat_hash_map<std::string_view, std::vector<const ResolverEdge*>> refs_by_target;
  for (const ResolverEdge& edge : model.reference_graph.outgoing_edges(id)) {
    if (edge.kind.tag != RefKind::Tag::DependsOn) refs_by_target[edge.target].push_back(&edge);
  }
  for (const std::string& target : r.depends_on) {
    const auto group = refs_by_target.find(target);
    if (group == refs_by_target.end()) continue;
    std::vector<const ResolverEdge*> always;
    std::vector<const ResolverEdge*> in_branches;
    std::vector<std::vector<ConditionAssignment>> branch_scenarios;
    for (const ResolverEdge* edge : group->second) {
      std::optional<std::vector<ConditionAssignment>> made = reference_scenario(*edge);
      if (!made) continue;
      if (conditions::covers(model.condition_model, exists, std::span(&*made, 1))) {
        always.push_back(edge);
      } else {
        in_branches.push_back(edge);
        branch_scenarios.push_back(std::move(*made));
      }
    }
    if (always.empty() && in_branches.size() > 1 && conditions::covers(model.condition_model, exists, branch_scenarios))
      always = std::move(in_branches);
    for (const auto* edge : always) {
      findings.push_back(make_resource_diagnostic("W3005",
                                                  fmt::format("'{}' dependency already enforced by a '{}' at '{}'",
                                                              target, kind_text(edge->kind.tag), edge->source_path),
                                                  model, id, "DependsOn", "Remove the DependsOn entry"));
    }
  }
}

// Whether one of the conditions the reference is active under cannot hold
// while the target's condition is false. The model writes a condition taken
// false (the false branch of an Fn::If) as "!name".
bool guarded_by_context(const SemanticModel& model, std::string_view context, const std::string& target_condition,
                        const std::string* source_condition) {
  for (std::string_view part : resource_properties::collect_names(context, ',')) {
    if (part.empty()) continue;
    const bool negated = part.starts_with('!') && part.size() > 1;
    std::vector<ConditionAssignment> scenario = {{target_condition, false},
                                                 {std::string(negated ? part.substr(1) : part), !negated}};
    if (source_condition != nullptr) scenario.push_back({*source_condition, true});
    if (!template_model::conditions::is_satisfiable(model.condition_model, scenario)) return true;
  }
  return false;
}

// Whether a reference inside an Fn::If branch is made only where its target
// exists: the branches' conditions (`context`), with the referencing
// resource's or output's own Condition, imply the target's. A reference in a
// branch whose conditions are not known is passed over.
bool branch_implies_target(const SemanticModel& model, const std::string* context, const std::string* own_condition,
                           const std::string& target_condition) {
  namespace conditions = template_model::conditions;
  if (context == nullptr) return true;
  std::vector<ConditionAssignment> given = conditions::context_assignments(*context);
  if (own_condition != nullptr) given.push_back({*own_condition, true});
  const std::vector<ConditionAssignment> target_exists[] = {{{target_condition, true}}};
  return conditions::covers(model.condition_model, given, target_exists);
}

// Pass 4: Ref and GetAtt from a resource to a conditional resource.
void check_resource_references(const SemanticModel& model, const JsonData& input, std::vector<Finding>& findings) {
  const JsonObject* resources = input::object_at(input, "resources");
  if (resources == nullptr) return;
  for (const auto& member : *resources) {
    const std::string& source = member.key;
    const std::string* source_condition = condition_of(model, source);
    for (const JsonData& ref : input::array_items(member.value, "outgoingRefs")) {
      const std::string_view kind = input::text(ref, "kind");
      if (kind != "Ref" && kind != "GetAtt") continue;
      const std::string_view target = input::text(ref, "target");
      const std::string_view path = input::text(ref, "sourcePath");
      const std::string* target_condition = condition_of(model, target);
      if (target_condition == nullptr) continue;
      if (source_condition != nullptr &&
          template_model::conditions::implies(model.condition_model, *source_condition, *target_condition))
        continue;
      const std::string* context = input::string_at(ref, "conditionContext");
      if (context != nullptr && guarded_by_context(model, *context, *target_condition, source_condition)) continue;
      if (inside_if_branch(path) && branch_implies_target(model, context, source_condition, *target_condition))
        continue;
      if (condition_always_holds(model, *target_condition)) continue;
      findings.push_back(make_resource_diagnostic(
          "W1001", fmt::format(fmt::runtime(kConditionalTargetMessage), target, *target_condition), model, source, path,
          "Add a Condition to the referencing resource that implies the target's condition"));
    }
  }
}

// Pass 5: Ref and GetAtt from an output to a conditional resource, decided as
// from a resource with the output's own Condition.
void check_output_references(const SemanticModel& model, std::vector<Finding>& findings) {
  namespace conditions = template_model::conditions;
  for (const auto& [name, output] : by_name(model.outputs)) {
    const std::string* output_condition = output->condition ? &*output->condition : nullptr;
    for (const auto* edge : model.reference_graph.edges_from(fmt::format("__output__{}", name))) {
      if (edge->kind.tag != RefKind::Tag::Ref && edge->kind.tag != RefKind::Tag::GetAtt) continue;
      const std::string* target_condition = condition_of(model, edge->target);
      if (target_condition == nullptr) continue;
      if (output_condition != nullptr && conditions::implies(model.condition_model, *output_condition, *target_condition))
        continue;
      const std::string* context = edge->condition_context ? &*edge->condition_context : nullptr;
      if (inside_if_branch(edge->source_path) &&
          branch_implies_target(model, context, output_condition, *target_condition))
        continue;
      if (condition_always_holds(model, *target_condition)) continue;
      findings.push_back(make_resource_diagnostic(
          "W1001", fmt::format(fmt::runtime(kConditionalTargetMessage), edge->target, *target_condition), model, "",
          edge->source_path, "Add a Condition to the output that implies the target's condition"));
    }
  }
}

}  // namespace

bool condition_always_holds(const SemanticModel& model, std::string_view condition) {
  const ConditionAssignment scenario[] = {{std::string(condition), false}};
  return !template_model::conditions::is_satisfiable(model.condition_model, scenario);
}

std::vector<Finding> check_depends_on(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const SemanticModel& model = *context.model;
  const auto resources = by_name(model);
  for (const auto& [id, r] : resources) check_missing_targets(model, id, *r, findings);
  for (const auto& [id, r] : resources) check_conditional_targets(model, id, *r, findings);
  for (const auto& [id, r] : resources) check_redundant_entries(model, id, *r, findings);
  check_resource_references(model, context.input, findings);
  check_output_references(model, findings);
  return findings;
}

}  // namespace stackvet::native_rules
