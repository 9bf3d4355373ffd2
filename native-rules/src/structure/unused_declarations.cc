// The unused-declaration steps of check_template_structure: parameters that
// nothing references, mappings that no Fn::FindInMap names, and conditions
// that no resource, output, Fn::If or other condition uses. They work on the
// reference facts the rule input document carries.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "absl/container/flat_hash_set.h"
#include "native-rules/src/rule_input.h"
#include "native-rules/src/structure/steps.h"
#include "template-model/src/model/model.h"

namespace stackvet::native_rules::structure::detail {

namespace {

using template_model::JsonObject;

bool contains(const std::vector<std::string_view>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

absl::flat_hash_set<std::string_view> string_set(const JsonData& value, std::string_view key) {
  std::vector<std::string_view> items = input::string_items(value, key);
  return absl::flat_hash_set<std::string_view>(items.begin(), items.end());
}

// The unused-parameter check is off for templates whose parameters may be
// used where the document cannot show it: unexpanded Fn::ForEach, any
// transform, or a Conditions section from which no condition was read.
bool unused_parameters_checkable(const Frame& f) {
  if (const JsonObject* resources = input::object_at(f.input, "resources")) {
    for (const auto& member : *resources)
      if (member.key.find("Fn::ForEach") != std::string::npos) return false;
  }
  if (const JsonData* tmpl = input::member(f.input, "template")) {
    if (contains(input::string_items(*tmpl, "rawTopLevelKeys"), "Conditions") &&
        input::member_count(f.input, "conditions") == 0)
      return false;
  }
  if (!f.model.transforms.empty()) return false;
  return input::object_at(f.input, "parameters") != nullptr;
}

// Every name a parameter may be used by: Ref and Sub targets of resources,
// simple Sub variables, reference-graph edge targets and the parameter
// lists of conditions, Globals and definitions.
absl::flat_hash_set<std::string_view> parameter_uses(const Frame& f) {
  absl::flat_hash_set<std::string_view> used;
  if (const JsonObject* resources = input::object_at(f.input, "resources")) {
    for (const auto& member : *resources) {
      for (const JsonData& ref : input::array_items(member.value, "outgoingRefs")) {
        const std::string_view kind = input::text(ref, "kind");
        if (kind == "Ref" || kind == "Sub") used.insert(input::text(ref, "target"));
      }
      for (const JsonData& sub : input::array_items(member.value, "simpleSubs")) {
        used.insert(input::text(sub, "variable"));
      }
    }
  }
  for (const JsonData& edge : input::array_items(f.input, "edges")) used.insert(input::text(edge, "target"));
  for (std::string_view list : {"conditionParamRefs", "globalsParamRefs", "paramsReferencedInDefinitions"}) {
    for (std::string_view name : input::string_items(f.input, list)) used.insert(name);
  }
  return used;
}

// Every condition name used by a resource or output (its condition or its
// condition references), by an Fn::If, or by another condition. In both
// sets an absent text member reads as the empty name.
absl::flat_hash_set<std::string_view> condition_uses(const Frame& f, const JsonObject& conditions) {
  absl::flat_hash_set<std::string_view> used = string_set(f.input, "fnIfConditions");
  for (std::string_view section : {"resources", "outputs"}) {
    if (const JsonObject* items = input::object_at(f.input, section)) {
      for (const auto& member : *items) {
        used.insert(input::text(member.value, "condition"));
        for (std::string_view name : input::string_items(member.value, "conditionRefs")) used.insert(name);
      }
    }
  }
  for (const auto& other : conditions) {
    for (std::string_view name : input::string_items(other.value, "deps")) {
      if (name != other.key) used.insert(name);
    }
  }
  return used;
}

}  // namespace

void check_unused_parameters(const Frame& f) {
  if (!unused_parameters_checkable(f)) return;
  const absl::flat_hash_set<std::string_view> used = parameter_uses(f);
  for (const auto& member : *input::object_at(f.input, "parameters")) {
    if (!used.contains(member.key))
      f.add("W2001", fmt::format("Parameter '{}' is not referenced anywhere in the template", member.key), "",
            fmt::format("Parameters/{}", member.key));
  }
}

void check_unused_mappings(const Frame& f) {
  const JsonData* dynamic = input::member(f.input, "hasDynamicFindinmapName");
  if (dynamic != nullptr && dynamic->if_bool() != nullptr && *dynamic->if_bool()) return;
  const JsonObject* mappings = input::object_at(f.input, "mappings");
  if (mappings == nullptr) return;
  const absl::flat_hash_set<std::string_view> used = string_set(f.input, "findInMapNames");
  for (const auto& member : *mappings) {
    if (!used.contains(member.key))
      f.add("W7001", fmt::format("Mapping '{}' is not referenced by any Fn::FindInMap", member.key), "",
            fmt::format("Mappings/{}", member.key));
  }
}

void check_unused_conditions(const Frame& f) {
  const JsonObject* conditions = input::object_at(f.input, "conditions");
  if (conditions == nullptr) return;
  const absl::flat_hash_set<std::string_view> used = condition_uses(f, *conditions);
  for (const auto& member : *conditions) {
    if (!used.contains(member.key))
      f.add("W8001", fmt::format("Condition '{}' is not used by any resource or Fn::If", member.key), "",
            fmt::format("Conditions/{}", member.key));
  }
}

}  // namespace stackvet::native_rules::structure::detail
