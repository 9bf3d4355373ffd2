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

bool parameter_used(const Frame& f, std::string_view name) {
  if (const JsonObject* resources = input::object_at(f.input, "resources")) {
    for (const auto& member : *resources) {
      for (const JsonData& ref : input::array_items(member.value, "outgoingRefs")) {
        const std::string_view kind = input::text(ref, "kind");
        if (input::text(ref, "target") == name && (kind == "Ref" || kind == "Sub")) return true;
      }
      for (const JsonData& sub : input::array_items(member.value, "simpleSubs")) {
        if (input::text(sub, "variable") == name) return true;
      }
    }
  }
  for (const JsonData& edge : input::array_items(f.input, "edges")) {
    if (input::text(edge, "target") == name) return true;
  }
  for (std::string_view list : {"conditionParamRefs", "globalsParamRefs", "paramsReferencedInDefinitions"}) {
    if (contains(input::string_items(f.input, list), name)) return true;
  }
  return false;
}

bool uses_condition(const JsonData& item, std::string_view name) {
  return input::text(item, "condition") == name || contains(input::string_items(item, "conditionRefs"), name);
}

bool condition_used(const Frame& f, std::string_view name, const JsonObject& conditions,
                    const absl::flat_hash_set<std::string_view>& in_fn_if) {
  if (in_fn_if.contains(name)) return true;
  for (std::string_view section : {"resources", "outputs"}) {
    if (const JsonObject* items = input::object_at(f.input, section)) {
      for (const auto& member : *items)
        if (uses_condition(member.value, name)) return true;
    }
  }
  for (const auto& other : conditions) {
    if (other.key != name && contains(input::string_items(other.value, "deps"), name)) return true;
  }
  return false;
}

}  // namespace

void check_unused_parameters(const Frame& f) {
  if (!unused_parameters_checkable(f)) return;
  for (const auto& member : *input::object_at(f.input, "parameters")) {
    if (!parameter_used(f, member.key))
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
  const absl::flat_hash_set<std::string_view> in_fn_if = string_set(f.input, "fnIfConditions");
  for (const auto& member : *conditions) {
    if (!condition_used(f, member.key, *conditions, in_fn_if))
      f.add("W8001", fmt::format("Condition '{}' is not used by any resource or Fn::If", member.key), "",
            fmt::format("Conditions/{}", member.key));
  }
}

}  // namespace stackvet::native_rules::structure::detail
