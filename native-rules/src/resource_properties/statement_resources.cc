// I3510: every specific action of an AWS::IAM::Policy statement should be
// granted on at least one literal resource ARN of a form the action accepts.
// Statements whose resources are only known at deployment (functions,
// parameters, dynamic references, "*") are left alone.
#include <algorithm>

#include <fmt/format.h>

#include "native-rules/src/ordered.h"
#include "native-rules/src/resource_properties/checks.h"
#include "native-rules/src/resource_properties/helpers.h"
#include "native-rules/src/text.h"
#include "template-model/src/checks/iam_policy.h"

namespace stackvet::native_rules::resource_properties {

// Adds one resource entry (and, through lists and top-level Fn::If, the
// values inside it) to the collector. An explicit stack bounds the walk.
void collect_statement_resources(const SemanticModel& model, std::string_view logical_id, std::string path,
                                 const JsonData& value, bool top_level, StatementResources& collector) {
  struct Item {
    std::string path;
    const JsonData* value;
    bool top_level;
  };
  std::vector<Item> stack{{std::move(path), &value, top_level}};
  while (!stack.empty() && !collector.skip) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const JsonData& v = *item.value;
    if (v.is_null()) {
      collector.uses_function = true;
    } else if (const std::string* s = v.if_string()) {
      if (s->find("{{resolve:") != std::string::npos || *s == "*") {
        collector.skip = true;
      } else if (model.queries().is_from_intrinsic(logical_id, item.path)) {
        collector.uses_function = true;
      } else {
        collector.literals.push_back(*s);
      }
    } else if (const JsonArray* items = v.if_array()) {
      for (std::size_t m = items->size(); m-- > 0;)
        stack.push_back({fmt::format("{}.{}", item.path, m), &(*items)[m], false});
    } else if (const JsonObject* object = v.if_object()) {
      const JsonData* branches = object->find("Fn::If");
      if (item.top_level && branches != nullptr && branches->is_array() && branches->as_array().size() == 3) {
        stack.push_back({item.path + ".Fn::If.2", &branches->as_array()[2], true});
        stack.push_back({item.path + ".Fn::If.1", &branches->as_array()[1], true});
        continue;
      }
      const JsonData* ref = object->find("Ref");
      if (ref != nullptr && ref->is_string() && model.parameters.contains(hash_key(ref->as_string()))) {
        collector.skip = true;
      } else {
        collector.uses_function = true;
      }
    }
  }
}

// Whether a resource ARN has a form the ARN format accepts: parts 0 to 4 as
// wholes ("*" in the resource, or a placeholder in the format, accepts any),
// the resource part segment by segment.
bool resource_matches_format(std::string_view resource, std::string_view format) {
  const std::array<std::string, 6> r = split_arn(resource);
  const std::array<std::string, 6> p = split_arn(format);
  for (std::size_t j = 0; j < 5; ++j) {
    const bool placeholder = p[j] == "${Partition}" || p[j] == "${Region}" || p[j] == "${Account}";
    if (r[j] != "*" && !placeholder && r[j] != p[j]) return false;
  }
  if (r[5] == "*") return true;
  char separator = 0;
  if (p[5].find(':') != std::string::npos) {
    separator = ':';
  } else if (p[5].find('/') != std::string::npos) {
    separator = '/';
  } else {
    return true;
  }
  const std::vector<std::string_view> a = collect_names(r[5], separator);
  const std::vector<std::string_view> b = collect_names(p[5], separator);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == "*" || a[i].starts_with('*') || b[i].empty() || b[i] == ".*") return true;
    if (a[i].size() < b[i].size() || !a[i].starts_with(b[i])) return false;
    return a[i].find('*') != std::string_view::npos;
  }
  return true;
}

namespace detail {

void check_statement_resources(const Frame& f) {
  for (const std::string& id : f.of_type("AWS::IAM::Policy")) {
    std::optional<ResolvedValue> value = f.value(id, "Properties.PolicyDocument");
    if (!value) continue;
    std::optional<JsonData> held = template_model::iam_policy::document_from_text(*value);
    JsonData document = held ? std::move(*held) : to_json_value(*value);
    const JsonArray* statements = array_member(document, "Statement");
    if (statements == nullptr) continue;
    for (std::size_t k = 0; k < statements->size(); ++k) {
      const JsonData& statement = (*statements)[k];
      if (!statement.is_object()) continue;

      StatementResources collector;
      for (std::string_view name : {"Resource", "NotResource"}) {
        const JsonData* entry = statement.get(name);
        if (entry == nullptr || collector.skip) continue;
        const std::string base = fmt::format("Properties.PolicyDocument.Statement.{}.{}", k, name);
        if (const JsonArray* items = entry->if_array()) {
          for (std::size_t m = 0; m < items->size() && !collector.skip; ++m)
            collect_statement_resources(f.model, id, fmt::format("{}.{}", base, m), (*items)[m], false, collector);
        } else {
          collect_statement_resources(f.model, id, base, *entry, true, collector);
        }
      }
      if (collector.skip) continue;

      std::vector<std::string_view> actions;
      const JsonData* action = statement.get("Action");
      if (action == nullptr) continue;
      if (const std::string* s = action->if_string()) {
        actions.push_back(*s);
      } else if (const JsonArray* list = action->if_array()) {
        for (const JsonData& a : *list)
          if (const std::string* s = a.if_string()) actions.push_back(*s);
      } else {
        continue;
      }

      const std::string path = fmt::format("Properties.PolicyDocument.Statement.{}.{}", k,
                                           statement.get("Resource") != nullptr ? "Resource" : "NotResource");
      for (std::string_view a : actions) {
        if (a.find_first_of("*?") != std::string_view::npos || a.find(':') == std::string_view::npos) continue;
        auto formats = f.tables.iam_action_resource_patterns.find(hash_key(ascii_lower(a)));
        if (formats == f.tables.iam_action_resource_patterns.end()) continue;
        if (collector.uses_function) continue;
        bool matched = false;
        for (const std::string& format : formats->second) {
          for (const std::string& resource : collector.literals) matched = matched || resource_matches_format(resource, format);
          if (matched) break;
        }
        if (matched) continue;
        f.add("I3510", fmt::format("action '{}' requires a resource of {}", a, quote_join_strings(formats->second)), id,
              path);
      }
    }
  }
}

}  // namespace detail
}  // namespace stackvet::native_rules::resource_properties
