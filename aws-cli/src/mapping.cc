/*
 * Turns the parameters of one request into resource properties under the direction of an adapter,
 * and refuses the request if any parameter would be lost. The schema summary supplies the accepted
 * kinds and the names that may not be targeted. Each mapping is first checked against that
 * summary, then its parameter is looked up, tested against the divergent domain and converted. A
 * final sweep looks for parameters that no mapping used. Contradictions in the adapter come back
 * as errors, while unsuitable requests come back as an ordinary outcome with a reason.
 */
#include "aws-cli/src/mapping.h"

#include <fmt/format.h>

#include "aws-cli/src/command.h"
#include "aws-cli/src/divergence.h"
#include "validation-engine/src/aws_cli/key_value_list.h"

namespace stackvet::validation_engine::aws_cli {

namespace {

using engine::EngineError;
using template_model::JsonData;

// Any on the property's side accepts every wanted kind; otherwise one shared kind is enough. An
// empty set of kinds accepts nothing.
bool accepts(const std::set<JsonKind>& kinds, std::initializer_list<JsonKind> wanted) {
  if (kinds.contains(JsonKind::Any)) return true;
  for (JsonKind k : wanted) {
    if (kinds.contains(k)) return true;
  }
  return false;
}

bool is_scalar(const AwsCliValue& v) {
  return std::holds_alternative<bool>(v.value) || std::holds_alternative<std::int64_t>(v.value) ||
         std::holds_alternative<std::uint64_t>(v.value) || std::holds_alternative<double>(v.value) ||
         std::holds_alternative<std::string>(v.value);
}

// Whether a request value's kind fits the property's kinds (no coercion).
bool kind_accepted(const AwsCliValue& value, const std::set<JsonKind>& kinds) {
  const auto& v = value.value;
  if (std::holds_alternative<bool>(v)) return accepts(kinds, {JsonKind::Boolean});
  if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<std::uint64_t>(v)) {
    // A whole number fits an Integer or a Number property, but the reverse does not hold: a double
    // such as 3.0 is refused by a property that takes only Integer.
    return accepts(kinds, {JsonKind::Integer, JsonKind::Number});
  }
  if (std::holds_alternative<double>(v)) return accepts(kinds, {JsonKind::Number});
  if (std::holds_alternative<std::string>(v)) return accepts(kinds, {JsonKind::String});
  if (const auto* array = std::get_if<AwsCliArray>(&v)) {
    if (!accepts(kinds, {JsonKind::Array})) return false;
    // Only flat lists pass: one nested list, object, null or byte string refuses the whole array.
    // An empty array passes. Item kinds are not compared with the schema here.
    for (const AwsCliValue& item : array->items) {
      if (!is_scalar(item)) return false;
    }
    return true;
  }
  // These are refused even when the property accepts Any. The one object that does get mapped, a
  // tag map, is handled before this check is reached.
  return false;  // Null, Bytes, Object, Unsupported
}

// True for an empty object too, so an empty tag map is also converted to a Key/Value list.
bool all_texts(const AwsCliObject& object) {
  for (const auto& [name, entry] : object.entries) {
    if (entry.if_string() == nullptr) return false;
  }
  return true;
}

}  // namespace

std::optional<PropertyTypeSummary> property_type_summary(const schema_validator::SchemaValidator& validator,
                                                         std::string_view type_name) {
  auto kinds = validator.property_json_types(type_name);
  if (!kinds) return std::nullopt;
  PropertyTypeSummary summary;
  summary.property_types = std::move(*kinds);
  // If the store holds no schema for the type, both name sets stay empty and the mapper then
  // excludes no target.
  if (const auto* schema = validator.store().schema(type_name)) {
    for (const auto& name : schema->read_only_properties) summary.read_only_properties.emplace(name);
    for (const auto& name : schema->primary_identifier) summary.primary_identifier.emplace(name);
  }
  return summary;
}

