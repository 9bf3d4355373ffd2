// Slot 15: branches of Fn::If that can never be taken, given the conditions
// that hold where the Fn::If sits: the Condition of the enclosing resource
// or output and the branches of enclosing Fn::If values (W1028).
#pragma once

#include <string_view>
#include <vector>

#include "native-rules/src/rule_context.h"
#include "template-model/src/conditions/model.h"
#include "template-model/src/values/resolved_value.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_unreachable_if_branches(const NativeRuleContext& context);

// Appends the W1028 findings for `value` (at `path`, under the conditions
// `context` already fixes) and everything below it, in walk order: for one
// Fn::If its true-branch finding, the findings inside the true branch, its
// false-branch finding, the findings inside the false branch.
void walk_if_branches(std::vector<Finding>& findings, const template_model::model::SemanticModel& model,
                      std::string_view logical_id, const template_model::resolver::ResolvedValue& value,
                      std::string_view path,
                      const std::vector<template_model::conditions::ConditionAssignment>& context);

}  // namespace stackvet::native_rules
