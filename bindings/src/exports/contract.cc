// The calling contract's own entry points, one copy per namespace: buffer
// functions, the contract version and the future-polling family.
#include <string>

#include "bindings/src/exports/export.h"
#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/call.h"
#include "bindings/src/hostlink/ffi.h"

using namespace stackvet::bindings::hostlink;

namespace {

ByteBuffer alloc(std::uint64_t size, CallStatus* status) {
  return run_entry_point(status, [&] { return buffer_alloc(size); });
}

ByteBuffer from_bytes(HostBytes bytes, CallStatus* status) {
  return run_entry_point(status, [&] { return buffer_from_bytes(bytes); });
}

void free_buffer(ByteBuffer buffer, CallStatus* status) {
  run_entry_point(status, [&] { buffer_free(buffer); });
}

ByteBuffer reserve(ByteBuffer buffer, std::uint64_t additional, CallStatus* status) {
  return run_entry_point(status, [&] { return buffer_reserve(buffer, additional); });
}

// No operation is asynchronous, so no future handle is ever valid: polling
// reports readiness at once, completing reports that nothing is pending.
void future_poll(FutureHandle, FutureContinuation continuation, std::uint64_t callback_data) {
  if (continuation != nullptr) continuation(callback_data, FUTURE_POLL_READY);
}

template <typename T>
T future_complete(FutureHandle handle, CallStatus* status) {
  return run_entry_point(status, [&]() -> T {
    throw std::invalid_argument("no asynchronous operation exists for future handle " + std::to_string(handle));
  });
}

}  // namespace

#define STACKVET_FUTURE_FAMILY(ns, kind, T)                                                                   \
  STACKVET_EXPORT void ffi_##ns##_future_poll_##kind(FutureHandle h, FutureContinuation c, std::uint64_t d) { \
    future_poll(h, c, d);                                                                                      \
  }                                                                                                            \
  STACKVET_EXPORT void ffi_##ns##_future_cancel_##kind(FutureHandle) {}                                        \
  STACKVET_EXPORT void ffi_##ns##_future_free_##kind(FutureHandle) {}                                          \
  STACKVET_EXPORT T ffi_##ns##_future_complete_##kind(FutureHandle h, CallStatus* status) {                   \
    return future_complete<T>(h, status);                                                                      \
  }

#define STACKVET_CONTRACT_NAMESPACE(ns)                                                                       \
  STACKVET_EXPORT ByteBuffer ffi_##ns##_byte_buffer_alloc(std::uint64_t size, CallStatus* status) {           \
    return alloc(size, status);                                                                                \
  }                                                                                                            \
  STACKVET_EXPORT ByteBuffer ffi_##ns##_byte_buffer_from_bytes(HostBytes bytes, CallStatus* status) {         \
    return from_bytes(bytes, status);                                                                          \
  }                                                                                                            \
  STACKVET_EXPORT void ffi_##ns##_byte_buffer_free(ByteBuffer buffer, CallStatus* status) {                   \
    free_buffer(buffer, status);                                                                               \
  }                                                                                                            \
  STACKVET_EXPORT ByteBuffer ffi_##ns##_byte_buffer_reserve(ByteBuffer buffer, std::uint64_t additional,      \
                                                            CallStatus* status) {                              \
    return reserve(buffer, additional, status);                                                                \
  }                                                                                                            \
  STACKVET_EXPORT std::uint32_t ffi_##ns##_contract_version() { return CONTRACT_VERSION; }                    \
  STACKVET_FUTURE_FAMILY(ns, u8, std::uint8_t)                                                                 \
  STACKVET_FUTURE_FAMILY(ns, i8, std::int8_t)                                                                  \
  STACKVET_FUTURE_FAMILY(ns, u16, std::uint16_t)                                                               \
  STACKVET_FUTURE_FAMILY(ns, i16, std::int16_t)                                                                \
  STACKVET_FUTURE_FAMILY(ns, u32, std::uint32_t)                                                               \
  STACKVET_FUTURE_FAMILY(ns, i32, std::int32_t)                                                                \
  STACKVET_FUTURE_FAMILY(ns, u64, std::uint64_t)                                                               \
  STACKVET_FUTURE_FAMILY(ns, i64, std::int64_t)                                                                \
  STACKVET_FUTURE_FAMILY(ns, f32, float)                                                                       \
  STACKVET_FUTURE_FAMILY(ns, f64, double)                                                                      \
  STACKVET_FUTURE_FAMILY(ns, byte_buffer, ByteBuffer)                                                          \
  STACKVET_FUTURE_FAMILY(ns, void, void)

STACKVET_CONTRACT_NAMESPACE(hostlink)
STACKVET_CONTRACT_NAMESPACE(validation_engine)
STACKVET_CONTRACT_NAMESPACE(schema_validator)
STACKVET_CONTRACT_NAMESPACE(data_source)
STACKVET_CONTRACT_NAMESPACE(diagnostics)
STACKVET_CONTRACT_NAMESPACE(rules)
STACKVET_CONTRACT_NAMESPACE(template_model)
