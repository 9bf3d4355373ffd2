// Clone and free of the five exported objects. One implementation serves
// every kind: the count lives in the object's common base. The last
// reference's release tears the object down on the call stack.
#include "bindings/src/exports/export.h"
#include "bindings/src/hostlink/call.h"
#include "bindings/src/hostlink/call_stack.h"
#include "bindings/src/hostlink/objects.h"

using namespace stackvet::bindings::hostlink;

namespace {

// Releases one reference on the call stack, or on the host's stack when the
// call stack cannot be mapped: the reference must go either way.
void release_on_call_stack(std::uint64_t handle) {
  try {
    on_call_stack([&] { release_handle(handle); });
  } catch (const CallStackUnavailable&) {
    release_handle(handle);
  }
}

}  // namespace

#define STACKVET_OBJECT_LIFETIME(object)                                                         \
  STACKVET_EXPORT std::uint64_t hostlink_fn_clone_##object(std::uint64_t handle, CallStatus* status) { \
    return run_entry_point(status, [&] {                                                         \
      clone_handle(handle);                                                                      \
      return handle;                                                                             \
    });                                                                                          \
  }                                                                                              \
  STACKVET_EXPORT void hostlink_fn_free_##object(std::uint64_t handle, CallStatus* status) {    \
    run_entry_point(status, [&] { release_on_call_stack(handle); });                             \
  }

STACKVET_OBJECT_LIFETIME(pycelengine)
STACKVET_OBJECT_LIFETIME(pyregoengine)
STACKVET_OBJECT_LIFETIME(pycompositeengine)
STACKVET_OBJECT_LIFETIME(pyschemavalidator)
STACKVET_OBJECT_LIFETIME(pysemanticmodel)
