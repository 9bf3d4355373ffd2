// Native rules of slots 0 and 1: the template as a whole (sections, limits,
// names, parameter declarations, mappings, outputs, lifecycle attributes,
// unused declarations) and the template's size.
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules::structure {

using native_rules::Finding;
using native_rules::NativeRuleContext;

// Slot 0: 29 steps in a fixed order (F0001 ... F2015).
std::vector<Finding> check_template_structure(const NativeRuleContext& context);

// Slot 1: the template body size (E1002) and unusable AllowedPatterns (I2003).
std::vector<Finding> check_template_size(const NativeRuleContext& context);

}  // namespace stackvet::native_rules::structure
