// The C structures every exported entry point passes and returns by value.
// Layouts are fixed: hosts build them from these offsets.
//
//   ByteBuffer   24 bytes  capacity u64 @0, length u64 @8, data @16
//   HostBytes    16 bytes  length i32 @0, data @8 (a borrowed view)
//   CallStatus   32 bytes  code i8 @0, error_buf ByteBuffer @8
#pragma once

#include <cstddef>
#include <cstdint>

namespace stackvet::bindings::hostlink {

extern "C" {

// Bytes owned by the library's allocator. A null data pointer goes with
// capacity and length 0.
struct ByteBuffer {
  std::uint64_t capacity;
  std::uint64_t length;
  std::uint8_t* data;
};

// A view of host memory that the library copies and never keeps.
struct HostBytes {
  std::int32_t length;
  const std::uint8_t* data;
};

// Outcome of a call. The host sets code 0 and an empty error_buf before the
// call; the library writes it only when the call fails.
struct CallStatus {
  std::int8_t code;
  ByteBuffer error_buf;
};

// A handle of the future-polling family; no operation produces one.
using FutureHandle = std::uint64_t;
using FutureContinuation = void (*)(std::uint64_t callback_data, std::int8_t poll_code);

}  // extern "C"

static_assert(sizeof(ByteBuffer) == 24 && offsetof(ByteBuffer, length) == 8 && offsetof(ByteBuffer, data) == 16);
static_assert(sizeof(HostBytes) == 16 && offsetof(HostBytes, data) == 8);
static_assert(sizeof(CallStatus) == 32 && offsetof(CallStatus, error_buf) == 8);

// CallStatus codes.
inline constexpr std::int8_t CALL_SUCCESS = 0;
inline constexpr std::int8_t CALL_ERROR = 1;
inline constexpr std::int8_t CALL_UNEXPECTED_ERROR = 2;

// The version of this calling contract, returned by every namespace.
inline constexpr std::uint32_t CONTRACT_VERSION = 30;

// The poll code handed to a future's continuation.
inline constexpr std::int8_t FUTURE_POLL_READY = 0;

}  // namespace stackvet::bindings::hostlink
