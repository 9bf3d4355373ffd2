// Slot 9: resources whose data expires after a default retention period and
// that do not set the retention explicitly in every scenario (I3013).
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_retention_periods(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
