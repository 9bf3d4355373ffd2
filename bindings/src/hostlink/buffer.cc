#include "bindings/src/hostlink/buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "bindings/src/hostlink/large_blocks.h"

namespace stackvet::bindings::hostlink {

namespace {

constexpr std::uint64_t kMaxSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint8_t* allocate(std::uint64_t size, bool zeroed) {
  void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  mark_large_block(p, size);
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void check_consistent(const ByteBuffer& buffer) {
  if (buffer.data == nullptr) {
    if (buffer.capacity != 0) throw std::invalid_argument("ByteBuffer has a null data pointer and a non-zero capacity");
    if (buffer.length != 0) throw std::invalid_argument("ByteBuffer has a null data pointer and a non-zero length");
  }
  if (buffer.length > buffer.capacity) throw std::invalid_argument("ByteBuffer length exceeds its capacity");
}

ByteBuffer buffer_alloc(std::uint64_t size) {
  if (size > kMaxSize) throw std::length_error("capacity overflow");
  if (size == 0) return empty_buffer();
  return ByteBuffer{size, size, allocate(size, true)};
}

ByteBuffer buffer_from_bytes(HostBytes bytes) {
  if (bytes.data == nullptr) {
    if (bytes.length != 0) throw std::invalid_argument("HostBytes has a null data pointer and a non-zero length");
    return empty_buffer();
  }
  if (bytes.length < 0) throw std::invalid_argument("bytes length negative or overflowed");
  return buffer_copy_of({bytes.data, static_cast<std::size_t>(bytes.length)});
}

ByteBuffer buffer_copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return empty_buffer();
  std::uint8_t* data = allocate(bytes.size(), false);
  std::memcpy(data, bytes.data(), bytes.size());
  return ByteBuffer{bytes.size(), bytes.size(), data};
}

void buffer_free(ByteBuffer buffer) {
  check_consistent(buffer);
  free_block(buffer.data, buffer.capacity);
}

void free_block(void* data, std::uint64_t capacity) noexcept {
  if (data != nullptr && capacity >= kReleasedBlockBytes) {
    // The whole pages inside the block: until it is freed they hold nothing
    // but its bytes, which are done with.
    const long page_size = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(page_size > 0 ? page_size : 4096);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + capacity) / page * page;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
  std::free(data);
}

ByteBuffer buffer_reserve(ByteBuffer buffer, std::uint64_t additional) {
  check_consistent(buffer);
  if (additional > kMaxSize - buffer.length) throw std::length_error("capacity overflow");
  std::uint64_t needed = buffer.length + additional;
  if (needed <= buffer.capacity) return buffer;
  // Grow geometrically so that repeated reserves stay linear overall.
  std::uint64_t capacity = buffer.capacity <= kMaxSize / 2 ? buffer.capacity * 2 : kMaxSize;
  if (capacity < needed) capacity = needed;
  void* p = std::realloc(buffer.data, capacity);
  if (p == nullptr) throw std::bad_alloc();
  mark_large_block(p, capacity);
  return ByteBuffer{capacity, buffer.length, static_cast<std::uint8_t*>(p)};
}

namespace {

bool is_consistent(const ByteBuffer& b) {
  return (b.data != nullptr || (b.capacity == 0 && b.length == 0)) && b.length <= b.capacity;
}

}  // namespace

OwnedBuffer::OwnedBuffer(ByteBuffer buffer) noexcept : buffer_(buffer), consistent_(is_consistent(buffer)) {}

OwnedBuffer::~OwnedBuffer() {
  if (consistent_) free_block(buffer_.data, buffer_.capacity);
}

std::span<const std::uint8_t> OwnedBuffer::bytes() const {
  if (!consistent_) check_consistent(buffer_);  // throws, naming the fault
  return {buffer_.data, static_cast<std::size_t>(buffer_.length)};
}

}  // namespace stackvet::bindings::hostlink
