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
// Iteration visits the entries in the order they were inserted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

namespace stackvet::template_model {

// Copies n bytes (w <= n <= 2w) as two overlapping w-byte runs, both read
// before either is written.
template <std::size_t w>
inline void copy_overlapping_ends(char* to, const char* from, std::size_t n) {
  char head[w], tail[w];
  std::memcpy(head, from, w);
  std::memcpy(tail, from + n - w, w);
  std::memcpy(to, head, w);
  std::memcpy(to + n - w, tail, w);
}

// memcpy, with the short texts (most keys and paths) copied inline as
// overlapping loads and stores instead of a library call.
inline void copy_text_bytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    copy_overlapping_ends<8>(to, from, n);
  } else if (n > 16 && n <= 32) {
    copy_overlapping_ends<16>(to, from, n);
  } else if (n > 32 && n <= 64) {
    copy_overlapping_ends<32>(to, from, n);
  } else if (n >= 4 && n < 8) {
    copy_overlapping_ends<4>(to, from, n);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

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
    char* at = take(n);
    copy_text_bytes(at, s.data(), n);
    return {at, n};
  }
  // A stable copy of the texts one after another, made in place.
  template <typename... Texts>
  std::string_view concat(const Texts&... texts) {
    const std::size_t n = (std::string_view(texts).size() + ...);
    if (n == 0) return {};
    char* const at = take(n);
    char* to = at;
    ((copy_text_bytes(to, std::string_view(texts).data(), std::string_view(texts).size()),
      to += std::string_view(texts).size()),
     ...);
    return {at, n};
  }

 private:
  // Room for n > 0 bytes.
  char* take(std::size_t n) {
    if (n <= left_) {
      char* at = next_;
      next_ += n;
      left_ -= n;
      return at;
    }
    return take_new(n);
  }
  [[gnu::noinline]] char* take_new(std::size_t n) {
    if (n > kChunk / 4) {
      // A long text gets a chunk of its own; the open chunk stays open.
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      return chunks_.back().get();
    }
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    char* at = chunks_.back().get();
    next_ = at + n;
    left_ = kChunk - n;
    return at;
  }

  static constexpr std::size_t kChunk = 32 * 1024;

  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// A random value drawn once per process. Hashes of untrusted text start
// from it, so which texts collide cannot be worked out ahead of time.
inline std::uint64_t text_hash_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    try {
      std::random_device device;
      s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
    }
    // Without a random source: the clock and an address the loader placed.
    s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    s ^= reinterpret_cast<std::uintptr_t>(&s) * 0x9E3779B97F4A7C15ull;
    return s;
  }();
  return seed;
}

// A hash for the short path texts these maps hold: 16 bytes per multiply
// (two words folded by one 64x64->128 product), the tail read as one or two
// (overlapping) words, starting from a seed. Neither word constant is UTF-8
// in any 8-byte window, so a word of valid text never cancels one into a
// zero factor (which would drop the seed and everything before it).
struct TextHash {
  std::uint64_t seed = 0;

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
  std::uint64_t operator()(std::string_view s) const {
    constexpr std::uint64_t kA = 0xBF58476D1CE4E5B9ull;
    constexpr std::uint64_t kB = 0x94D049BB133111EBull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = seed ^ 0x9E3779B97F4A7C15ull ^ n;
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
    return mix(h, 0x2545F4914F6CDD1Dull);
  }
};

