// Resource, parameter and mapping queries, and three list operations.
#include <set>

#include "rego-engine/src/builtins/families.h"
#include "rego-engine/src/builtins/lookup.h"
#include "template-model/src/values/mappings.h"

namespace stackvet::rego_engine::builtins {

using lang::rego::ObjectEntries;
using template_model::JsonArray;
using template_model::JsonObject;
using template_model::model::ResolvedResource;

namespace {

// {"resourceType", "condition", ["dependsOn",] "properties"} with every
// property in the JSON form.
Value resource_record(const ResolvedResource& resource, bool with_depends_on) {
  ObjectEntries properties;
  properties.reserve(resource.properties.size());
  for (const auto& [name, value] : resource.properties) {
    properties.emplace_back(Value::string(name), json_to_rego_value(resolved_to_json(value)));
  }
  ObjectEntries record;
  record.emplace_back(Value::string("resourceType"), Value::string(resource.resource_type));
  record.emplace_back(Value::string("condition"),
                      resource.condition ? Value::string(*resource.condition) : Value::null());
  if (with_depends_on) record.emplace_back(Value::string("dependsOn"), texts_to_rego_array(resource.depends_on));
  record.emplace_back(Value::string("properties"), Value::object(std::move(properties)));
  return Value::object(std::move(record));
}

constexpr std::string_view kPropertiesPrefix = "Properties.";

std::string_view strip_properties(std::string_view path) {
  if (path.size() >= kPropertiesPrefix.size() && path.substr(0, kPropertiesPrefix.size()) == kPropertiesPrefix) {
    return path.substr(kPropertiesPrefix.size());
  }
  return path;
}

struct MatchWalk {
  const std::set<std::string, std::less<>>& names;
  std::vector<std::string> segments;
  JsonArray matches;

  void add_match(const std::string& property, JsonData value) {
    std::string path(kPropertiesPrefix);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) path += '.';
      path += segments[i];
    }
    JsonObject match;
    match.append("path", std::move(path));
    match.append("property", property);
    match.append("value", std::move(value));
    matches.push_back(std::move(match));
  }

  void walk(const JsonData& value, std::uint32_t depth) {
    if (depth > kMaxConversionDepth) throw ConversionDepthError{};
    if (const JsonArray* items = value.if_array()) {
      for (std::size_t i = 0; i < items->size(); ++i) {
        segments.push_back(std::to_string(i));
        walk((*items)[i], depth + 1);
        segments.pop_back();
      }
    } else if (const JsonObject* members = value.if_object()) {
      for (const auto& member : *members) {
        segments.push_back(member.key);
        if (!names.empty() && names.contains(member.key)) add_match(member.key, member.value);
        walk(member.value, depth + 1);
        segments.pop_back();
      }
    }
  }

  // The same walk over the interpreter value that passed
  // rego_value_json_check, in the order of its JSON form, converting only
  // the matched members instead of the whole value.
  void walk(const Value& value, std::uint32_t depth) {
    if (depth > kMaxConversionDepth) throw ConversionDepthError{};
    if (value.is_array() || value.is_set()) {
      const auto& items = value.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        segments.push_back(std::to_string(i));
        walk(items[i], depth + 1);
        segments.pop_back();
      }
    } else if (value.is_object()) {
      // Keys that are not strings are named by their JSON text, which can
      // repeat another key's name: such an object is walked in JSON form.
      for (const auto& entry : value.entries()) {
        if (!entry.first.is_string()) {
          walk(rego_part_to_json(value, depth), depth);
          return;
        }
      }
      for (const auto& [key, member] : value.entries()) {
        segments.push_back(key.str());
        if (!names.empty() && names.contains(key.str())) add_match(key.str(), rego_part_to_json(member, depth + 1));
        walk(member, depth + 1);
        segments.pop_back();
      }
    }
  }
};

void flatten_items(const ResolvedValue& value, std::vector<JsonData>& out, std::uint32_t depth) {
  if (depth > kMaxConversionDepth) throw ConversionDepthError{};
  if (const auto* c = value.if_concrete(); c && c->value.is_array()) {
    for (const JsonData& item : c->value.as_array()) out.push_back(item);
  } else if (const auto* list = value.if_list()) {
    for (const auto& item : list->items) out.push_back(resolved_to_json(item));
  } else if (const auto* e = value.if_enum()) {
    for (const auto& alt : e->variants) flatten_items(alt, out, depth + 1);
  } else if (const auto* cond = value.if_conditional()) {
    flatten_items(*cond->if_true, out, depth + 1);
    flatten_items(*cond->if_false, out, depth + 1);
  } else {
    out.push_back(resolved_to_json(value));
  }
}

}  // namespace

