#include "validation-engine/src/engine/violation_context.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::validation_engine::engine {

using template_model::JsonData;
using template_model::model::SemanticModel;

namespace {

enum class Family : std::uint8_t {
  ValueWithPath,     // actual value, only with a property path
  Value,             // actual value
  ValueAndLength,    // actual value and "actual_length" of a text
  ItemCount,         // "actual_count" of a list
  PropertyName,      // the last segment of the property path
  IngressValue,      // value of Properties.SecurityGroupIngress
  AgreedValue,       // the value all feasible scenarios agree on
  EndOfLife,         // agreed value, lifecycle "end-of-life"
  CreateBlocked,     // agreed value, lifecycle "create-blocked"
  DeprecatedValue,   // agreed value, lifecycle "deprecated"
  Deprecated,        // lifecycle "deprecated"
  CreateOnly,        // lifecycle "create-only"
  WriteOnly,         // lifecycle "write-only"
  CpuMemory,         // extra "cpu", "memory"
  Cidr,              // extra "cidr"
  QueueName,         // extra "queue_name"
  VisibilityTimeout, // extra "visibility_timeout"
  LaunchScheduling,  // extra "launch_type", "scheduling_strategy"
  ResourceType,      // extra "resource_type"
  SourceCondition,   // extra "source_condition"
};

struct FamilyRow {
  std::string_view rule_id;
  Family family;
};

constexpr std::array<FamilyRow, 43> kFamilies = {{
    {"F3012", Family::ValueWithPath}, {"E3012", Family::ValueWithPath}, {"E3053", Family::ValueWithPath},
    {"F3030", Family::Value},         {"W3030", Family::Value},         {"E3030", Family::Value},
    {"F3031", Family::Value},         {"E3031", Family::Value},         {"F3034", Family::Value},
    {"E3034", Family::Value},         {"F3037", Family::Value},         {"W3045", Family::Value},
    {"E1103", Family::Value},         {"E1150", Family::Value},         {"E1151", Family::Value},
    {"E1152", Family::Value},         {"E1153", Family::Value},         {"E1154", Family::Value},
    {"E1155", Family::Value},         {"E1156", Family::Value},         {"F3033", Family::ValueAndLength},
    {"W9006", Family::ValueAndLength}, {"F3032", Family::ItemCount},    {"E3032", Family::ItemCount},
    {"F3002", Family::PropertyName},  {"E3002", Family::PropertyName},  {"F3020", Family::PropertyName},
    {"E9002", Family::IngressValue},  {"W9011", Family::AgreedValue},   {"E2533", Family::EndOfLife},
    {"E2531", Family::CreateBlocked}, {"W2531", Family::DeprecatedValue}, {"W9009", Family::Deprecated},
    {"I9001", Family::CreateOnly},    {"W9054", Family::WriteOnly},     {"E3047", Family::CpuMemory},
    {"E3060", Family::Cidr},          {"E3501", Family::QueueName},     {"E3505", Family::VisibilityTimeout},
    {"E3044", Family::LaunchScheduling}, {"F3006", Family::ResourceType}, {"W2502", Family::SourceCondition},
    {"W2503", Family::SourceCondition},
}};

std::optional<Family> family_of(std::string_view rule_id) {
  for (const FamilyRow& row : kFamilies) {
    if (row.rule_id == rule_id) return row.family;
  }
  return std::nullopt;
}

std::uint64_t scalar_count(std::string_view text) {
  std::uint64_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view last_segment(std::string_view path) {
  auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

}  // namespace

std::optional<JsonData> first_scenario_value(const SemanticModel& model, std::string_view logical_id,
                                             std::string_view path) {
  auto scenarios = model.queries().feasible_scenarios_shared(logical_id, path);
  if (!scenarios || scenarios->empty() || scenarios->front().value.is_null()) return std::nullopt;
  return scenarios->front().value;
}

std::optional<JsonData> agreed_scenario_value(const SemanticModel& model, std::string_view logical_id,
                                              std::string_view path) {
  auto scenarios = model.queries().feasible_scenarios_shared(logical_id, path);
  if (!scenarios || scenarios->empty() || scenarios->front().value.is_null()) return std::nullopt;
  const JsonData& first = scenarios->front().value;
  for (const auto& s : *scenarios) {
    if (!(s.value == first)) return std::nullopt;
  }
  return first;
}

std::optional<ViolationContext> build_violation_context(std::string_view rule_id,
                                                        std::optional<std::string_view> logical_id,
                                                        std::string_view property_path, const SemanticModel& model) {
  if (!logical_id || rule_id.size() != 5) return std::nullopt;
  std::optional<Family> family = family_of(rule_id);
  if (!family) return std::nullopt;
  const std::string_view id = *logical_id;

  ViolationContext c;
  std::map<std::string, JsonData> extra;
  auto add_extra = [&](const char* key, std::string_view path) {
    if (auto v = first_scenario_value(model, id, path)) extra.emplace(key, std::move(*v));
  };
  switch (*family) {
    case Family::ValueWithPath:
      if (!property_path.empty()) c.actual_value = first_scenario_value(model, id, property_path);
      break;
    case Family::Value:
      c.actual_value = first_scenario_value(model, id, property_path);
      break;
    case Family::ValueAndLength:
      c.actual_value = first_scenario_value(model, id, property_path);
      if (c.actual_value && c.actual_value->is_string())
        extra.emplace("actual_length", JsonData(static_cast<unsigned long long>(
                                           scalar_count(c.actual_value->as_string()))));
      break;
    case Family::ItemCount:
      if (auto v = first_scenario_value(model, id, property_path); v && v->is_array())
        extra.emplace("actual_count", JsonData(static_cast<unsigned long long>(v->as_array().size())));
      break;
    case Family::PropertyName:
      if (!property_path.empty()) c.property = std::string(last_segment(property_path));
      break;
    case Family::IngressValue:
      c.actual_value = first_scenario_value(model, id, "Properties.SecurityGroupIngress");
      break;
    case Family::AgreedValue:
      c.actual_value = agreed_scenario_value(model, id, property_path);
      break;
    case Family::EndOfLife:
      c.actual_value = agreed_scenario_value(model, id, property_path);
      c.lifecycle = "end-of-life";
      break;
    case Family::CreateBlocked:
      c.actual_value = agreed_scenario_value(model, id, property_path);
      c.lifecycle = "create-blocked";
      break;
    case Family::DeprecatedValue:
      c.actual_value = agreed_scenario_value(model, id, property_path);
      c.lifecycle = "deprecated";
      break;
    case Family::Deprecated: c.lifecycle = "deprecated"; break;
    case Family::CreateOnly: c.lifecycle = "create-only"; break;
    case Family::WriteOnly: c.lifecycle = "write-only"; break;
    case Family::CpuMemory:
      add_extra("cpu", "Properties.Cpu");
      add_extra("memory", "Properties.Memory");
      break;
    case Family::Cidr: add_extra("cidr", "Properties.CidrBlock"); break;
    case Family::QueueName: add_extra("queue_name", "Properties.QueueName"); break;
    case Family::VisibilityTimeout: add_extra("visibility_timeout", "Properties.VisibilityTimeout"); break;
    case Family::LaunchScheduling:
      add_extra("launch_type", "Properties.LaunchType");
      add_extra("scheduling_strategy", "Properties.SchedulingStrategy");
      break;
    case Family::ResourceType:
      if (const auto* resource = model.resource(id)) extra.emplace("resource_type", JsonData(resource->resource_type));
      break;
    case Family::SourceCondition:
      if (const auto* resource = model.resource(id); resource && resource->condition)
        extra.emplace("source_condition", JsonData(*resource->condition));
      break;
  }

  if (!c.actual_value && !c.property && !c.lifecycle && extra.empty()) return std::nullopt;
  if (!extra.empty()) c.extra = std::move(extra);
  return c;
}

}  // namespace stackvet::validation_engine::engine
