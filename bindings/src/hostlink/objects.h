// Exported objects and their handles. A handle is the object's address; the
// object carries an atomic strong reference count. A constructor returns a
// handle holding one reference; clone adds one; free, and every call that is
// given the handle, removes one; the last removal destroys the object.
//
//   struct PySemanticModel final : ExportedObject {
//     static constexpr ObjectKind KIND = ObjectKind::SemanticModel;
//     PySemanticModel() : ExportedObject(KIND) {}
//   };
//   std::uint64_t h = handle_of_new(std::make_unique<PySemanticModel>());
//   {
//     HandleRef<PySemanticModel> self(h);   // takes over the caller's reference
//     ...                                   // released when the call ends
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace stackvet::bindings::hostlink {

enum class ObjectKind : std::uint8_t { CelEngine, RegoEngine, CompositeEngine, SchemaValidator, SemanticModel };

// "PyCelEngine", "PyRegoEngine", "PyCompositeEngine", "PySchemaValidator", "PySemanticModel".
std::string_view object_kind_name(ObjectKind kind);

class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;

  ObjectKind kind() const { return kind_; }

 protected:
  explicit ExportedObject(ObjectKind kind) : kind_(kind) {}

 private:
  friend void clone_handle(std::uint64_t handle);
  friend void release_handle(std::uint64_t handle);
  friend std::int64_t strong_count(std::uint64_t handle);

  std::atomic<std::int64_t> strong_count_{1};
  const ObjectKind kind_;
};

// The handle of a new object; it holds the object's one reference.
std::uint64_t handle_of_new(std::unique_ptr<ExportedObject> object);
// Adds one reference. A null handle is refused (std::invalid_argument), and
// so is a count that would pass the largest signed 64-bit value
// (std::overflow_error, the count unchanged).
void clone_handle(std::uint64_t handle);
// Removes one reference and destroys the object with the last one. A null
// handle is refused (std::invalid_argument).
void release_handle(std::uint64_t handle);
// The current count (for tests and diagnostics).
std::int64_t strong_count(std::uint64_t handle);

// The object of a handle, checked to be of kind T::KIND; throws
// std::invalid_argument for a null handle or another kind.
const ExportedObject& object_of(std::uint64_t handle, ObjectKind kind);

// One reference of a handle taken over for the duration of a call: released
// when the HandleRef is destroyed, on every path. A handle that is null or
// of another kind is refused and no reference is taken.
template <typename T>
class HandleRef {
 public:
  explicit HandleRef(std::uint64_t handle)
      : handle_(handle), object_(static_cast<const T&>(object_of(handle, T::KIND))) {}
  ~HandleRef() { release_handle(handle_); }
  HandleRef(const HandleRef&) = delete;
  HandleRef& operator=(const HandleRef&) = delete;

  const T& operator*() const { return object_; }
  const T* operator->() const { return &object_; }

 private:
  std::uint64_t handle_;
  const T& object_;
};

}  // namespace stackvet::bindings::hostlink