Result<std::vector<std::string>, std::string> read_string_array(const Value& value) {
  auto array = value.as_array();
  if (!array.ok()) return Err{array.error()};
  std::vector<std::string> out;
  out.reserve(array.value()->size());
  for (const Value& item : *array.value()) {
    auto text = item.as_string();
    if (!text.ok()) return Err{text.error()};
    out.emplace_back(text.value());
  }
  return out;
}

namespace family {

BuiltinResult get_resource(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  const ResolvedResource* resource = run->m().resource(id);
  return resource ? resource_record(*resource, true) : Value();
}

BuiltinResult resolve_ref_target(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  auto target = run->queries().follow_ref(id, path);
  if (!target) return Value();
  const ResolvedResource* resource = run->m().resource(*target);
  return resource ? resource_record(*resource, false) : Value();
}

BuiltinResult has_property(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  return Value::boolean(run->queries().has_property(id, path));
}

BuiltinResult property_can_be_absent(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value::boolean(false);
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  const ResolvedResource* resource = run->m().resource(id);
  if (!resource || resource->properties.empty()) return Value::boolean(true);
  if (!resource->properties.contains(key_of(strip_properties(path)))) return Value::boolean(true);
  auto scenarios = run->queries().feasible_scenarios_shared(id, path);
  if (!scenarios || scenarios->empty()) return Value::boolean(true);
  for (const auto& s : *scenarios) {
    if (s.value.is_null()) return Value::boolean(true);
  }
  return Value::boolean(false);
}

BuiltinResult resources_of_type(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(type, args[0]);
  auto ids = run->queries().resources_of_type(type);
  lang::rego::Array items;
  items.reserve(ids.size());
  for (const std::string& id : ids) items.push_back(Value::string(id));
  return Value::array(std::move(items));
}

// The template's resource types, each once: a rule about some types looks
// up their resources rather than walking every resource.
BuiltinResult resource_types(const Args&, const State&) {
  auto run = current_run();
  if (!run) return Value();
  std::vector<Value> types;
  types.reserve(run->m().resources_by_type.size());
  for (const auto& entry : run->m().resources_by_type) types.push_back(Value::string(entry.first));
  return Value::set(std::move(types));
}

// The resources that author a resource attribute (DeletionPolicy,
// UpdatePolicy, ...): only they can have it in some deployment.
BuiltinResult resources_with_attribute(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(attribute, args[0]);
  std::vector<Value> names;
  for (const auto& entry : run->m().attribute_nodes)
    if (entry.first.second == attribute) names.push_back(Value::string(entry.first.first));
  return Value::set(std::move(names));
}

BuiltinResult effective_resource_type(const Args& args, const State&) {
  SV_TRY_STRING(type, args[0]);
  if (type == "AWS::Serverless::SimpleTable") return Value::string("AWS::DynamoDB::Table");
  if (type == "AWS::Serverless::Application") return Value::string("AWS::CloudFormation::Stack");
  return args[0];
}

BuiltinResult has_transform(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(name, args[0]);
  for (const std::string& t : run->m().transforms) {
    if (t == name) return Value::boolean(true);
  }
  return Value::boolean(false);
}

BuiltinResult param_type(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(name, args[0]);
  auto it = run->m().parameters.find(key_of(name));
  return it == run->m().parameters.end() ? Value() : Value::string(it->second.param_type);
}

BuiltinResult param_allowed_values(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(name, args[0]);
  auto it = run->m().parameters.find(key_of(name));
  if (it == run->m().parameters.end() || !it->second.allowed_values) return Value::array({});
  return texts_to_rego_array(*it->second.allowed_values);
}

BuiltinResult mapping_value(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(map, args[0]);
  SV_TRY_STRING(top, args[1]);
  SV_TRY_STRING(second, args[2]);
  const JsonData* value = template_model::resolver::lookup(run->m().mappings, map, top, second);
  return value ? json_to_rego_value(*value) : Value();
}

BuiltinResult matching_property_paths(const Args& args, const State&) {
  if (auto error = rego_value_json_check(args[0])) return Err{std::move(*error)};
  auto names = read_string_array(args[1]);
  if (!names.ok()) return Err{names.error()};
  std::set<std::string, std::less<>> wanted(names->begin(), names->end());
  MatchWalk walk{wanted, {}, {}};
  walk.walk(args[0], 0);
  return json_result(walk.matches);
}

BuiltinResult flatten_list(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(path, args[1]);
  auto value = lookup_property(*run, id, path);
  if (!value) return Value::array({});
  std::vector<JsonData> items;
  flatten_items(*value, items, 0);
  lang::rego::Array records;
  records.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    records.push_back(Value::object({{Value::string("index"), Value::integer(static_cast<std::int64_t>(i))},
                                     {Value::string("value"), json_to_rego_value(items[i])}}));
  }
  return Value::array(std::move(records));
}

BuiltinResult ensure_list(const Args& args, const State&) {
  if (args[0].is_array()) return args[0];
  return Value::array({args[0]});
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