// Entries live in a vector in insertion order (iteration follows it); an
// open-addressing table of 8-byte slots (32 bits of the key's hash, entry
// index + 1; 0 is free) finds them. The table is kept at most 3/4 full and
// stays small next to the entries: an insert of a new key touches one slot
// line and appends, a lookup touches the slot line and the entry. Growing
// re-places the slots from their hash bits alone, without reading keys.
template <typename V>
class ViewKeyMap {
 public:
  using key_type = std::string_view;
  using mapped_type = V;
  using value_type = std::pair<const std::string_view, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  ViewKeyMap() = default;
  ViewKeyMap(ViewKeyMap&& other) noexcept
      : store_(std::move(other.store_)), entries_(std::move(other.entries_)), slots_(std::move(other.slots_)),
        limit_(std::exchange(other.limit_, 0)), hash_(other.hash_) {
    other.entries_.clear();
    other.slots_.clear();
  }
  ViewKeyMap& operator=(ViewKeyMap&& other) noexcept {
    if (this != &other) {
      store_ = std::move(other.store_);
      entries_ = std::move(other.entries_);
      slots_ = std::move(other.slots_);
      limit_ = std::exchange(other.limit_, 0);
      hash_ = other.hash_;
      other.entries_.clear();
      other.slots_.clear();
    }
    return *this;
  }
  ViewKeyMap(const ViewKeyMap& other) { assign_from(other); }
  ViewKeyMap& operator=(const ViewKeyMap& other) {
    if (this != &other) {
      ViewKeyMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  template <typename K>
  iterator find(const K& key) {
    const std::string_view k = view(key);
    const std::size_t e = lookup(k, hash_of(k));
    return e == kNone ? end() : entries_.data() + e;
  }
  template <typename K>
  const_iterator find(const K& key) const {
    const std::string_view k = view(key);
    const std::size_t e = lookup(k, hash_of(k));
    return e == kNone ? end() : entries_.data() + e;
  }
  template <typename K>
  bool contains(const K& key) const { return find(key) != end(); }
  template <typename K>
  std::size_t count(const K& key) const { return contains(key) ? 1 : 0; }
  template <typename K>
  V& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ViewKeyMap::at: key not found");
    return it->second;
  }
  template <typename K>
  const V& at(const K& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("ViewKeyMap::at: key not found");
    return it->second;
  }
  template <typename K>
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  // Inserts (copying the key into the store) unless the key is present.
  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    const std::string_view k = view(key);
    return emplace_with(k, [&](std::string_view s) { return store_.copy(s); }, std::forward<Args>(args)...);
  }
  // As try_emplace, with a new key copied by store(key) (a callable giving
  // text that outlives the map) instead of into the map's own store.
  template <typename Store, typename... Args>
  std::pair<iterator, bool> try_emplace_with(std::string_view key, Store&& store, Args&&... args) {
    return emplace_with(key, store, std::forward<Args>(args)...);
  }
  // As try_emplace, keeping `key` itself (it must outlive the map).
  template <typename... Args>
  std::pair<iterator, bool> try_emplace_borrowed(std::string_view key, Args&&... args) {
    return emplace_with(key, [](std::string_view s) { return s; }, std::forward<Args>(args)...);
  }
  template <typename M>
  std::pair<iterator, bool> insert_or_assign_borrowed(std::string_view key, M&& value) {
    auto [it, inserted] = try_emplace_borrowed(key, std::forward<M>(value));
    if (!inserted) it->second = std::forward<M>(value);
    return {it, inserted};
  }

