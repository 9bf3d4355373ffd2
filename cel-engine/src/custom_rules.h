// Running the caller's CEL rules: converting the run's rule input document
// and the model's resolved values into CEL values, the evaluation context of
// one execution, the boolean check, and the finding of a rule that fired.
//
//   CustomRuleDocument doc(input, queries);               // once per evaluation run
//   cel::Activation ctx = custom_rule_context(doc, "Bucket");
//   auto fired = run_custom_rule(rule, ctx);              // bool, or the EngineError
//   if (fired.ok() && *fired) custom_rule_finding(findings, rule, queries, "Bucket", message);
//
// The context binds every top-level member of the rule input document by its
// key ("resources", "parameters", ...), and for a per-resource execution
// "name" (the logical id), "resource" and "properties" (that resource's entry
// in the document and its "properties"), and "resolved_properties" (the
// model's resolved top-level properties). The function type(x) gives the
// kind of x as a string ("int", "map", ...).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "diagnostics/src/diagnostic.h"
#include "lang/cel/src/cel.h"
#include "rules/src/registry.h"
#include "rules/src/severity.h"
#include "support/src/result.h"
#include "template-model/src/json/data.h"
#include "template-model/src/values/resolved_value.h"
#include "validation-engine/src/engine/types.h"

namespace stackvet::template_model::model {
class ModelQueries;
}

namespace stackvet::cel_engine {

namespace cel = lang::cel;
using diagnostics::diagnostic::Finding;
using rules::registry::RuleOrigin;
using rules::severity::Severity;
using template_model::JsonData;
using template_model::model::ModelQueries;
using template_model::resolver::ResolvedValue;
using validation_engine::engine::EngineError;

// One caller CEL rule, compiled once when the engine is built.
struct CompiledCustomRule {
  std::string rule_id;
  Severity severity = Severity::Error;
  std::optional<std::string> category;
  std::optional<std::string> resource_type;
  std::string message;  // may hold "{name}"
  std::optional<std::string> prop_path;
  std::optional<std::string> suggested_fix;
  cel::Program program;
  RuleOrigin origin = RuleOrigin::Custom;
};

// JSON to CEL: integers in the signed 64-bit range as int, larger ones as
// double, other numbers as double, arrays as lists, objects as string-keyed
// maps. Deep values are converted without recursion.
cel::Value json_to_cel_value(const JsonData& value);

// A resolved value to CEL: Concrete as its JSON, List and Map item by item,
// Enum as its first Concrete variant (else null), Conditional as its true
// branch, Reference as the target's name, Dynamic and TypedDynamic as null.
cel::Value model_value_to_cel_value(const ResolvedValue& value);

// The rule input document of one evaluation run, converted into CEL values
// at most once and shared (read-only) by every caller rule execution of the
// run. Only what the run's rules read is converted: the members whose names
// they reference, and per resource its entry of "resources" and its resolved
// properties, each on first use.
//
// One run uses it on one thread; it must not outlive the input or the model.
class CustomRuleDocument {
 public:
  // `names`: the variables the rules read (Program::referenced_names); none
  // means every member and every per-resource variable.
  CustomRuleDocument(const JsonData& input, const ModelQueries& queries,
                     std::optional<std::set<std::string, std::less<>>> names = std::nullopt);
  CustomRuleDocument(const CustomRuleDocument&) = delete;
  CustomRuleDocument& operator=(const CustomRuleDocument&) = delete;

  // The document's members as variables, and the function type().
  const cel::Activation& variables() const { return variables_; }
  bool reads(std::string_view name) const { return !names_ || names_->contains(name); }
  // The resource's member of "resources", converted; null when absent.
  const cel::Value* resource(std::string_view logical_id) const;
  // The model resource's top-level resolved properties by name; null when
  // the model has no such resource.
  const cel::Value* resolved_properties(std::string_view logical_id) const;
  const ModelQueries& queries() const { return queries_; }

 private:
  const ModelQueries& queries_;
  std::optional<std::set<std::string, std::less<>>> names_;
  cel::Activation variables_;
  const template_model::JsonObject* resources_ = nullptr;
  mutable absl::flat_hash_map<std::string, std::optional<cel::Value>> resource_cache_;
  mutable absl::flat_hash_map<std::string, std::optional<cel::Value>> resolved_cache_;
};

// The context of one execution: the document's variables, plus for a
// resource "name", "resource", "properties" and "resolved_properties".
// `document` must outlive the returned activation.
cel::Activation custom_rule_context(const CustomRuleDocument& document, std::optional<std::string_view> logical_id);

// Runs the rule; the result must be a boolean. With `stats`, what the
// evaluation spent.
Result<bool, EngineError> run_custom_rule(const CompiledCustomRule& rule, const cel::Activation& context,
                                          const cel::EvalOptions& options = {}, cel::EvalStats* stats = nullptr);

// Appends the finding of a rule that fired: the rule's own severity,
// category and origin, the resource's entity and span for a per-resource
// execution, none for a template-wide one.
void custom_rule_finding(std::vector<Finding>& findings, const CompiledCustomRule& rule, const ModelQueries& queries,
                         std::optional<std::string_view> logical_id, std::string message);

// The function added as type(): the kind name of its one argument.
Result<cel::Value, std::string> cel_type_function(std::span<const cel::Value> args);

}  // namespace stackvet::cel_engine
