#include "validation-engine/src/engine/state_machine.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "template-model/src/json/reader.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"
#include "validation-engine/src/engine/finding_constructors.h"

namespace stackvet::validation_engine::engine {

using template_model::JsonData;
using template_model::JsonObject;
using template_model::model::SemanticModel;

namespace {

constexpr std::string_view kRule = "E3601";
constexpr std::string_view kStateMachineType = "AWS::StepFunctions::StateMachine";

constexpr std::array<std::string_view, 8> STATE_TYPES = {"Task",     "Pass", "Choice", "Wait",
                                                         "Succeed", "Fail", "Parallel", "Map"};
constexpr std::array<std::string_view, 5> JSONATA_FORBIDDEN_FIELDS = {"InputPath", "OutputPath", "Parameters",
                                                                      "ResultPath", "ResultSelector"};
constexpr std::array<std::string_view, 4> kWaitFields = {"Seconds", "Timestamp", "SecondsPath", "TimestampPath"};

bool is_state_type(std::string_view type) {
  for (std::string_view t : STATE_TYPES) {
    if (t == type) return true;
  }
  return false;
}

std::string state_type_list() {
  std::string out = "[";
  for (std::size_t i = 0; i < STATE_TYPES.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("'{}'", STATE_TYPES[i]);
  }
  out += "]";
  return out;
}

// The definition held by a property: a concrete object as it is, or a
// concrete text read as one JSON value; the reader's error for a text that
// does not read.
struct Definition {
  std::optional<JsonData> value;
  std::optional<std::string> read_error;
};

Definition read_definition(const SemanticModel& model, std::string_view logical_id, std::string_view property) {
  const auto* value = model.resource_property(logical_id, property);
  if (value == nullptr) return {};
  const auto* concrete = value->if_concrete();
  if (concrete == nullptr) return {};
  if (concrete->value.is_object()) return {concrete->value, std::nullopt};
  if (const std::string* text = concrete->value.if_string()) {
    auto parsed = template_model::json_reader::parse_json(*text);
    if (parsed.ok()) return {std::move(parsed).value(), std::nullopt};
    return {std::nullopt, parsed.error().to_string()};
  }
  return {};
}

struct Level {
  const JsonData* definition;
  std::string location;
};

}  // namespace

void validate_state_machine_definition(std::vector<Finding>& out, const JsonData& definition,
                                       const SemanticModel& model, std::string_view logical_id,
                                       std::string_view property_path, std::string_view location) {
  // Levels are visited in walk order (depth first, members in their order):
  // the sub-machines of a level are pushed in reverse.
  std::vector<Level> stack;
  stack.push_back({&definition, std::string(location)});
  while (!stack.empty()) {
    Level level = std::move(stack.back());
    stack.pop_back();
    const JsonData* start_at = level.definition->get("StartAt");
    const JsonData* states = level.definition->get("States");
    if (start_at == nullptr || !start_at->is_string() || states == nullptr || !states->is_object()) continue;

    const JsonObject& state_map = states->as_object();
    if (!state_map.contains(start_at->as_string())) {
      std::string where = level.location.empty() ? "StartAt" : level.location + "/StartAt";
      out.push_back(make_diagnostic(
          kRule, fmt::format("StartAt '{}' does not reference a valid state at {}", start_at->as_string(), where),
          model, logical_id, property_path, property_path));
    }

    std::vector<Level> children;
    for (const auto& member : state_map) {
      if (!member.value.is_object()) continue;
      std::string state_location =
          level.location.empty() ? "States/" + member.key : level.location + "/States/" + member.key;
      const JsonData* type = member.value.get("Type");
      if (type == nullptr || !type->is_string()) continue;
      if (type->as_string() == "Map") {
        for (std::string_view key : {std::string_view("ItemProcessor"), std::string_view("Iterator")}) {
          const JsonData* sub = member.value.get(key);
          if (sub != nullptr && sub->is_object()) children.push_back({sub, fmt::format("{}/{}", state_location, key)});
        }
      } else if (type->as_string() == "Parallel") {
        const JsonData* branches = member.value.get("Branches");
        if (branches == nullptr || !branches->is_array()) continue;
        const auto& list = branches->as_array();
        for (std::size_t i = 0; i < list.size(); ++i)
          children.push_back({&list[i], fmt::format("{}/Branches/{}", state_location, i)});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

std::vector<Finding> check_state_machine_definitions(const SemanticModel& model) {
  std::vector<Finding> out;
  for (const std::string& logical_id : model.queries().resources_of_type(kStateMachineType)) {
    const auto* resource = model.resource(logical_id);
    if (resource == nullptr || resource->properties.empty()) continue;

    std::optional<JsonData> definition;
    std::string property_path;
    std::optional<std::pair<std::string, std::string>> unreadable;  // property path, reader error
    for (std::string_view name : {std::string_view("DefinitionString"), std::string_view("Definition")}) {
      Definition read = read_definition(model, logical_id, name);
      if (read.value) {
        definition = std::move(read.value);
        property_path = fmt::format("Properties.{}", name);
        break;
      }
      if (read.read_error && !unreadable) unreadable.emplace(fmt::format("Properties.{}", name), *read.read_error);
    }
    if (!definition) {
      // A definition text that does not read is reported, not passed over.
      if (unreadable) {
        out.push_back(make_diagnostic(kRule,
                                      fmt::format("State machine definition is not valid JSON: {}", unreadable->second),
                                      model, logical_id, unreadable->first, unreadable->first));
      }
      continue;
    }
    if (!definition->is_object()) continue;

    auto report = [&](std::string message) {
      out.push_back(make_diagnostic(kRule, message, model, logical_id, property_path, property_path));
    };
    const JsonData* states = definition->get("States");
    if (definition->get("StartAt") == nullptr) report("State machine definition must have 'StartAt'");
    if (states == nullptr) {
      report("State machine definition must have 'States'");
      continue;
    }
    validate_state_machine_definition(out, *definition, model, logical_id, property_path, "");
    if (!states->is_object()) continue;

    const JsonData* language = definition->get("QueryLanguage");
    const bool jsonata = language != nullptr && language->is_string() && language->as_string() == "JSONata";
    for (const auto& [name, state] : states->as_object()) {
      if (!state.is_object()) continue;
      const JsonData* type = state.get("Type");
      if (type == nullptr || !type->is_string()) {
        report(fmt::format("State '{}' is missing required 'Type' property", name));
        continue;
      }
      const std::string& t = type->as_string();
      if (!is_state_type(t)) {
        report(fmt::format("State '{}' has invalid Type '{}'. Must be one of {}", name, t, state_type_list()));
        continue;
      }
      if (jsonata) {
        for (std::string_view field : JSONATA_FORBIDDEN_FIELDS) {
          if (state.get(field) != nullptr)
            report(fmt::format("State '{}': '{}' is not allowed when QueryLanguage is JSONata", name, field));
        }
      }
      if (t == "Choice" && state.get("Choices") == nullptr) {
        report(fmt::format("Choice state '{}' is missing required 'Choices' property", name));
      } else if (t == "Wait") {
        bool any = false;
        for (std::string_view field : kWaitFields) any = any || state.get(field) != nullptr;
        if (!any)
          report(fmt::format("Wait state '{}' must have one of Seconds, Timestamp, SecondsPath, or TimestampPath", name));
      } else if (t == "Task" && state.get("Resource") == nullptr) {
        report(fmt::format("Task state '{}' is missing required 'Resource' property", name));
      }
    }
  }
  return out;
}

}  // namespace stackvet::validation_engine::engine
