// Ordering of resource lists by where each resource is declared in the
// template text: ascending (line, column) of the span recorded for
// "Resources/{logical id}", stable, and resources without a recorded position
// (the pair of maxima) after all others in their gathered order.
//
//   sort::resources_by_source_position(ids, [&](const std::string& id) {
//     return sort::resource_position(spans, id);
//   });
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "template-model/src/reader/ir.h"
#include "template-model/src/reader/span.h"

namespace stackvet::template_model::sort {

// (line, column), compared line first.
using SourcePosition = std::pair<std::uint32_t, std::uint32_t>;

inline constexpr SourcePosition kNoPosition{SourceSpan::kUnset, SourceSpan::kUnset};

// The position of a recorded span (its start), or kNoPosition when none.
inline SourcePosition position_of(const SourceSpan* span) {
  if (span == nullptr) return kNoPosition;
  return {span->start_line, span->start_column};
}

// The position recorded for the exact path "Resources/{logical_id}" (no
// ancestor or prefix matching), or kNoPosition.
inline SourcePosition resource_position(const ir::SpanIndex& spans, std::string_view logical_id) {
  std::string path = "Resources/";
  path.append(logical_id);
  auto it = spans.find(path);
  return position_of(it == spans.end() ? nullptr : &it->second);
}

// Orders `list` in place by key_of(element) (a SourcePosition), ascending and
// stable; each element's key is computed once.
template <typename T, typename KeyOf>
void resources_by_source_position(std::vector<T>& list, KeyOf&& key_of) {
  if (list.size() < 2) return;
  std::vector<SourcePosition> keys;
  keys.reserve(list.size());
  for (const T& element : list) keys.push_back(key_of(element));
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

}  // namespace stackvet::template_model::sort
