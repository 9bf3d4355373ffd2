/*
 * Lays one property schema over another in place, moving values out of the overlay side.
 * Single-valued keywords are replaced when the overlay sets them, nested schemas are merged
 * recursively, and lists are replaced or extended depending on the keyword. merge_prop_schema and
 * merge_prop_map call each other to go down through properties and pattern properties, so
 * recursion is as deep as the nesting the two sides share. The overlay must not be read after a
 * merge, since its contents may have been moved away.
 */
#include "schema-validator/src/overlay/merge.h"

#include <algorithm>

namespace stackvet::schema_validator::overlay {

namespace {

// For std::optional and SparseValue alike.
template <class Opt>
void take_if_set(Opt& stored, Opt& overlay) {
  if (overlay) stored = std::move(overlay);
}

}  // namespace

// Must cover every field that merge_prop_schema handles: a field missing here would let an overlay
// stating only that field be dropped by the early return there. required_stated is tested as well,
// because an empty required list that was stated still has an effect.
bool states_nothing_at_all(const PropSchema& s) {
  return !s.ref_name && !s.type && s.enum_values.empty() && s.enum_case_insensitive.empty() &&
         s.not_enum.empty() && !s.const_value && !s.pattern && !s.minimum && !s.maximum &&
         !s.exclusive_minimum && !s.exclusive_maximum && !s.multiple_of && !s.min_length &&
         !s.max_length && !s.min_items && !s.max_items && !s.unique_items && !s.min_properties &&
         !s.max_properties && !s.format && s.properties.empty() && s.required.empty() &&
         !s.additional_properties && s.pattern_properties.empty() && !s.items && s.all_of.empty() &&
         s.any_of.empty() && s.one_of.empty() && s.if_then_else.empty() &&
         s.dependent_required.empty() && s.dependent_excluded.empty() && s.required_or.empty() &&
         s.required_xor.empty() && !s.required_stated;
}

void merge_prop_schema(PropSchema& stored, PropSchema&& overlay) {
  if (states_nothing_at_all(overlay)) return;
  take_if_set(stored.type, overlay.type);
  take_if_set(stored.ref_name, overlay.ref_name);
  take_if_set(stored.pattern, overlay.pattern);
  take_if_set(stored.format, overlay.format);
  take_if_set(stored.const_value, overlay.const_value);
  take_if_set(stored.minimum, overlay.minimum);
  take_if_set(stored.maximum, overlay.maximum);
  take_if_set(stored.exclusive_minimum, overlay.exclusive_minimum);
  take_if_set(stored.exclusive_maximum, overlay.exclusive_maximum);
  take_if_set(stored.multiple_of, overlay.multiple_of);
  take_if_set(stored.min_length, overlay.min_length);
  take_if_set(stored.max_length, overlay.max_length);
  take_if_set(stored.min_items, overlay.min_items);
  take_if_set(stored.max_items, overlay.max_items);
  take_if_set(stored.min_properties, overlay.min_properties);
  take_if_set(stored.max_properties, overlay.max_properties);
  take_if_set(stored.additional_properties, overlay.additional_properties);
  take_if_set(stored.unique_items, overlay.unique_items);

  // A list of allowed values laid over a case-insensitive list keeps
  // comparing case-insensitively.
  if (!overlay.enum_case_insensitive.empty()) {
    // Clearing the exact list leaves the new case-insensitive list as the only one in force;
    // otherwise the old exact values would remain beside it.
    stored.enum_case_insensitive = std::move(overlay.enum_case_insensitive);
    stored.enum_values.clear();
  } else if (!overlay.enum_values.empty()) {
    if (!stored.enum_case_insensitive.empty()) {
      stored.enum_case_insensitive = std::move(overlay.enum_values);
      stored.enum_values.clear();
    } else {
      stored.enum_values = std::move(overlay.enum_values);
    }
  }
  if (!overlay.not_enum.empty()) stored.not_enum = std::move(overlay.not_enum);

  merge_prop_map(stored.properties, std::move(overlay.properties));
  merge_prop_map(stored.pattern_properties, std::move(overlay.pattern_properties));

  // A stated list replaces the stored one, even when empty, which removes all requirements. An
  // unstated one only adds names: stored [A, B] with overlay [B, C] becomes [B, C] when stated and
  // [A, B, C] when not.
  if (overlay.required_stated) {
    stored.required = std::move(overlay.required);
  } else {
    extend_unique(stored.required, overlay.required);
  }

  // Item schemas merge like properties, so an overlay that sets only a maximum length for items
  // keeps their stored pattern.
  if (overlay.items) {
    if (stored.items) {
      merge_prop_schema(*stored.items, std::move(*overlay.items));
    } else {
      stored.items = std::move(overlay.items);
    }
  }

  // Combinator lists are replaced whole, not matched branch by branch: stored [a, b] with overlay
  // [c] leaves [c]. An empty overlay list counts as unstated and cannot clear the stored one.
  replace_if_non_empty(stored.all_of, std::move(overlay.all_of));
  replace_if_non_empty(stored.any_of, std::move(overlay.any_of));
  replace_if_non_empty(stored.one_of, std::move(overlay.one_of));
  if (!overlay.if_then_else.empty()) stored.if_then_else = std::move(overlay.if_then_else);
  merge_name_list_map(stored.dependent_required, std::move(overlay.dependent_required));
  merge_name_list_map(stored.dependent_excluded, std::move(overlay.dependent_excluded));
  if (!overlay.required_or.empty()) stored.required_or = std::move(overlay.required_or);
  if (!overlay.required_xor.empty()) stored.required_xor = std::move(overlay.required_xor);
}

// Merges schemas under keys both sides have and moves the others in; stored keys missing from the
// overlay stay. The overlay is cleared at the end because its schemas have been moved from.
void merge_prop_map(PropMap& stored, PropMap&& overlay) {
  for (auto& [key, schema] : overlay) {
    auto it = stored.find(key);
    if (it != stored.end()) {
      merge_prop_schema(it->second, std::move(schema));
    } else {
      stored.emplace(key, std::move(schema));
    }
  }
  overlay.clear();
}

// stored[key] creates an empty list for a new key, so new and existing keys take the same path.
// Lists only grow here: an overlay can add dependent names but not remove them.
void merge_name_list_map(NameListMap& stored, NameListMap&& overlay) {
  for (auto& [key, names] : overlay) extend_unique(stored[key], names);
  overlay.clear();
}

}  // namespace stackvet::schema_validator::overlay
