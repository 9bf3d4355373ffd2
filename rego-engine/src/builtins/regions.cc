// Regions and availability zones: known region names, instance types and
// classes against region-scoped allowed values, literal zone names.
#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "rego-engine/src/builtins/families.h"
#include "rego-engine/src/builtins/regions.h"
#include "template-model/src/checks/hardcoded_az.h"
#include "template-model/src/values/aws.h"

namespace stackvet::rego_engine::builtins {

using template_model::JsonArray;
using template_model::JsonObject;
namespace region_enum = template_model::region_enum;

namespace {

// The document's JSON form: the engine's cached copy for a data document,
// else read now into `scratch`.
Result<const JsonData*, std::string> document_json(const Value& document, const State& state, JsonData& scratch,
                                                   const RegionDocument** cached) {
  *cached = state.region_documents ? state.region_documents->find(document) : nullptr;
  if (*cached) return &(*cached)->json();
  auto json = rego_value_to_json(document);
  if (!json.ok()) return Err{json.error()};
  scratch = std::move(json.value());
  return &scratch;
}

const std::string* text_at(const JsonData& object, std::string_view key) {
  const JsonData* v = object.get(key);
  return v ? v->if_string() : nullptr;
}

}  // namespace

std::vector<region_enum::EnumBranch> conditional_enum_branches(const JsonData& region_entry, std::string_view property,
                                                               bool engine_case_insensitive,
                                                               const JsonData& properties) {
  std::vector<region_enum::EnumBranch> out;
  const JsonData* all_of = region_entry.get("allOf");
  if (!all_of || !all_of->is_array()) return out;
  for (const JsonData& branch : all_of->as_array()) {
    const JsonData* condition = branch.get("if");
    const JsonData* required = condition ? condition->get("required") : nullptr;
    const JsonData* constants = condition ? condition->get("properties") : nullptr;
    if (!required || !required->is_array() || !constants || !constants->is_object()) continue;
    region_enum::EnumBranch applicable;
    bool applies = true;
    for (const JsonData& item : required->as_array()) {
      const std::string* name = item.if_string();
      if (!name || *name == property) continue;
      const JsonData* spec = constants->get(*name);
      const std::string* expected = spec ? text_at(*spec, "const") : nullptr;
      const std::string* actual = text_at(properties, *name);
      bool equal = expected && actual &&
                   (engine_case_insensitive && *name == "Engine" ? absl::EqualsIgnoreCase(*expected, *actual)
                                                                 : *expected == *actual);
      if (!equal) {
        applies = false;
        break;
      }
      applicable.conditions.emplace_back(*name, *expected);
    }
    if (!applies) continue;
    const JsonData* then = branch.get("then");
    const JsonData* then_properties = then ? then->get("properties") : nullptr;
    const JsonData* target = then_properties ? then_properties->get(property) : nullptr;
    const JsonData* allowed = target ? target->get("enum") : nullptr;
    if (!allowed || !allowed->is_array()) continue;
    for (const JsonData& v : allowed->as_array()) {
      if (const std::string* s = v.if_string()) applicable.allowed.insert(*s);
    }
    std::sort(applicable.conditions.begin(), applicable.conditions.end());
    out.push_back(std::move(applicable));
  }
  return out;
}

namespace family {

BuiltinResult is_valid_region(const Args& args, const State&) {
  SV_TRY_STRING(region, args[0]);
  return Value::boolean(template_model::aws::is_valid_region(region));
}

BuiltinResult region_flat_invalid(const Args& args, const State& state) {
  std::optional<std::string> region = eval_context::current();
  JsonData scratch;
  const RegionDocument* cached = nullptr;
  auto document = document_json(args[0], state, scratch, &cached);
  if (!document.ok()) return Err{document.error()};
  SV_TRY_STRING(value, args[1]);
  if (!document.value()->is_object()) return Value();
  std::optional<std::string_view> region_name = region ? std::optional<std::string_view>(*region) : std::nullopt;
  std::optional<region_enum::AllowedSet> computed;
  const std::optional<region_enum::AllowedSet>* allowed = nullptr;
  if (cached) {
    allowed = &cached->allowed_for(region_name);
  } else {
    computed = region_enum::allowed_for_region(*document.value(), region_name);
    allowed = &computed;
  }
  if (!*allowed || (*allowed)->contains(value)) return Value();
  return Value::string(region_enum::flat_message(value, region_name));
}

BuiltinResult region_conditional_invalid(const Args& args, const State& state) {
  std::optional<std::string> region = eval_context::current();
  JsonData scratch;
  const RegionDocument* cached = nullptr;
  auto document = document_json(args[0], state, scratch, &cached);
  if (!document.ok()) return Err{document.error()};
  SV_TRY_STRING(property, args[1]);
  bool case_insensitive = args[2].is_bool() && args[2].bool_value();
  SV_TRY_STRING(value, args[3]);
  SV_TRY_JSON(properties, args[4]);
  const JsonData& doc = *document.value();
  if (!doc.is_object()) return Value();
  if (region) {
    const JsonData* entry = doc.get(*region);
    if (!entry) return Value();
    auto violation =
        region_enum::matching_conditional_branches(conditional_enum_branches(*entry, property, case_insensitive, properties), value);
    if (!violation) return Value();
    return Value::string(region_enum::conditional_message(value, *violation, *region));
  }
  std::optional<region_enum::BranchViolation> kept;
  for (std::string_view name : template_model::aws::KNOWN_REGIONS) {
    const JsonData* entry = doc.get(name);
    if (!entry) continue;
    auto branches = conditional_enum_branches(*entry, property, case_insensitive, properties);
    if (branches.empty()) continue;
    auto violation = region_enum::matching_conditional_branches(branches, value);
    if (!violation) return Value();
    if (!kept || violation->allowed.size() > kept->allowed.size()) kept = std::move(violation);
  }
  if (!kept) return Value();
  return Value::string(region_enum::conditional_message(value, *kept, std::nullopt));
}

BuiltinResult hardcoded_azs(const Args& args, const State&) {
  auto run = current_run();
  if (!run) return Value();
  SV_TRY_STRING(id, args[0]);
  SV_TRY_STRING(type, args[1]);
  JsonArray out;
  for (const auto& az : template_model::hardcoded_az::hardcoded_azs(run->view(), id, type)) {
    JsonObject o;
    o.append("path", az.path);
    o.append("zone", az.zone);
    out.push_back(std::move(o));
  }
  return json_result(out);
}

}  // namespace family
}  // namespace stackvet::rego_engine::builtins
