// Append-only character storage for many short texts (node paths, index
// keys). Texts are copied into large heap chunks that never move, so the
// views handed out stay valid when the store itself is moved; releasing the
// store frees a few chunks instead of one block per text.
//
// ViewKeyMap<V>: a hash map from text to V whose keys are views into its own
// TextStore. It offers the map operations the template model uses (lookup by
// any string type, try_emplace, insert_or_assign, operator[]); copying it
// copies the keys into the new map's store. The *_borrowed inserts keep the
// caller's view instead: for text that lives as long as the map (the template
// reader's indexes borrow the paths of the arena they travel with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"

namespace stackvet::template_model {

class TextStore {
 public:
  TextStore() = default;
  TextStore(TextStore&& other) noexcept
      : chunks_(std::move(other.chunks_)), next_(std::exchange(other.next_, nullptr)),
        left_(std::exchange(other.left_, 0)) {}
  TextStore& operator=(TextStore&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
  }
  // Copies share nothing: the owner of views re-copies them (see IrArena).
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // A stable copy of s (the empty view for an empty s).
  std::string_view copy(std::string_view s) {
    const std::size_t n = s.size();
    if (n == 0) return {};
    char* at;
    if (n <= left_) {
      at = next_;
      next_ += n;
      left_ -= n;
    } else if (n > kChunk / 4) {
      // A long text gets a chunk of its own; the open chunk stays open.
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      at = chunks_.back().get();
    } else {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      at = chunks_.back().get();
      next_ = at + n;
      left_ = kChunk - n;
    }
    std::memcpy(at, s.data(), n);
    return {at, n};
  }

 private:
  static constexpr std::size_t kChunk = 32 * 1024;

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// A hash for the short path texts these maps hold: 16 bytes per multiply
// (two words folded by one 64x64->128 product), the tail read as one or two
// (overlapping) words. Neither word constant is UTF-8 in any 8-byte window,
// so a word of valid text never cancels one into a zero factor.
struct TextHash {
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  }
  static std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static std::uint64_t load32(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  std::size_t operator()(std::string_view s) const {
    constexpr std::uint64_t kA = 0xBF58476D1CE4E5B9ull;
    constexpr std::uint64_t kB = 0x94D049BB133111EBull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    if (n > 16) {
      const char* last = p + n - 16;
      for (; n > 16; p += 16, n -= 16) h = mix(h ^ load64(p) ^ kA, load64(p + 8) ^ kB);
      h = mix(h ^ load64(last) ^ kB, load64(last + 8) ^ kA);
    } else if (n >= 8) {
      h = mix(h ^ load64(p) ^ kB, load64(p + n - 8) ^ kA);
    } else if (n >= 4) {
      h = mix(h ^ ((load32(p) << 32) | load32(p + n - 4)), kB);
    } else if (n > 0) {
      const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
      h = mix(h ^ ((byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1)), kB);
    }
    return static_cast<std::size_t>(mix(h, 0x2545F4914F6CDD1Dull));
  }
};

template <typename V>
class ViewKeyMap {
  using Map = absl::flat_hash_map<std::string_view, V, TextHash>;

 public:
  using key_type = std::string_view;
  using mapped_type = V;
  using value_type = typename Map::value_type;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  ViewKeyMap() = default;
  ViewKeyMap(ViewKeyMap&&) noexcept = default;
  ViewKeyMap& operator=(ViewKeyMap&&) noexcept = default;
  ViewKeyMap(const ViewKeyMap& other) { assign_from(other); }
  ViewKeyMap& operator=(const ViewKeyMap& other) {
    if (this != &other) {
      ViewKeyMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  template <typename K>
  iterator find(const K& key) { return map_.find(view(key)); }
  template <typename K>
  const_iterator find(const K& key) const { return map_.find(view(key)); }
  template <typename K>
  bool contains(const K& key) const { return map_.contains(view(key)); }
  template <typename K>
  std::size_t count(const K& key) const { return map_.count(view(key)); }
  template <typename K>
  V& at(const K& key) { return map_.at(view(key)); }
  template <typename K>
  const V& at(const K& key) const { return map_.at(view(key)); }
  template <typename K>
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  // Inserts (copying the key into the store) unless the key is present.
  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    const std::string_view k = view(key);
    bool inserted = false;
    iterator it = map_.lazy_emplace(k, [&](const auto& construct) {
      inserted = true;
      construct(std::piecewise_construct, std::forward_as_tuple(store_.copy(k)),
                std::forward_as_tuple(std::forward<Args>(args)...));
    });
    return {it, inserted};
  }
  // As try_emplace, with a new key copied by store(key) (a callable giving
  // text that outlives the map) instead of into the map's own store.
  template <typename Store, typename... Args>
  std::pair<iterator, bool> try_emplace_with(std::string_view key, Store&& store, Args&&... args) {
    bool inserted = false;
    iterator it = map_.lazy_emplace(key, [&](const auto& construct) {
      inserted = true;
      construct(std::piecewise_construct, std::forward_as_tuple(store(key)),
                std::forward_as_tuple(std::forward<Args>(args)...));
    });
    return {it, inserted};
  }
  // As try_emplace, keeping `key` itself (it must outlive the map).
  template <typename... Args>
  std::pair<iterator, bool> try_emplace_borrowed(std::string_view key, Args&&... args) {
    return map_.try_emplace(key, std::forward<Args>(args)...);
  }
  template <typename M>
  std::pair<iterator, bool> insert_or_assign_borrowed(std::string_view key, M&& value) {
    return map_.insert_or_assign(key, std::forward<M>(value));
  }
  template <typename K, typename M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto [it, inserted] = try_emplace(key, std::forward<M>(value));
    if (!inserted) it->second = std::forward<M>(value);
    return {it, inserted};
  }

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void reserve(std::size_t n) { map_.reserve(n); }
  // Drops every entry (the stored keys are kept until the map goes).
  void clear() { map_.clear(); }

 private:
  template <typename K>
  static std::string_view view(const K& key) {
    if constexpr (std::is_same_v<K, absl::string_view>) return std::string_view(key.data(), key.size());
    else return std::string_view(key);
  }
  void assign_from(const ViewKeyMap& other) {
    map_.reserve(other.map_.size());
    for (const auto& [k, v] : other.map_) try_emplace(k, v);
  }

  TextStore store_;
  Map map_;
};

}  // namespace stackvet::template_model
