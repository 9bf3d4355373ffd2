#include "rego-engine/src/policies.h"

#include <algorithm>

#include "absl/strings/str_split.h"

namespace stackvet::rego_engine::policies {

std::set<std::string, std::less<>> rules_of_missing_modules() {
  auto present = [](std::string_view path) {
    return std::any_of(BUILT_IN_POLICIES.begin(), BUILT_IN_POLICIES.end(),
                       [&](const PolicyModule& m) { return m.path == path; });
  };
  std::set<std::string, std::less<>> missing;
  std::set<std::string, std::less<>> loaded;
  for (const PolicyModuleRules& row : POLICY_MODULE_RULES) {
    if (row.rule_ids.empty()) continue;
    auto& into = present(row.path) ? loaded : missing;
    for (absl::string_view id : absl::StrSplit(absl::string_view(row.rule_ids.data(), row.rule_ids.size()), ',')) {
      into.emplace(id.data(), id.size());
    }
  }
  for (const std::string& id : loaded) missing.erase(id);
  return missing;
}

}  // namespace stackvet::rego_engine::policies
