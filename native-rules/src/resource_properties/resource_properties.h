// Slot 13 of the native rules: the resource property checks. About a
// hundred independent checks, most of them tied to one or a few resource
// types, run in a fixed order over the template and return their findings
// in one list.
//
//   std::vector<Finding> f = resource_properties::check_resource_properties(context);
//
// The order of the checks and the files that hold them are listed in
// resource_properties.cc; every check reads the context and changes nothing.
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules::resource_properties {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_resource_properties(const NativeRuleContext& context);

}  // namespace stackvet::native_rules::resource_properties
