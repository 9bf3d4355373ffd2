#include "native-rules/src/resources_extra/helpers.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "template-model/src/checks/model_view.h"
#include "template-model/src/conditions/satisfiability.h"
#include "template-model/src/json/writer.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "template-model/src/values/format.h"

namespace stackvet::native_rules::resources_extra {

namespace {

using template_model::resolver::Conditional;
using template_model::resolver::Enum;
using template_model::resolver::List;
using template_model::resolver::Map;

// Resolved values are as deep as the template text, which the readers bound;
// this cap only keeps a malformed value from exhausting the stack.
constexpr int kMaxConversionDepth = 2048;

enum class Conversion { Plain, Marked, WithIf };

JsonData convert(const ResolvedValue& value, Conversion mode, int depth) {
  if (depth > kMaxConversionDepth) return JsonData();
  switch (value.kind()) {
    case ResolvedValue::Kind::Concrete:
      return value.if_concrete()->value;
    case ResolvedValue::Kind::List: {
      JsonArray out;
      out.reserve(value.if_list()->items.size());
      for (const ResolvedValue& item : value.if_list()->items) out.push_back(convert(item, mode, depth + 1));
      return out;
    }
    case ResolvedValue::Kind::Map: {
      JsonObject out;
      for (const auto& entry : value.if_map()->entries) out.set(entry.key, convert(entry.value(), mode, depth + 1));
      return out;
    }
    case ResolvedValue::Kind::Enum:
      for (const ResolvedValue& variant : value.if_enum()->variants) {
        if (const auto* c = variant.if_concrete()) return c->value;
      }
      return JsonData();
    case ResolvedValue::Kind::Conditional: {
      const Conditional& c = *value.if_conditional();
      if (mode != Conversion::WithIf) return convert(*c.if_true, mode, depth + 1);
      JsonArray args;
      args.emplace_back(c.condition);
      args.push_back(convert(*c.if_true, mode, depth + 1));
      args.push_back(convert(*c.if_false, mode, depth + 1));
      JsonObject out;
      out.append("Fn::If", std::move(args));
      return out;
    }
    case ResolvedValue::Kind::Reference: {
      JsonObject out;
      out.append("Ref", value.if_reference()->target);
      return out;
    }
    case ResolvedValue::Kind::Dynamic: {
      if (mode != Conversion::Marked) return JsonData();
      JsonObject out;
      out.append("__dynamic", value.if_dynamic()->reason);
      return out;
    }
    case ResolvedValue::Kind::TypedDynamic: {
      if (mode != Conversion::Marked) return JsonData();
      JsonObject out;
      out.append("__dynamic", value.if_typed_dynamic()->reason);
      out.append("__param_type", value.if_typed_dynamic()->param_type);
      return out;
    }
  }
  return JsonData();
}

void append_candidates(const ResolvedValue& value, std::vector<JsonData>& out, int depth) {
  if (depth > kMaxConversionDepth) return;
  switch (value.kind()) {
    case ResolvedValue::Kind::Concrete:
      out.push_back(value.if_concrete()->value);
      return;
    case ResolvedValue::Kind::List:
      out.push_back(resolved_to_json(value));
      return;
    case ResolvedValue::Kind::Conditional:
      append_candidates(*value.if_conditional()->if_true, out, depth + 1);
      append_candidates(*value.if_conditional()->if_false, out, depth + 1);
      return;
    default: {
      JsonData converted = resolved_to_json(value);
      if (!converted.is_null()) out.push_back(std::move(converted));
      return;
    }
  }
}

}  // namespace

// ---- property readers

std::optional<ResolvedValue> lookup_property(const SemanticModel& model, std::string_view logical_id,
                                             std::string_view path) {
  if (std::optional<ResolvedValue> v = model.queries().property_value(logical_id, path)) return v;
  if (const ResolvedValue* top = model.resource_property(logical_id, path)) return *top;
  return std::nullopt;
}

std::optional<JsonData> plain_property(const SemanticModel& model, std::string_view logical_id, std::string_view path) {
  std::optional<ResolvedValue> v = lookup_property(model, logical_id, path);
  if (!v || !v->is_concrete()) return std::nullopt;
  return std::move(v->if_concrete()->value);
}

std::optional<JsonData> property_json(const SemanticModel& model, std::string_view logical_id, std::string_view path) {
  if (std::optional<ResolvedValue> v = lookup_property(model, logical_id, path)) {
    if (!v->is_concrete()) return std::nullopt;
    return std::move(v->if_concrete()->value);
  }
  template_model::model::SharedJsonScenarios scenarios = model.queries().feasible_scenarios_shared(logical_id, path);
  if (scenarios->empty()) return std::nullopt;
  return scenarios->front().value;
}

std::vector<JsonData> resolved_property(const SemanticModel& model, std::string_view logical_id,
                                        std::string_view path) {
  std::optional<ResolvedValue> v = lookup_property(model, logical_id, path);
  if (!v) return {};
  return candidate_values(*v);
}

std::optional<std::string> property_string(const SemanticModel& model, std::string_view logical_id,
                                           std::string_view path) {
  std::optional<ResolvedValue> v = lookup_property(model, logical_id, path);
  if (!v) return std::nullopt;
  JsonData json = resolved_to_json(*v);
  if (!json.is_string()) return std::nullopt;
  return std::move(json.as_string());
}

std::optional<std::vector<JsonData>> property_list(const SemanticModel& model, std::string_view logical_id,
                                                   std::string_view path) {
  std::optional<ResolvedValue> v = lookup_property(model, logical_id, path);
  if (!v) return std::nullopt;
  if (const auto* c = v->if_concrete()) {
    if (const JsonArray* a = c->value.if_array()) return *a;
    return std::nullopt;
  }
  if (const List* l = v->if_list()) return resolved_list_to_json(l->items);
  return std::nullopt;
}

// ---- conversions

JsonData resolved_to_json(const ResolvedValue& value) { return convert(value, Conversion::Plain, 0); }
JsonData resolved_to_marked_json(const ResolvedValue& value) { return convert(value, Conversion::Marked, 0); }
JsonData to_json_value(const ResolvedValue& value) { return convert(value, Conversion::WithIf, 0); }

std::vector<JsonData> resolved_list_to_json(std::span<const ResolvedValue> items) {
  std::vector<JsonData> out;
  out.reserve(items.size());
  for (const ResolvedValue& item : items) out.push_back(resolved_to_json(item));
  return out;
}

std::vector<JsonData> candidate_values(const ResolvedValue& value) {
  std::vector<JsonData> out;
  append_candidates(value, out, 0);
  return out;
}

std::optional<JsonData> json_member(const JsonData& value, std::string_view name) {
  const JsonData* m = value.get(name);
  if (m == nullptr || m->is_null()) return std::nullopt;
  return *m;
}

std::optional<JsonData> json_member(const ResolvedValue& value, std::string_view name) {
  if (const auto* c = value.if_concrete()) return json_member(c->value, name);
  if (const Map* m = value.if_map()) {
    for (const auto& entry : m->entries) {
      if (entry.key != name) continue;
      const auto* c = entry.value().if_concrete();
      if (c != nullptr && c->value.is_null()) return std::nullopt;
      return resolved_to_marked_json(entry.value());
    }
  }
  return std::nullopt;
}

// ---- condition scenarios

bool scenario_is_satisfiable(const SemanticModel& model, std::string_view logical_id,
                             const ConditionScenario& scenario) {
  std::optional<std::string> own_condition;
  if (const auto* resource = model.resource(logical_id)) own_condition = resource->condition;
  std::optional<std::vector<template_model::conditions::ConditionAssignment>> list =
      template_model::checks::scenario_assignments(scenario, own_condition);
  if (!list) return false;
  if (list->empty()) return true;
  return template_model::conditions::is_satisfiable(model.condition_model, *list);
}

std::optional<ConditionScenario> merge_scenarios(const SemanticModel& model, std::string_view logical_id,
                                                 const ConditionScenario& a, const ConditionScenario& b) {
  ConditionScenario merged = a;
  for (const auto& [name, value] : b) {
    auto [it, inserted] = merged.emplace(name, value);
    if (!inserted && it->second != value) return std::nullopt;
  }
  if (!scenario_is_satisfiable(model, logical_id, merged)) return std::nullopt;
  return merged;
}

bool merges_with_any(const SemanticModel& model, std::string_view logical_id, const ConditionScenario& scenario,
                     std::span<const ConditionScenario> scenarios) {
  for (const ConditionScenario& other : scenarios) {
    if (merge_scenarios(model, logical_id, scenario, other)) return true;
  }
  return false;
}

std::vector<ConditionScenario> fargate_scenarios(const SemanticModel& model, std::string_view logical_id) {
  std::vector<ConditionScenario> out;
  template_model::model::SharedJsonScenarios scenarios =
      model.queries().feasible_scenarios_shared(logical_id, "Properties.RequiresCompatibilities");
  for (const auto& scenario : *scenarios) {
    const JsonArray* items = scenario.value.if_array();
    if (items == nullptr) continue;
    bool fargate = false;
    for (const JsonData& item : *items) {
      const std::string* s = item.if_string();
      if (s != nullptr && *s == "FARGATE") {
        fargate = true;
        break;
      }
    }
    if (fargate && scenario_is_satisfiable(model, logical_id, scenario.conditions)) {
      out.push_back(scenario.conditions);
    }
  }
  return out;
}

// ---- IpProtocol classes

namespace {

enum class ProtocolClass { RequiresPorts, Icmpv6, IgnoresPorts, NotAProtocol };

ProtocolClass classify_protocol(const std::optional<JsonData>& protocol) {
  if (!protocol) return ProtocolClass::NotAProtocol;
  if (const std::string* s = protocol->if_string()) {
    static constexpr std::string_view kRequires[] = {"tcp", "udp", "TCP", "UDP", "icmp", "ICMP", "6", "17", "1"};
    static constexpr std::string_view kIcmpv6[] = {"icmpv6", "ICMPv6", "ICMPV6", "58"};
    for (std::string_view t : kRequires)
      if (*s == t) return ProtocolClass::RequiresPorts;
    for (std::string_view t : kIcmpv6)
      if (*s == t) return ProtocolClass::Icmpv6;
    return ProtocolClass::IgnoresPorts;
  }
  std::int64_t n = 0;
  if (protocol->is_int()) {
    n = protocol->as_int();
  } else if (protocol->is_uint()) {
    if (protocol->as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return ProtocolClass::NotAProtocol;
    n = static_cast<std::int64_t>(protocol->as_uint());
  } else {
    return ProtocolClass::NotAProtocol;
  }
  if (n == 6 || n == 17 || n == 1) return ProtocolClass::RequiresPorts;
  if (n == 58) return ProtocolClass::Icmpv6;
  return ProtocolClass::IgnoresPorts;
}

}  // namespace

bool protocol_requires_ports(const std::optional<JsonData>& protocol) {
  return classify_protocol(protocol) == ProtocolClass::RequiresPorts;
}

bool protocol_ignores_ports(const std::optional<JsonData>& protocol) {
  return classify_protocol(protocol) == ProtocolClass::IgnoresPorts;
}

// ---- texts and paths

std::array<std::string, 6> split_arn(std::string_view text) {
  std::array<std::string, 6> parts = {"*", "*", "*", "*", "*", "*"};
  std::size_t count = 0;
  while (count < 5) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    parts[count++] = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  parts[count] = std::string(text);
  return parts;
}

std::string join_path_segments(std::span<const std::optional<std::string>> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i] ? std::string_view(*segments[i]) : std::string_view("*");
  }
  return out;
}

