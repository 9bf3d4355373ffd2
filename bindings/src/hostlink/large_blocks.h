// Large blocks filled with a page fault per 2 MiB rather than per 4 KiB.
//
//   void* p = std::malloc(n);
//   mark_large_block(p, n);   // nothing for a small block or one inside the heap
//
// Where a page fault is costly (many virtual machines), a first call that
// builds a large model or report spends much of its time faulting in fresh
// pages. A block the allocator maps on its own (a large one) is its own
// mapping, returned whole when freed: its whole 2 MiB spans are marked for
// huge pages. Blocks inside the heap are left alone, so what a long-lived
// host keeps between calls is not changed.
#pragma once

#include <cstddef>

// Set when a sanitizer's allocator stands in for the system's: it lays blocks
// out its own way, and checks that each is released the way it was made.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STACKVET_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define STACKVET_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace stackvet::bindings::hostlink {

// Blocks from this size on hold at least one whole 2 MiB span.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

// Marks the whole 2 MiB spans of a block of n bytes that malloc, calloc or
// realloc returned, when n >= kLargeBlockBytes and the allocator mapped the
// block on its own; nothing otherwise (or where the system cannot).
void mark_large_block(void* p, std::size_t n) noexcept;

}  // namespace stackvet::bindings::hostlink
