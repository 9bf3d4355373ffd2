// Containers of the catalog form of the compiled schema model.
//
// The catalog holds tens of thousands of property schemas, most of which
// state two or three keywords, so its records keep rarely stated keywords
// out of line and their member maps in one sorted block:
//
//   FlatMap<V>      keys and values side by side in one vector sorted by key
//                   (binary-search lookups, iteration in key order), one
//                   pointer while empty;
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
  FlatMap(const FlatMap& o) : p_(o.p_ ? std::make_unique<std::vector<value_type>>(*o.p_) : nullptr) {}
  FlatMap(FlatMap&&) noexcept = default;
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::vector<value_type>>(*o.p_) : nullptr;
    return *this;
  }
  FlatMap& operator=(FlatMap&&) noexcept = default;
  ~FlatMap() = default;

  // Takes entries in any order; of entries with the same key the last one
  // stays (as when each was assigned in turn).
  static FlatMap from_entries(std::vector<value_type>&& entries) {
    FlatMap m;
    if (entries.empty()) return m;
    m.p_ = std::make_unique<std::vector<value_type>>(std::move(entries));
    m.normalize();
    return m;
  }

  iterator begin() { return p_ ? p_->data() : nullptr; }
  iterator end() { return p_ ? p_->data() + p_->size() : nullptr; }
  const_iterator begin() const { return p_ ? p_->data() : nullptr; }
  const_iterator end() const { return p_ ? p_->data() + p_->size() : nullptr; }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return !p_ || p_->empty(); }
  void clear() { p_.reset(); }
  void reserve(std::size_t n) { entries().reserve(n); }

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
    auto& v = entries();
    // Entries usually arrive in key order: appending needs no search.
    if (v.empty() || std::string_view(v.back().first) < k) {
      v.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                     std::forward_as_tuple(std::forward<Args>(args)...));
      return {&v.back(), true};
    }
    iterator it = lower_bound(k);
    if (it != end() && it->first == k) return {it, false};
    auto pos = v.emplace(v.begin() + (it - begin()), std::piecewise_construct,
                         std::forward_as_tuple(std::forward<K>(key)),
                         std::forward_as_tuple(std::forward<Args>(args)...));
    return {&*pos, true};
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto r = try_emplace(std::forward<K>(key), std::forward<M>(value));
    if (!r.second) r.first->second = std::forward<M>(value);
    return r;
  }
  template <class K>
  V& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }
  template <class K>
  std::size_t erase(const K& key) {
    auto it = find(key);
    if (it == end()) return 0;
    p_->erase(p_->begin() + (it - begin()));
    return 1;
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<value_type>& entries() {
    if (!p_) p_ = std::make_unique<std::vector<value_type>>();
    return *p_;
  }
  iterator lower_bound(std::string_view key) {
    return std::lower_bound(begin(), end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  void normalize() {
    auto& v = *p_;
    bool ordered = true;
    for (std::size_t i = 1; i < v.size() && ordered; ++i) ordered = v[i - 1].first < v[i].first;
    if (ordered) return;
    std::stable_sort(v.begin(), v.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Keep the last of each run of equal keys.
    std::size_t out = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i + 1 < v.size() && v[i + 1].first == v[i].first) continue;
      if (out != i) v[out] = std::move(v[i]);
      ++out;
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(out), v.end());
  }

  // Null while the map is empty: most records state no map at all.
  std::unique_ptr<std::vector<value_type>> p_;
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
