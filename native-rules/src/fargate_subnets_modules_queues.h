// Slot 12: five unrelated resource checks: Fargate CPU and memory (E3047),
// overlapping subnet CIDR blocks (E3060), attributes modules must not carry
// (E5001), properties a zip-deployed Lambda function needs (W2533) and FIFO
// queue names (E2504).
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_resource_misc(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
