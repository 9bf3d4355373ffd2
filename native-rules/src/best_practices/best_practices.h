// Slot 8: best-practice judgments, twelve checks in a fixed order: lifecycle
// policies of stateful resources (I3011, W3011), IAM NotAction (W2512),
// hard-coded AMI ids, account ids and partitions (W9010, W9013, I3042),
// passwords and secrets (W2501, W1011), tags (I9040), Lambda SnapStart
// (I2530) and RDS storage encryption and public access (W9008, W9011).
#pragma once

#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::native_rules::best_practices {

using native_rules::Finding;
using native_rules::NativeRuleContext;

std::vector<Finding> check_best_practices(const NativeRuleContext& context);

namespace detail {
// The checks in the order check_best_practices runs them; each appends to
// the list.
void check_stateful_lifecycle_policies(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_lone_lifecycle_policies(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_not_action(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_hardcoded_ami_ids(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_hardcoded_account_ids(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_hardcoded_partitions(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_password_properties(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_secret_parameters(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_tags(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_snapstart(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_rds_storage_encryption(const NativeRuleContext& context, std::vector<Finding>& findings);
void check_rds_public_access(const NativeRuleContext& context, std::vector<Finding>& findings);
}  // namespace detail

}  // namespace stackvet::native_rules::best_practices
