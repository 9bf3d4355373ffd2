// Laying one property schema over another: what the overlay side states
// replaces or extends the stored side, keyword by keyword; what it leaves
// unstated is kept. The stored side changes in place, the overlay side is
// consumed.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "schema-validator/src/store/compiled_schema.h"

namespace stackvet::schema_validator::overlay {

using store::PropSchema;
using PropMap = store::FlatMaps::Map<PropSchema>;
using NameListMap = store::FlatMaps::Map<std::vector<std::string>>;

void merge_prop_schema(PropSchema& stored, PropSchema&& overlay);
void merge_prop_map(PropMap& stored, PropMap&& overlay);
// Appends the overlay names the stored list lacks (lists of strings or
// Texts alike).
template <class List, class Names>
void extend_unique(List& stored, const Names& overlay) {
  for (const auto& name : overlay) {
    if (std::find(stored.begin(), stored.end(), name) == stored.end()) {
      stored.push_back(typename List::value_type(name));
    }
  }
}
// For std::vector and SparseList alike.
template <class List>
void replace_if_non_empty(List& stored, List&& overlay) {
  if (!overlay.empty()) stored = std::move(overlay);
}
void merge_name_list_map(NameListMap& stored, NameListMap&& overlay);

// True when the schema states nothing at all (every field unset or empty,
// required_stated false).
bool states_nothing_at_all(const PropSchema& schema);

}  // namespace stackvet::schema_validator::overlay
