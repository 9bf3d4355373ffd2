// Slot 11: security group ingress rules, inline or standalone, open to the
// whole IPv4 or IPv6 address space on a port of the sensitive_ports table
// (W2508).
#include <fmt/format.h>

#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/table_checks.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/coerce.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::native_rules {

namespace {

constexpr std::string_view kOpenIpv4 = "0.0.0.0/0";
constexpr std::string_view kOpenIpv6 = "::/0";
constexpr std::string_view kAllProtocols = "-1";
constexpr std::string_view kInlineRules = "Properties.SecurityGroupIngress";

// The number of rules in a security group's inline ingress list: a plain
// array, or a list whose items are not all known; 0 for anything else (a
// list chosen by Fn::If, a reference).
std::size_t ingress_rule_count(const template_model::model::SemanticModel& model, std::string_view logical_id) {
  std::optional<template_model::resolver::ResolvedValue> rules =
      resource_properties::lookup_property(model, logical_id, kInlineRules);
  if (!rules) return 0;
  if (const auto* list = rules->if_list()) return list->items.size();
  if (const auto* plain = rules->if_concrete(); plain != nullptr && plain->value.is_array())
    return plain->value.as_array().size();
  return 0;
}

}  // namespace

std::optional<std::string> property_text(const template_model::model::SemanticModel& model, std::string_view logical_id,
                                         std::string_view path) {
  std::optional<template_model::JsonData> value = resource_properties::plain_property(model, logical_id, path);
  if (!value) return std::nullopt;
  return template_model::coerce::to_string(*value);
}

std::optional<std::int64_t> property_integer(const template_model::model::SemanticModel& model,
                                             std::string_view logical_id, std::string_view path) {
  std::optional<template_model::JsonData> value = resource_properties::plain_property(model, logical_id, path);
  if (!value) return std::nullopt;
  return template_model::coerce::to_integer(*value);
}

void check_ingress_rule(std::vector<Finding>& findings, const template_model::model::SemanticModel& model,
                        std::string_view logical_id, std::string_view rule_path,
                        std::span<const std::uint16_t> sensitive_ports) {
  std::string_view range;
  if (property_text(model, logical_id, fmt::format("{}.CidrIp", rule_path)) == kOpenIpv4) {
    range = kOpenIpv4;
  } else if (property_text(model, logical_id, fmt::format("{}.CidrIpv6", rule_path)) == kOpenIpv6) {
    range = kOpenIpv6;
  } else {
    return;
  }
  const std::string_view path = rule_path.starts_with(kInlineRules) ? kInlineRules : std::string_view("Properties");
  if (property_text(model, logical_id, fmt::format("{}.IpProtocol", rule_path)) == kAllProtocols) {
    for (std::uint16_t port : sensitive_ports) {
      findings.push_back(validation_engine::engine::make_resource_diagnostic(
          "W2508", fmt::format("Security group allows all traffic from {} - sensitive port {} is exposed", range, port),
          model, logical_id, path, "Restrict the CIDR range or limit the protocol"));
    }
    return;
  }
  std::optional<std::int64_t> from = property_integer(model, logical_id, fmt::format("{}.FromPort", rule_path));
  std::optional<std::int64_t> to = property_integer(model, logical_id, fmt::format("{}.ToPort", rule_path));
  if (!from || !to) return;
  for (std::uint16_t port : sensitive_ports) {
    if (*from > port || port > *to) continue;
    findings.push_back(validation_engine::engine::make_resource_diagnostic(
        "W2508",
        fmt::format("Security group allows {} access to sensitive port {} (range {}-{})", range, port, *from, *to),
        model, logical_id, path, "Restrict the CIDR range to specific IP addresses"));
  }
}

std::vector<Finding> check_open_sensitive_ports(const NativeRuleContext& context) {
  std::vector<Finding> findings;
  const auto& model = *context.model;
  const std::span<const std::uint16_t> ports = context.rule_tables.sensitive_ports;
  for (const std::string& id : model.queries().resources_of_type("AWS::EC2::SecurityGroup")) {
    // Each rule of the list on its own: a list with a reference in one rule
    // (a source group by Fn::GetAtt) is not plain, yet its other rules are.
    const std::size_t count = ingress_rule_count(model, id);
    for (std::size_t i = 0; i < count; ++i)
      check_ingress_rule(findings, model, id, fmt::format("{}.{}", kInlineRules, i), ports);
  }
  for (const std::string& id : model.queries().resources_of_type("AWS::EC2::SecurityGroupIngress"))
    check_ingress_rule(findings, model, id, "Properties", ports);
  return findings;
}

}  // namespace stackvet::native_rules
