// Slots 3 to 6: how intrinsic functions and dynamic references are used
// inside resource properties, judged from the observations the model build
// recorded per resource in the rule input document.
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"
#include "template-model/src/json/data.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

// Slot 3: Fn::ImportValue built from a Ref to AWS::StackName (E1016), in
// resources and outputs, and Fn::GetAZs with an unknown region (E1015).
std::vector<Finding> check_import_value(const NativeRuleContext& context);
// Slot 4: Fn::Sub variable-map keys the template string does not use (W1019).
std::vector<Finding> check_unused_sub_parameters(const NativeRuleContext& context);
// Slot 5: literal strings that spell out a pseudo parameter (W1054).
std::vector<Finding> check_pseudo_parameter_strings(const NativeRuleContext& context);
// Slot 6: a Secrets Manager dynamic reference where the secret's ARN belongs (W1051).
std::vector<Finding> check_secret_arn_references(const NativeRuleContext& context);

// Appends an E1015 finding (at the resource) for every object inside `value`,
// at any depth, whose Fn::GetAZs argument is a non-empty text that names no
// known region.
void check_get_azs(std::vector<Finding>& findings, const template_model::model::SemanticModel& model,
                   std::string_view logical_id, const template_model::JsonData& value);

}  // namespace stackvet::native_rules