std::string join_path_segments(std::span<const PathSegment> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i].literal ? std::string_view(*segments[i].literal) : std::string_view("*");
  }
  return out;
}

bool path_pattern_matches(const PropertyPathPattern& pattern, std::string_view resource_type,
                          std::span<const std::string_view> pieces) {
  if (pattern.resource_type != resource_type || pattern.segments.size() != pieces.size()) return false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PathSegment& segment = pattern.segments[i];
    if (!segment.is_wildcard() && *segment.literal != pieces[i]) return false;
  }
  return true;
}

const PropertyPathPattern* first_matching_path_pattern(std::span<const PropertyPathPattern> patterns,
                                                       std::string_view resource_type,
                                                       std::span<const std::string_view> pieces) {
  for (const PropertyPathPattern& pattern : patterns) {
    if (path_pattern_matches(pattern, resource_type, pieces)) return &pattern;
  }
  return nullptr;
}

const JsonObject* enum_document_body(const absl::flat_hash_map<std::string, JsonData>& documents,
                                     std::string_view name) {
  auto it = documents.find(absl::string_view(name.data(), name.size()));
  if (it == documents.end()) return nullptr;
  const JsonObject* document = it->second.if_object();
  if (document == nullptr || document->empty()) return nullptr;
  return document->members().front().value.if_object();
}

