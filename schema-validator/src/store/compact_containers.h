// Containers of the catalog form of the compiled schema model.
//
// The catalog holds tens of thousands of property schemas, most of which
// state two or three keywords, so its records keep rarely stated keywords
// out of line and their member maps in one sorted block:
//
//   FlatMap<V>      keys and values side by side in one block sorted by key
//                   (binary-search lookups, iteration in key order), the
//                   entry count and capacity at the head of the same
//                   allocation; one pointer while empty;
//   SparseList<T>   a list that takes one pointer while empty;
//   SparseValue<T>  an optional value that takes one pointer while unset.
//
// Each behaves like the standard container it stands for (std::map,
// std::vector, std::optional) in the operations the model uses, and copies
// deeply.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace stackvet::schema_validator::store {

namespace detail {
// Any string-like key (std::string, std::string_view, absl::string_view,
// const char*) as a std::string_view.
template <class K>
std::string_view key_view(const K& key) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    return std::string_view(key);
  } else {
    return std::string_view(key.data(), key.size());
  }
}
}  // namespace detail

template <class V>
class FlatMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  FlatMap() = default;
  FlatMap(const FlatMap& o) {
    if (o.empty()) return;
    FlatMap copy;  // frees what was copied should a copy throw
    copy.b_ = Block::create(o.size());
    for (const value_type& e : o) copy.b_->append(e);
    b_ = std::exchange(copy.b_, nullptr);
  }
  FlatMap(FlatMap&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) *this = FlatMap(o);
    return *this;
  }
  FlatMap& operator=(FlatMap&& o) noexcept {
    if (this != &o) {
      clear();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  ~FlatMap() { clear(); }

  // Takes entries in any order; of entries with the same key the last one
  // stays (as when each was assigned in turn).
  static FlatMap from_entries(std::vector<value_type>&& entries) {
    return from_range(entries.data(), entries.data() + entries.size());
  }
  // The same from the (key, value) pairs in [first, last), whose values are
  // moved from; keys may be any string-like type.
  template <class E>
  static FlatMap from_range(E* first, E* last) {
    FlatMap m;
    if (first == last) return m;
    m.b_ = Block::create(static_cast<std::size_t>(last - first));
    bool ordered = true;
    for (E* e = first; e != last; ++e) {
      std::string_view key = detail::key_view(e->first);
      std::size_t n = m.b_->size;
      if (n != 0 && !(std::string_view(m.b_->data()[n - 1].first) < key)) ordered = false;
      if constexpr (std::is_same_v<E, value_type>) {
        m.b_->append(std::move(*e));
      } else {
        m.b_->append(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::move(e->second)));
      }
    }
    if (!ordered) m.normalize();
    return m;
  }

  iterator begin() { return b_ ? b_->data() : nullptr; }
  iterator end() { return b_ ? b_->data() + b_->size : nullptr; }
  const_iterator begin() const { return b_ ? b_->data() : nullptr; }
  const_iterator end() const { return b_ ? b_->data() + b_->size : nullptr; }
  std::size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return !b_ || b_->size == 0; }
  void clear() {
    if (b_) Block::destroy(b_);
    b_ = nullptr;
  }
  void reserve(std::size_t n) {
    if (n > capacity()) grow_to(n);
  }

  template <class K>
  iterator find(const K& key) {
    std::string_view k = detail::key_view(key);
    iterator it = lower_bound(k);
    return it != end() && it->first == k ? it : end();
  }
  template <class K>
  const_iterator find(const K& key) const {
    return const_cast<FlatMap*>(this)->find(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }
  template <class K>
  V& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  template <class K>
  const V& at(const K& key) const {
    return const_cast<FlatMap*>(this)->at(key);
  }

  // Inserts when the key is absent; otherwise leaves the entry as it is.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    std::string_view k = detail::key_view(key);
    // Entries usually arrive in key order: appending needs no search.
    std::size_t pos = size();
    if (pos != 0 && !(std::string_view(b_->data()[pos - 1].first) < k)) {
      iterator it = lower_bound(k);
      if (it != end() && it->first == k) return {it, false};
      pos = static_cast<std::size_t>(it - begin());
    }
    // The new entry is built before any entry moves, so `key` and `args` may
    // refer into this map.
    value_type entry(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                     std::forward_as_tuple(std::forward<Args>(args)...));
    if (size() == capacity()) grow_to(capacity() < 4 ? 4 : capacity() * 2);
    iterator first = b_->data();
    b_->append(std::move(entry));
    std::rotate(first + pos, first + b_->size - 1, first + b_->size);
    return {first + pos, true};
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto it = find(key);
    if (it != end()) {
      it->second = std::forward<M>(value);
      return {it, false};
    }
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  template <class K>
  V& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  std::size_t erase(const K& key) {
    auto it = find(key);
    if (it == end()) return 0;
    std::move(it + 1, end(), it);
    b_->pop_back();
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // One allocation holds the entry count, the capacity and the entries.
  struct Block {
    std::size_t size;
    std::size_t capacity;

    static constexpr std::size_t kHeader = (sizeof(std::size_t) * 2 + alignof(value_type) - 1) /
                                           alignof(value_type) * alignof(value_type);
    static_assert(alignof(value_type) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    value_type* data() { return reinterpret_cast<value_type*>(reinterpret_cast<char*>(this) + kHeader); }
    static Block* create(std::size_t capacity) {
      void* raw = ::operator new(kHeader + capacity * sizeof(value_type));
      return ::new (raw) Block{0, capacity};
    }
    static void destroy(Block* b) {
      std::destroy(b->data(), b->data() + b->size);
      ::operator delete(static_cast<void*>(b));
    }
    template <class... Args>
    void append(Args&&... args) {
      ::new (static_cast<void*>(data() + size)) value_type(std::forward<Args>(args)...);
      ++size;
    }
    void pop_back() { std::destroy_at(data() + --size); }
  };

  std::size_t capacity() const { return b_ ? b_->capacity : 0; }
  void grow_to(std::size_t capacity) {
    FlatMap grown;
    grown.b_ = Block::create(capacity);
    for (value_type& e : *this) grown.b_->append(std::move(e));
    clear();
    b_ = std::exchange(grown.b_, nullptr);
  }
  iterator lower_bound(std::string_view key) {
    return std::lower_bound(begin(), end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  void normalize() {
    value_type* v = begin();
    std::size_t n = size();
    std::stable_sort(v, v + n, [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && v[i + 1].first == v[i].first) continue;
      if (out != i) v[out] = std::move(v[i]);
      ++out;
    }
    while (b_->size > out) b_->pop_back();
  }

  // Null while the map is empty: most records state no map at all.
  Block* b_ = nullptr;
};

template <class T>
class SparseList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SparseList() = default;
  // Implicit conversions to and from std::vector: the list stands in for one.
  SparseList(std::vector<T> v) { assign(std::move(v)); }
  SparseList(const SparseList& o) : p_(o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr) {}
  SparseList(SparseList&&) noexcept = default;
  SparseList& operator=(const SparseList& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::vector<T>>(*o.p_) : nullptr;
    return *this;
  }
  SparseList& operator=(SparseList&&) noexcept = default;
  SparseList& operator=(std::vector<T> v) {
    assign(std::move(v));
    return *this;
  }
  ~SparseList() = default;

  // The list as a vector (a shared empty one while the list is empty).
  const std::vector<T>& vector() const { return p_ ? *p_ : empty_vector(); }
  operator const std::vector<T>&() const { return vector(); }

  bool empty() const { return !p_ || p_->empty(); }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  T* begin() { return p_ ? p_->data() : nullptr; }
  T* end() { return p_ ? p_->data() + p_->size() : nullptr; }
  const T* begin() const { return p_ ? p_->data() : nullptr; }
  const T* end() const { return p_ ? p_->data() + p_->size() : nullptr; }
  T& operator[](std::size_t i) { return (*p_)[i]; }
  const T& operator[](std::size_t i) const { return (*p_)[i]; }
  T& front() { return p_->front(); }
  const T& front() const { return p_->front(); }
  T& back() { return p_->back(); }
  const T& back() const { return p_->back(); }
  void clear() { p_.reset(); }
  void push_back(T v) { vec().push_back(std::move(v)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return vec().emplace_back(std::forward<Args>(args)...);
  }

  friend bool operator==(const SparseList& a, const SparseList& b) { return a.vector() == b.vector(); }

 private:
  static const std::vector<T>& empty_vector() {
    static const std::vector<T>* none = new std::vector<T>();  // never freed
    return *none;
  }
  std::vector<T>& vec() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  void assign(std::vector<T>&& v) {
    if (v.empty()) {
      p_.reset();
    } else if (p_) {
      *p_ = std::move(v);
    } else {
      p_ = std::make_unique<std::vector<T>>(std::move(v));
    }
  }

  std::unique_ptr<std::vector<T>> p_;
};

template <class T>
class SparseValue {
 public:
  using value_type = T;

  SparseValue() = default;
  // Implicit conversions to and from std::optional: the value stands in for one.
  SparseValue(std::nullopt_t) {}
  SparseValue(T v) : p_(std::make_unique<T>(std::move(v))) {}
  SparseValue(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  SparseValue(std::optional<T>&& v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
  SparseValue(const SparseValue& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  SparseValue(SparseValue&&) noexcept = default;
  SparseValue& operator=(const SparseValue& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  SparseValue& operator=(SparseValue&&) noexcept = default;
  SparseValue& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  SparseValue& operator=(std::optional<T>&& v) {
    if (v) {
      emplace(std::move(*v));
    } else {
      p_.reset();
    }
    return *this;
  }
  SparseValue& operator=(const std::optional<T>& v) { return *this = std::optional<T>(v); }
  ~SparseValue() = default;

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  void reset() { p_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    if (p_) {
      *p_ = T(std::forward<Args>(args)...);
    } else {
      p_ = std::make_unique<T>(std::forward<Args>(args)...);
    }
    return *p_;
  }
  std::optional<T> optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }
  operator std::optional<T>() const { return optional(); }

  friend bool operator==(const SparseValue& a, const SparseValue& b) {
    return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
  }
  friend bool operator==(const SparseValue& a, std::nullopt_t) { return !a.p_; }
  // A set value equal to b, as std::optional compares with a value.
  template <class U>
    requires(!std::is_same_v<U, SparseValue> && !std::is_same_v<U, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const SparseValue& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace stackvet::schema_validator::store
