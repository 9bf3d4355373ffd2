// Slot 13 of the native rules: the resource property checks. About a
// hundred independent checks, most of them tied to one or a few resource
// types, run in a fixed order over the template and return their findings
// in one list.
//
//   std::vector<Finding> f = resources_extra::check_resource_properties(context);
//
// The order of the checks and the files that hold them are listed in
// resource_properties.cc; every check reads the context and changes nothing.
#pragma once

#include <vector>

#include "cel-engine/src/native_rule.h"

namespace stackvet::native_rules::resources_extra {

using cel_engine::Finding;
using cel_engine::NativeRuleContext;

std::vector<Finding> check_resource_properties(const NativeRuleContext& context);

}  // namespace stackvet::native_rules::resources_extra
