// Fixed visiting orders over the semantic model's hash maps. Where a check
// may visit resources, parameters or mappings "in any order", it visits them
// by name, so the findings a rule function returns never depend on hash
// iteration order.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "template-model/src/model/model.h"
#include "template-model/src/model/queries.h"

namespace stackvet::native_rules {

// The model's maps are keyed by std::string and hash absl::string_view; a
// std::string_view lookup goes through this.
inline absl::string_view hash_key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The model's resources, (logical id, resource) ascending by id: sorted once
// per model, not once per check.
inline std::span<const std::pair<std::string_view, const template_model::model::ResolvedResource*>> by_name(
    const template_model::model::SemanticModel& model) {
  return model.queries().resources_by_name();
}

// (name, value) pointers of a map keyed by text, ascending by name.
template <typename Map>
std::vector<std::pair<std::string_view, const typename Map::mapped_type*>> by_name(const Map& map) {
  std::vector<std::pair<std::string_view, const typename Map::mapped_type*>> out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.emplace_back(std::string_view(key), &value);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace stackvet::native_rules
