// Slot 14: references between resources whose conditions can never both
// hold (W2503), and DependsOn on a conditional resource from a resource whose
// condition does not imply the target's (W2502).
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_conditional_references(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
