// Slot 14: conditional references, read from the model alone: its resources'
// Condition and DependsOn, its reference graph and its condition analysis.
#include "native-rules/src/conditional_references.h"

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "native-rules/src/depends_on.h"
#include "native-rules/src/ordered.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

using template_model::model::SemanticModel;
using validation_engine::engine::make_resource_diagnostic;
// Logical id -> its Condition, for the resources that have one.
using ConditionalResources = absl::flat_hash_map<std::string_view, std::string_view>;

ConditionalResources conditional_resources(const SemanticModel& model) {
  ConditionalResources out;
  for (const auto& [id, resource] : model.resources) {
    if (resource.condition) out.emplace(id, *resource.condition);
  }
  return out;
}

// Whether no scenario makes the reference: the source's own condition
// together with the Fn::If branches around it (when they are known) cannot
// hold, so the reference is never resolved and cannot fail.
bool never_made(const SemanticModel& model, const template_model::resolver::ResolverEdge& edge,
                std::string_view source_condition) {
  std::vector<template_model::conditions::ConditionAssignment> made;
  if (edge.condition_context) made = template_model::conditions::context_assignments(*edge.condition_context);
  made.push_back({std::string(source_condition), true});
  return !template_model::conditions::is_satisfiable(model.condition_model, made);
}

void check_exclusive_references(const SemanticModel& model, const ConditionalResources& conditional,
                                std::vector<Finding>& findings) {
  namespace conditions = template_model::conditions;
  for (const auto& edge : model.reference_graph.edges) {
    if (edge.source.starts_with("__output__")) continue;
    const auto* target = model.resource(edge.target);
    if (target == nullptr || model.resource(edge.source) == nullptr) continue;
    auto source_condition = conditional.find(edge.source);
    auto target_condition = conditional.find(edge.target);
    if (source_condition == conditional.end() || target_condition == conditional.end()) continue;
    const std::string_view sc = source_condition->second;
    const std::string_view tc = target_condition->second;
    if (sc == tc || conditions::implies(model.condition_model, sc, tc) ||
        conditions::compatible(model.condition_model, sc, tc) || never_made(model, edge, sc))
      continue;
    Finding f = make_resource_diagnostic(
        "W2503",
        fmt::format("Resource '{}' (condition '{}') references '{}' (condition '{}'), but these conditions are "
                    "mutually exclusive - this reference will always fail",
                    edge.source, sc, edge.target, tc),
        model, edge.source, edge.source_path);
    if (auto span = model.queries().source_location(fmt::format("Resources/{}", edge.target))) {
      f.related_resources.emplace().push_back(diagnostics::diagnostic::RelatedResource{
          diagnostics::diagnostic::ResourceRef{edge.target, target->resource_type}, *span,
          fmt::format("Conditional resource '{}' (condition '{}')", edge.target, tc)});
    }
    findings.push_back(std::move(f));
  }
}

// DependsOn entries whose target's condition the depending resource's does
// not imply: the target is missing whenever its condition is false, unless
// that cannot happen.
void check_conditional_depends_on(const SemanticModel& model, const ConditionalResources& conditional,
                                  std::vector<Finding>& findings) {
  for (const auto& [id, resource] : by_name(model)) {
    auto own = conditional.find(id);
    for (const std::string& name : resource->depends_on) {
      auto target = conditional.find(name);
      if (target == conditional.end()) continue;
      if (own != conditional.end() &&
          (own->second == target->second ||
           template_model::conditions::implies(model.condition_model, own->second, target->second)))
        continue;
      if (condition_always_holds(model, target->second)) continue;
      findings.push_back(make_resource_diagnostic(
          "W2502",
          fmt::format("Resource '{}' has DependsOn '{}' which is conditional (condition '{}'), but '{}' does not have "
                      "a matching condition",
                      id, name, target->second, id),
          model, id, "DependsOn", fmt::format("Add Condition: {} to resource '{}'", target->second, id)));
    }
  }
}

}  // namespace

std::vector<Finding> check_conditional_references(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const SemanticModel& model = *context.model;
  const ConditionalResources conditional = conditional_resources(model);
  check_exclusive_references(model, conditional, findings);
  check_conditional_depends_on(model, conditional, findings);
  return findings;
}

}  // namespace stackvet::native_rules
