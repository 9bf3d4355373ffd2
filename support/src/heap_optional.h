// An optional whose value lives on the heap, so that a record holding
// several rarely present values stays one pointer wide per field. A template
// can have a hundred thousand resources, and a run a finding for each; most
// of them lack the rarely present parts (policies and metadata of a
// resource, the violation context or related resources of a finding), and
// inline optionals of those would be most of the record's size.
//
//   HeapOptional<ViolationContext> context;    // empty: one null pointer
//   context.emplace().property = "Tags";       // now holds a value
//   if (context) use(context->property);
//
// It reads and writes as std::optional does (assignment from a value, from
// std::nullopt or from a std::optional, emplace, value_or, comparison);
// copies are deep, moves hand the pointer over.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace stackvet::support {

template <typename T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(const T& value) : p_(std::make_unique<T>(value)) {}
  HeapOptional(T&& value) : p_(std::make_unique<T>(std::move(value))) {}
  HeapOptional(const std::optional<T>& value) : p_(value ? std::make_unique<T>(*value) : nullptr) {}
  HeapOptional(std::optional<T>&& value) : p_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  // Values that convert to T, such as a text for a std::string.
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, HeapOptional> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && std::is_constructible_v<T, U &&>)
  HeapOptional(U&& value) : p_(std::make_unique<T>(std::forward<U>(value))) {}
  HeapOptional(const HeapOptional& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  HeapOptional& operator=(const std::optional<T>& value) {
    p_ = value ? std::make_unique<T>(*value) : nullptr;
    return *this;
  }
  HeapOptional& operator=(std::optional<T>&& value) {
    p_ = value ? std::make_unique<T>(std::move(*value)) : nullptr;
    return *this;
  }
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, HeapOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> && std::is_constructible_v<T, U &&>)
  HeapOptional& operator=(U&& value) {
    if (p_) *p_ = T(std::forward<U>(value));
    else p_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <typename U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  // The value or nullptr.
  const T* get() const { return p_.get(); }
  void reset() { p_.reset(); }
  // A copy as a std::optional.
  std::optional<T> to_optional() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.p_; }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }
  // Against a value that compares with T (a text for a std::string).
  template <typename U>
    requires(!std::is_same_v<U, HeapOptional> && !std::is_same_v<U, std::nullopt_t> &&
             !std::is_same_v<U, std::optional<T>> &&
             requires(const T& t, const U& u) {
               { t == u } -> std::convertible_to<bool>;
             })
  friend bool operator==(const HeapOptional& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace stackvet::support
