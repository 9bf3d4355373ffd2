// Slot 2: reference targets. Ref, Fn::GetAtt and Fn::Sub targets that do not
// exist (F1010, F1020, F1018), references the resolver could not resolve
// (F1020), GetAtt attributes the target's type lacks (E9004), Fn::FindInMap
// on a missing mapping (F1012) and Fn::Join with an empty delimiter (I1022).
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_reference_targets(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
