#include "bindings/src/hostlink/objects.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace stackvet::bindings::hostlink {

namespace {

ExportedObject* pointer_of(std::uint64_t handle) {
  if (handle == 0) throw std::invalid_argument("null object handle");
  return reinterpret_cast<ExportedObject*>(static_cast<std::uintptr_t>(handle));
}

}  // namespace

std::string_view object_kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::CelEngine: return "PyCelEngine";
    case ObjectKind::RegoEngine: return "PyRegoEngine";
    case ObjectKind::CompositeEngine: return "PyCompositeEngine";
    case ObjectKind::SchemaValidator: return "PySchemaValidator";
    case ObjectKind::SemanticModel: return "PySemanticModel";
  }
  return "unknown object";
}

std::uint64_t handle_of_new(std::unique_ptr<ExportedObject> object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object.release()));
}

void clone_handle(std::uint64_t handle) {
  ExportedObject* object = pointer_of(handle);
  std::int64_t count = object->strong_count_.load(std::memory_order_relaxed);
  do {
    if (count == std::numeric_limits<std::int64_t>::max()) throw std::overflow_error("object reference count overflow");
  } while (!object->strong_count_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
}

void release_handle(std::uint64_t handle) {
  ExportedObject* object = pointer_of(handle);
  if (object->strong_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

std::int64_t strong_count(std::uint64_t handle) {
  return pointer_of(handle)->strong_count_.load(std::memory_order_acquire);
}

const ExportedObject& object_of(std::uint64_t handle, ObjectKind kind) {
  const ExportedObject* object = pointer_of(handle);
  if (object->kind() != kind)
    throw std::invalid_argument(std::string("handle is not a ") + std::string(object_kind_name(kind)) + " but a " +
                                std::string(object_kind_name(object->kind())));
  return *object;
}

}  // namespace stackvet::bindings::hostlink
