// The library's allocation functions: the allocator's, and when an
// allocation grew the heap, the pages it added are made resident at once
// (one request for them all instead of a page fault each as they are first
// touched; where a page fault is costly, as on many virtual machines, the
// first call that builds a large model spends much of its time faulting).
// The pages are the heap's own and about to be used; nothing else changes.
// Under a sanitizer, which checks that each block is released the way it was
// made, the library keeps the standard functions.
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STACKVET_STANDARD_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define STACKVET_STANDARD_NEW 1
#endif
#endif

#if defined(__linux__) && !defined(STACKVET_STANDARD_NEW)

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, and nothing happens
#endif

namespace {

// What of a heap growth is made resident beyond the block that caused it:
// the allocator's usual padding (128 KiB) and some. A host that has the
// allocator grow the heap in much larger steps does not have them resident
// at once.
constexpr std::uintptr_t kPopulatedSlack = std::uintptr_t{256} << 10;

// Makes the pages the heap gained since `before` (its end then) resident,
// those of the `n` bytes just allocated and the slack after them. The end is
// read without a lock: when another thread moved it meanwhile, the pages are
// the heap's all the same, or no longer mapped (refused).
void populate_growth(void* before, std::size_t n) noexcept {
  void* after = sbrk(0);
  if (before == reinterpret_cast<void*>(-1) || after <= before) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::uintptr_t>(page_size > 0 ? page_size : 4096);
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + page - 1) / page * page;
  const std::uintptr_t wanted = n + kPopulatedSlack;
  const auto end = reinterpret_cast<std::uintptr_t>(after);
  const std::uintptr_t to = end - from > wanted ? (from + wanted) / page * page : end;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

void* allocate(std::size_t n) {
  for (;;) {
    void* before = sbrk(0);
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
      populate_growth(before, n);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
