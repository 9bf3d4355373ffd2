// The calling frame of a native rule function: the built-in rules that are
// ordinary functions rather than CEL expressions.
//
//   std::vector<Finding> check_something(const NativeRuleContext& ctx) {
//     for (const auto& id : ctx.model->resources_by_type[...]) ...
//     if (ctx.rule_tables.known_resource_types.contains(type)) ...
//   }
//
// A native rule reads everything through the context and changes nothing;
// it never fails (what it cannot decide gives no finding).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/src/diagnostic.h"
#include "native-rules/src/rule_tables.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::native_rules {

using diagnostics::diagnostic::Finding;

// What one evaluation run hands to every native rule, in this order.
struct NativeRuleContext {
  const std::shared_ptr<const template_model::model::SemanticModel>& model;
  const template_model::JsonData& input;  // the rule input document of the run
  const std::optional<std::string>& region;
  const RuleTables& rule_tables;
};

using NativeRuleFn = std::vector<Finding> (*)(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
