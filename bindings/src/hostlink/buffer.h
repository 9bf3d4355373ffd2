// Byte buffers crossing the boundary: made, grown and freed by the library's
// allocator (malloc), whichever side holds them. A large buffer's pages go
// back to the system when it is freed (free_block).
//
//   OwnedBuffer arg(config_buffer);           // an entry point takes over its argument
//   std::span<const std::uint8_t> bytes = arg.bytes();
//   ...                                       // freed when arg goes out of scope
//
// Faults (an inconsistent buffer, a size beyond the largest signed 64-bit
// value) are thrown as std::invalid_argument or std::length_error; the entry
// points report them with code 2.
#pragma once

#include <cstdint>
#include <span>

#include "bindings/src/hostlink/ffi.h"

namespace stackvet::bindings::hostlink {

// Capacity, length and data all zero.
constexpr ByteBuffer empty_buffer() { return ByteBuffer{0, 0, nullptr}; }

// Throws std::invalid_argument naming the fault: null data with a non-zero
// capacity or length, or a length beyond the capacity.
void check_consistent(const ByteBuffer& buffer);

// `size` zero bytes (an empty buffer for 0); "capacity overflow" above the
// largest signed 64-bit value.
ByteBuffer buffer_alloc(std::uint64_t size);
// A copy of the host's bytes. "bytes length negative or overflowed" for a
// negative length with data; null data must come with length 0.
ByteBuffer buffer_from_bytes(HostBytes bytes);
// A copy of `bytes` (used for results).
ByteBuffer buffer_copy_of(std::span<const std::uint8_t> bytes);
// Checks the buffer and releases its memory.
void buffer_free(ByteBuffer buffer);

// Blocks of at least this many bytes (a large report, a large template) hand
// their pages back to the system when freed, before the allocator takes
// them: it would keep them resident for reuse.
inline constexpr std::uint64_t kReleasedBlockBytes = std::uint64_t{1} << 20;
// Frees a block of `capacity` bytes from the library's allocator (null is
// allowed), handing the pages of a large one back first.
void free_block(void* data, std::uint64_t capacity) noexcept;
// Takes the buffer over and returns it with the same length and bytes and a
// capacity of at least length + additional (a null buffer counts as empty).
ByteBuffer buffer_reserve(ByteBuffer buffer, std::uint64_t additional);

// An argument buffer an entry point has taken over; released on destruction.
// Taking over never fails, so an entry point takes all its buffers first and
// none leaks whatever fails later. An inconsistent buffer is never freed, and
// reading it throws std::invalid_argument naming the fault.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(ByteBuffer buffer) noexcept;
  ~OwnedBuffer();
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  std::span<const std::uint8_t> bytes() const;

 private:
  ByteBuffer buffer_;
  bool consistent_;
};

}  // namespace stackvet::bindings::hostlink
