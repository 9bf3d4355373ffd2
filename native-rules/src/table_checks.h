// Slots 10 and 11, driven by the rule tables: deprecated resource types
// (W9009) and security group ingress rules open to the world on a sensitive
// port (W2508).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native-rules/src/rule_context.h"

namespace stackvet::template_model::model {
class SemanticModel;
}

namespace stackvet::native_rules {

using native_rules::Finding;
using native_rules::NativeRuleContext;

// Slot 10.
std::vector<Finding> check_deprecated_resource_types(const NativeRuleContext& context);
// Slot 11.
std::vector<Finding> check_open_sensitive_ports(const NativeRuleContext& context);

// Judges the ingress rule whose properties lie under `rule_path`
// ("Properties.SecurityGroupIngress.0" or "Properties") and appends a W2508
// finding per sensitive port it opens to 0.0.0.0/0 or ::/0.
void check_ingress_rule(std::vector<Finding>& findings, const template_model::model::SemanticModel& model,
                        std::string_view logical_id, std::string_view rule_path,
                        std::span<const std::uint16_t> sensitive_ports);

// The value at the path (resource_properties::plain_property) as text or as an integer.
std::optional<std::string> property_text(const template_model::model::SemanticModel& model, std::string_view logical_id,
                                         std::string_view path);
std::optional<std::int64_t> property_integer(const template_model::model::SemanticModel& model,
                                             std::string_view logical_id, std::string_view path);

}  // namespace stackvet::native_rules
