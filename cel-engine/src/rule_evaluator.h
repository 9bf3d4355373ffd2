// Declarative rules: RuleDescriptor expressions written in a small, fixed
// vocabulary of CEL-style calls, recognised by their exact text and computed
// directly over the semantic model (nothing is compiled or interpreted).
//
//   rule_evaluator::evaluate_rule(findings, queries, "Bucket", "AWS::S3::Bucket", rule);
//
// The forms, tried in this order (the first whose text fits decides):
//   true
//   !has_property(name, "A")                          A absent
//   has_property(name, "A") && !has_property(name, "B")
//   has_property(name, "A") && has_property(name, "B")
//   !has_property(name, "A") && !has_property(name, "B") && ...   none present
//   has_unknown_properties(name, ["A", "B"])          one finding per other property
//   scenario_check(name, "P", |val| L)                per scenario of P where L holds
//   scenario_enum_check(name, "P", [allowed...])      per scenario of P not allowed
//   scenario_pattern_check(name, "P", "regex")        per scenario of P the regex misses
//   array_item_missing_key(name, "P", "K")            per object item of P without K
//   array_item_dep_excluded / _required(name, "P", "A", "B")
//   ... resolve_val_eq(name, "P", json) / resolve_val_in(name, "P", [json...])
//       [&& !has_property(name, "A")]
//   runtime_in_list(name, ["runtime", ...])           per Runtime scenario listed
// An expression that fits no form gives nothing, silently. "has" means a
// top-level property of the resource is present, whatever its value.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "cel-engine/src/rule_files.h"
#include "diagnostics/src/diagnostic.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "template-model/src/values/resolved_value.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::template_model::model {
class ModelQueries;
}

namespace stackvet::cel_engine::rule_evaluator {

using diagnostics::diagnostic::ConditionScenario;
using diagnostics::diagnostic::Finding;
using template_model::JsonData;
using template_model::model::ModelQueries;
using template_model::resolver::ResolvedValue;
using validation_engine::engine::EngineError;

// The declarative rules of one document: global ones (empty resource type)
// and the others keyed by resource type, each list in document order.
struct GeneratedRules {
  std::vector<RuleDescriptor> global_rules;
  absl::flat_hash_map<std::string, std::vector<RuleDescriptor>> rules_by_type;
};

// Reads the embedded declarative rule document ("Failed to parse generated
// rules: {}") and logs how many rules it holds.
Result<GeneratedRules, EngineError> load_generated_rules();
Result<GeneratedRules, EngineError> load_generated_rules(std::string_view document);

// Appends the findings of one rule for one resource.
void evaluate_rule(std::vector<Finding>& findings, const ModelQueries& queries, std::string_view logical_id,
                   std::string_view resource_type, const RuleDescriptor& rule);

// The registry files the identifier under one of the excluded categories.
bool category_excluded(std::string_view rule_id, const std::set<std::string>& excluded_categories);

// ---- value tests

// The lambda after "|val|" over one value. `value` null stands for a value
// that is not plain JSON (a partly resolved list or map, a reference, a
// value known only at deployment).
bool evaluate_value_lambda(std::string_view lambda, const JsonData* value);
bool evaluate_value_lambda(std::string_view lambda, const ResolvedValue& value);

// resolve_val_eq(name, "P", json) / resolve_val_in(name, "P", [json, ...]):
// some feasible scenario of P equals the value (one of the values).
bool evaluate_resolve_val(const ModelQueries& queries, std::string_view logical_id, std::string_view text);

// The JSON a lambda sees of a value without scenarios: Concrete as is, a
// partly resolved map as an object of its keys (each true), anything else null.
JsonData value_shape(const ResolvedValue& value);

// ---- pieces of the forms

// The name A of `!has_property(name, "A")`.
std::optional<std::string_view> not_has_property_name(std::string_view text);

// An empty assignment, or one the condition analysis does not rule out.
bool scenario_satisfiable(const ModelQueries& queries, const ConditionScenario& assignment);

enum class DependencyMode { Excluded, Required };
// Calls `offending` once per item of `value` that has a member A and (Excluded)
// also B, or (Required) not B. Items: the objects of a concrete array, the
// partly resolved maps; partly resolved lists are walked item by item.
void walk_array_item_dependency(const ResolvedValue& value, std::string_view a, std::string_view b,
                                DependencyMode mode, const std::function<void()>& offending);

// The finding of a declarative rule, before any form adjusts it.
Finding make_finding(const RuleDescriptor& rule, const ModelQueries& queries, std::string_view logical_id,
                     std::string_view resource_type, const std::optional<ConditionScenario>& assignment);

}  // namespace stackvet::cel_engine::rule_evaluator
