// Sorting many records by a name held elsewhere on the heap, in byte order.
//
//   sort_by_name(entries, [](const auto& e) { return e.first; });
//
// A plain comparison sort reads both names at every comparison: with many
// records those are cache misses all over the heap. Here each record is
// paired with its name's first eight bytes as one integer, so most
// comparisons stay within one array; only records whose first eight bytes
// agree compare their names. The order is exactly std::sort's on the names
// (records with equal names in unspecified order).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace stackvet::support {

// The first eight bytes of `name` as a big-endian integer, zero-padded: when
// two prefixes differ, the names compare the same way.
inline std::uint64_t name_prefix(std::string_view name) {
  std::uint64_t out = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < 8; ++i) {
    out <<= 8;
    if (i < n) out |= static_cast<unsigned char>(name[i]);
  }
  return out;
}

template <typename T, typename NameOf>
void sort_by_name(std::vector<T>& records, NameOf name_of) {
  std::vector<std::pair<std::uint64_t, T>> keyed;
  keyed.reserve(records.size());
  for (T& r : records) {
    const std::uint64_t prefix = name_prefix(std::string_view(name_of(r)));
    keyed.emplace_back(prefix, std::move(r));
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(name_of(a.second)) < std::string_view(name_of(b.second));
  });
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = std::move(keyed[i].second);
}

}  // namespace stackvet::support