Result<MappingOutcome, EngineError> map_request_to_properties(const AwsCliMap& parameters,
                                                              const PropertyTypeSummary& summary,
                                                              const OperationAdapter& adapter) {
  const bool update = adapter.phase == AdapterPhase::Update;
  const std::string& service = adapter.service;
  const std::string& operation = adapter.operation;
  const std::string& type = adapter.cfn_type;

  std::set<std::string> excluded_targets = summary.read_only_properties;
  // A create may set the primary identifier, but in an update it only says which resource is
  // meant, so an update adapter may not target it.
  if (update) excluded_targets.insert(summary.primary_identifier.begin(), summary.primary_identifier.end());

  std::set<std::string> sources_seen;
  std::set<std::string> targets_seen;
  std::set<std::string> used;
  MappedProperties mapped;
  auto unrepresentable = [](std::string text) -> MappingOutcome { return UnrepresentableRequest{std::move(text)}; };

  for (const PropertyMapping& m : adapter.mappings) {
    // The checks on the adapter come before the parameter lookup, so a contradiction is reported
    // even when the request omits that parameter. A request refused at an earlier mapping returns
    // before later mappings are checked.
    if (!sources_seen.insert(m.source).second) {
      return Err{EngineError::message(
          fmt::format("adapter {}:{} has duplicate source parameter '{}'", service, operation, m.source))};
    }
    if (!targets_seen.insert(m.target).second) {
      return Err{EngineError::message(
          fmt::format("adapter {}:{} has duplicate target property '{}'", service, operation, m.target))};
    }
    auto kinds = summary.property_types.find(m.target);
    if (kinds == summary.property_types.end()) {
      return Err{EngineError::message(fmt::format("adapter {}:{} targets property '{}' which does not exist on {}",
                                                  service, operation, m.target, type))};
    }
    if (excluded_targets.contains(m.target)) {
      return Err{EngineError::message(
          fmt::format("adapter {}:{} targets excluded property '{}' on {}", service, operation, m.target, type))};
    }
    auto param = parameters.find(m.source);
    // An absent parameter simply leaves its property out of the template; no default is filled in.
    if (param == parameters.end()) continue;
    used.insert(m.source);
    const AwsCliValue& value = param->second;

    // Tested before the kind check, so a value outside the domain gets the specific reason, such
    // as a maximum exceeded, and not the general one further down.
    if (m.unrepresentable) {
      DomainCheck check = check_unrepresentable_domain(*m.unrepresentable, value);
      if (check.error) {
        return Err{EngineError::message(
            fmt::format("adapter {}:{} mapping '{}' -> '{}' has an unevaluable unrepresentable domain: {}", service,
                        operation, m.source, m.target, *check.error))};
      }
      if (check.reason) {
        return unrepresentable(fmt::format("parameter '{}' {}, so it has no representation as property '{}' on {}",
                                           m.source, *check.reason, m.target, type));
      }
    }

    if (m.target == "Tags" && accepts(kinds->second, {JsonKind::Array})) {
      // A tag map {name: text} becomes [{"Key": name, "Value": text}, ...].
      const AwsCliObject* object = value.if_object();
      // A map with any value that is not text falls through to the general path, where
      // kind_accepted refuses objects and the request ends as unrepresentable.
      if (object != nullptr && all_texts(*object)) {
        mapped.properties[m.target] = map_to_key_value_list(object->entries);
        continue;
      }
    }

    std::optional<JsonData> json;
    if (kind_accepted(value, kinds->second)) json = value_to_json(value);
    // Empty for two causes that share one message: the kind does not fit the property, or the
    // value has no JSON form.
    if (!json) {
      return unrepresentable(
          fmt::format("parameter '{}' cannot be represented as property '{}' on {}", m.source, m.target, type));
    }
    mapped.properties[m.target] = std::move(*json);
  }

  std::set<std::string> ignored(adapter.ignored_inputs.begin(), adapter.ignored_inputs.end());
  // An update has to name its resource, so a parameter spelled exactly like an identifier property
  // is let through without becoming a property. With identifier "FunctionName", the parameter
  // "FunctionName" is ignored, but "functionName" is not.
  if (update) ignored.insert(summary.primary_identifier.begin(), summary.primary_identifier.end());
  // The parameters come in ascending byte order of their names.
  for (const auto& [name, value] : parameters) {
    // One leftover parameter refuses the whole request, because a template without it would
    // describe something other than what was asked for. The first such name in byte order is the
    // one reported.
    if (!used.contains(name) && !ignored.contains(name)) {
      return unrepresentable(fmt::format("parameter '{}' has no mapping to a property on {}", name, type));
    }
  }
  return MappingOutcome{std::move(mapped)};
}

}  // namespace stackvet::validation_engine::aws_cli
