// Slot 7: DependsOn targets that do not exist or may not exist (E3005),
// DependsOn entries a reference already enforces (W3005), and references to
// conditional resources from resources and outputs (W1001).
#pragma once

#include <string_view>
#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_depends_on(const NativeRuleContext& context);

// Whether a resource Condition holds in every deployment, as the Rules
// assertions without a RuleCondition can make it: then its resource always
// exists. An undecided answer is no.
bool condition_always_holds(const template_model::model::SemanticModel& model, std::string_view condition);

}  // namespace stackvet::native_rules
