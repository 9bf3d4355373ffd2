// Slot 9: resources whose data expires after a default retention period and
// that do not set the retention explicitly in every scenario (I3013).
#pragma once

#include <vector>

#include "cel-engine/src/native_rule.h"

namespace stackvet::native_rules {

using cel_engine::Finding;
using cel_engine::NativeRuleContext;

std::vector<Finding> check_retention_periods(const NativeRuleContext& context);

}  // namespace stackvet::native_rules
