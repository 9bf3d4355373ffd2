// Holders that keep a rarely present value on the heap, so that the struct
// holding them stays one pointer wide per field. A template can have a
// hundred thousand resources, most without policies, metadata or
// observations; inline optionals of those would be most of a resource's size.
//
//   BoxedOptional<ResolvedValue> policy;       // empty: one null pointer
//   policy = ResolvedValue::dynamic("...");    // now holds a value
//   if (policy) use(*policy);
//
//   Boxed<ResourceDiagnostics> d;              // reads as an empty T
//   d->condition_refs.empty();                 // true, nothing allocated
//   d.make().condition_refs.push_back("C");    // allocated on first write
//
// Copies are deep; moves hand the pointer over.
#pragma once

#include <memory>

#include "support/src/heap_optional.h"

namespace stackvet::template_model::model {

// An optional whose value lives on the heap.
template <typename T>
using BoxedOptional = support::HeapOptional<T>;

// A T on the heap, made on its first write; until then it reads as a
// default-constructed T shared by every empty box.
template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  const T& operator*() const { return p_ ? *p_ : empty(); }
  const T* operator->() const { return &**this; }
  // The value for writing, made now when the box is empty.
  T& make() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  // Whether a value was ever written.
  bool allocated() const { return p_ != nullptr; }

  friend bool operator==(const Boxed& a, const Boxed& b) { return *a == *b; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

}  // namespace stackvet::template_model::model