  // For long runs of inserts: hash a key some inserts ahead, prefetch its
  // slot, and insert it with that hash when its turn comes, so that the
  // table's memory is fetched for several keys at once. The hash is the 32
  // bits the slots use.
  std::uint32_t hash_of(std::string_view key) const { return static_cast<std::uint32_t>(hash_(key)); }
  void prefetch(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(slots_.data() + (hash & (slots_.size() - 1)));
  }
  // Calls visit(item) for each of `items` in order (each with a member
  // `hash`, its key's hash_of), fetching the slots of the item kAhead
  // further on meanwhile: for long runs of inserts, whose slots are
  // scattered through the table.
  template <typename Items, typename Visit>
  void for_each_prefetched(const Items& items, Visit&& visit) const {
    constexpr std::size_t kAhead = 16;
    const std::size_t n = items.size();
    for (std::size_t i = 0; i < n && i < kAhead; ++i) prefetch(items[i].hash);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) prefetch(items[i + kAhead].hash);
      visit(items[i]);
    }
  }
  // Whether hash_of gives the same values in both maps.
  template <typename U>
  bool same_hash(const ViewKeyMap<U>& other) const { return hash_.seed == other.hash_.seed; }
  // find with hash == hash_of(key).
  iterator find_hashed(std::string_view key, std::uint32_t hash) {
    const std::size_t e = lookup(key, hash);
    return e == kNone ? end() : entries_.data() + e;
  }
  // try_emplace_borrowed with hash == hash_of(key).
  template <typename... Args>
  std::pair<iterator, bool> try_emplace_borrowed_hashed(std::string_view key, std::uint32_t hash, Args&&... args) {
    return emplace_hashed(key, hash, [](std::string_view s) { return s; }, std::forward<Args>(args)...);
  }
  template <typename K, typename M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto [it, inserted] = try_emplace(key, std::forward<M>(value));
    if (!inserted) it->second = std::forward<M>(value);
    return {it, inserted};
  }

  // In insertion order.
  iterator begin() { return entries_.data(); }
  iterator end() { return entries_.data() + entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (slots_needed(n) > slots_.size()) rehash(slots_needed(n));
  }
  // Gives back the room a reserve made past the entries held, when more
  // than an eighth of it is unused (readers reserve by an upper bound).
  // Entries keep their order.
  void shrink_to_fit() {
    if (entries_.capacity() - entries_.size() > entries_.size() / 8) entries_.shrink_to_fit();
    if (!slots_.empty() && slots_needed(entries_.size()) < slots_.size()) rehash(slots_needed(entries_.size()));
  }
  // Drops every entry (the stored keys are kept until the map goes).
  void clear() {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), std::uint64_t{0});
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <typename K>
  static std::string_view view(const K& key) {
    if constexpr (std::is_same_v<K, absl::string_view>) return std::string_view(key.data(), key.size());
    else return std::string_view(key);
  }
  // Slots for n entries: a power of two at least 4/3 n, 16 at least.
  static std::size_t slots_needed(std::size_t n) {
    std::size_t cap = 16;
    while (cap - cap / 4 < n) cap *= 2;
    return cap;
  }
  static std::uint64_t slot(std::uint32_t h, std::size_t entry) {
    return (static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint64_t>(entry + 1);
  }

  // Probes for k from its home slot: the slot holding it, or the free slot
  // where it would go; and its entry (kNone when absent). The table must
  // have slots, at least one of them free.
  std::pair<std::size_t, std::size_t> probe(std::string_view k, std::uint32_t h) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t s = slots_[i];
      if (s == 0) return {i, kNone};
      if (static_cast<std::uint32_t>(s >> 32) == h) {
        const std::size_t e = static_cast<std::uint32_t>(s) - 1;
        if (entries_[e].first == k) return {i, e};
      }
    }
  }
  std::size_t lookup(std::string_view k, std::uint32_t h) const {
    return slots_.empty() ? kNone : probe(k, h).second;
  }

  template <typename Store, typename... Args>
  std::pair<iterator, bool> emplace_with(std::string_view k, Store&& store, Args&&... args) {
    return emplace_hashed(k, hash_of(k), store, std::forward<Args>(args)...);
  }
  template <typename Store, typename... Args>
  std::pair<iterator, bool> emplace_hashed(std::string_view k, std::uint32_t h, Store&& store, Args&&... args) {
    if (entries_.size() >= limit_) rehash(slots_needed(entries_.size() + 1));
    const auto [i, found] = probe(k, h);
    if (found != kNone) return {entries_.data() + found, false};
    const std::size_t e = entries_.size();
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(store(k)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    slots_[i] = slot(h, e);
    return {entries_.data() + e, true};
  }

  void rehash(std::size_t cap) {
    std::vector<std::uint64_t> fresh(cap, 0);
    const std::size_t mask = cap - 1;
    for (const std::uint64_t s : slots_) {
      if (s == 0) continue;
      std::size_t i = static_cast<std::uint32_t>(s >> 32) & mask;
      while (fresh[i] != 0) i = (i + 1) & mask;
      fresh[i] = s;
    }
    slots_ = std::move(fresh);
    limit_ = cap - cap / 4;
  }

  void assign_from(const ViewKeyMap& other) {
    reserve(other.size());
    for (const auto& [k, v] : other) try_emplace(k, v);
  }

  template <typename U>
  friend class ViewKeyMap;

  TextStore store_;
  std::vector<value_type> entries_;
  std::vector<std::uint64_t> slots_;
  // Entries the slots take before they grow (3/4 of them; 0 before any).
  std::size_t limit_ = 0;
  TextHash hash_{text_hash_seed()};
};

}  // namespace stackvet::template_model