std::string quote_join_strs(std::span<const std::string_view> texts) {
  return template_model::format::quoted_list(std::vector<std::string_view>(texts.begin(), texts.end()));
}

std::string quote_join_strings(std::span<const std::string> texts) { return quote_join_strs(strings_as_strs(texts)); }

std::vector<std::string> display_to_string(std::span<const JsonData> items) {
  std::vector<std::string> out;
  for (const JsonData& item : items) {
    std::string text;
    if (const std::string* s = item.if_string()) {
      text = *s;
    } else if (item.is_number()) {
      text = template_model::to_json(item);
    } else {
      continue;
    }
    if (text == "traffic-port") continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string_view> collect_str_refs(std::span<const std::optional<std::string>> items) {
  std::vector<std::string_view> out;
  for (const auto& item : items) {
    if (item) out.push_back(*item);
  }
  return out;
}

std::vector<std::string_view> strings_as_strs(std::span<const std::string> items) {
  return std::vector<std::string_view>(items.begin(), items.end());
}

absl::flat_hash_set<std::string_view> text_set_from(std::span<const JsonData> items) {
  absl::flat_hash_set<std::string_view> out;
  for (const JsonData& item : items) {
    if (const std::string* s = item.if_string()) out.insert(*s);
  }
  return out;
}

std::vector<std::string_view> collect_names(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

}  // namespace stackvet::native_rules::resources_extra
