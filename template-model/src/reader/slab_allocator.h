// Storage for the many small blocks of the node arena (member and list
// vectors, intrinsic payloads): each thread carves blocks off its current
// 64 KB slab, so building a template costs a pointer bump per block instead
// of a heap allocation, and its blocks sit together in memory.
//
// A slab counts its live blocks (atomically: a block may be freed on any
// thread) and goes back to a small process-wide cache of free slabs once
// its last block is freed and its thread has moved on to another slab, so a
// block never outlives the slab it lives in. Blocks above kLargeBlock bytes
// come from the heap. A live block keeps its whole slab alive: blocks made
// together (one template) are normally freed together, so that retention
// lasts only as long as the template that owns them.
//
//   std::vector<int, slab::Allocator<int>> v{1, 2, 3};
#pragma once

#include <cstddef>
#include <new>

namespace stackvet::template_model::slab {

// Blocks larger than this come from the heap.
inline constexpr std::size_t kLargeBlock = 1024;
// Alignment of every block.
inline constexpr std::size_t kBlockAlign = 16;

// A block of n bytes (1 <= n <= kLargeBlock) from this thread's slab.
void* allocate_small(std::size_t n);
// Frees a block of allocate_small (n as allocated), from any thread.
void release_small(void* p, std::size_t n) noexcept;

inline void* allocate(std::size_t n) {
  if (n > kLargeBlock) return ::operator new(n);
  return allocate_small(n == 0 ? 1 : n);
}
// n must be the size the block was allocated with.
inline void release(void* p, std::size_t n) noexcept {
  if (n > kLargeBlock) ::operator delete(p);
  else release_small(p, n == 0 ? 1 : n);
}

// What the process holds in slabs: live (in use by blocks or a thread) and
// cached (free, kept for reuse).
struct Usage {
  std::size_t live_slabs = 0;
  std::size_t cached_slabs = 0;
};
Usage usage();

// A stateless standard allocator over the slabs.
template <typename T>
struct Allocator {
  static_assert(alignof(T) <= kBlockAlign);
  using value_type = T;

  Allocator() noexcept = default;
  template <typename U>
  Allocator(const Allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(slab::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { slab::release(p, n * sizeof(T)); }

  template <typename U>
  friend bool operator==(const Allocator&, const Allocator<U>&) noexcept { return true; }
};

}  // namespace stackvet::template_model::slab
