#include "template-model/src/reader/slab_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define STACKVET_SLAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STACKVET_SLAB_ASAN 1
#endif
#endif
#ifdef STACKVET_SLAB_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace stackvet::template_model::slab {

namespace {

// Under AddressSanitizer, slab memory outside live blocks is poisoned, so a
// use after free or an overrun into the rest of a slab is reported as it
// would be for heap blocks.
#ifdef STACKVET_SLAB_ASAN
void poison(void* p, std::size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void* p, std::size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

constexpr std::size_t kSlabSize = 64 * 1024;
// The slab's header (its count) takes the first cache line.
constexpr std::size_t kHeader = 64;
// Free slabs kept for reuse (4 MB at most): reading a template of a few
// thousand resources takes a few dozen slabs, and fresh memory would cost a
// page fault per 4 KB.
constexpr std::size_t kMaxCached = 64;
// A slab's count while a thread allocates from it: its blocks plus this
// many held by the thread, which gives back the ones it did not hand out
// when it moves on (see retire). Far above the blocks a slab can hold.
constexpr std::uint64_t kHeld = std::uint64_t{1} << 40;

struct Header {
  std::atomic<std::uint64_t> refs;
};
static_assert(sizeof(Header) <= kHeader);

Header& header_of(void* slab) { return *static_cast<Header*>(slab); }

std::atomic<std::size_t> live_slabs{0};

struct Cache {
  std::mutex mutex;
  void* slabs[kMaxCached] = {};
  std::size_t size = 0;
};
Cache& cache() {
  // Never destroyed: blocks may be freed by static destructors.
  static Cache* const c = new Cache();
  return *c;
}

void* new_slab() {
  void* slab = nullptr;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.size > 0) slab = c.slabs[--c.size];
  }
  if (slab == nullptr) {
    slab = std::aligned_alloc(kSlabSize, kSlabSize);
    if (slab == nullptr) throw std::bad_alloc();
    ::new (slab) Header{};
    poison(static_cast<char*>(slab) + kHeader, kSlabSize - kHeader);
  }
  live_slabs.fetch_add(1, std::memory_order_relaxed);
  return slab;
}

void free_slab(void* slab) noexcept {
  live_slabs.fetch_sub(1, std::memory_order_relaxed);
  poison(static_cast<char*>(slab) + kHeader, kSlabSize - kHeader);
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.size < kMaxCached) {
      c.slabs[c.size++] = slab;
      return;
    }
  }
  unpoison(static_cast<char*>(slab) + kHeader, kSlabSize - kHeader);
  std::free(slab);
}

// Drops n references; the last one frees the slab.
void unref(void* slab, std::uint64_t n) noexcept {
  if (header_of(slab).refs.fetch_sub(n, std::memory_order_acq_rel) == n) free_slab(slab);
}

// The slab a thread allocates from.
struct ThreadSlab {
  char* base = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  // Blocks handed out from base.
  std::uint64_t handed = 0;
  // Set once the thread's exit has released its slab.
  bool exited = false;

  void retire() noexcept {
    if (base == nullptr) return;
    unref(base, kHeld - handed);
    base = next = end = nullptr;
    handed = 0;
  }
};
constinit thread_local ThreadSlab current;

// Releases the thread's slab when the thread ends.
struct ExitRelease {
  ~ExitRelease() {
    current.retire();
    current.exited = true;
  }
};

[[gnu::noinline]] void* refill(std::size_t n) {
  if (current.exited) {
    // Freed memory of thread-exit code: a slab of its own for this block.
    char* slab = static_cast<char*>(new_slab());
    header_of(slab).refs.store(1, std::memory_order_relaxed);
    unpoison(slab + kHeader, n);
    return slab + kHeader;
  }
  static thread_local ExitRelease exit_release;
  (void)exit_release;
  current.retire();
  char* slab = static_cast<char*>(new_slab());
  header_of(slab).refs.store(kHeld, std::memory_order_relaxed);
  current.base = slab;
  current.next = slab + kHeader + n;
  current.end = slab + kSlabSize;
  current.handed = 1;
  unpoison(slab + kHeader, n);
  return slab + kHeader;
}

}  // namespace

void* allocate_small(std::size_t n) {
  n = (n + kBlockAlign - 1) & ~(kBlockAlign - 1);
  if (static_cast<std::size_t>(current.end - current.next) >= n) {
    void* p = current.next;
    unpoison(p, n);
    current.next += n;
    ++current.handed;
    return p;
  }
  return refill(n);
}

void release_small(void* p, std::size_t n) noexcept {
  poison(p, (n + kBlockAlign - 1) & ~(kBlockAlign - 1));
  unref(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{kSlabSize} - 1)), 1);
}

Usage usage() {
  Usage u;
  u.live_slabs = live_slabs.load(std::memory_order_relaxed);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  u.cached_slabs = c.size;
  return u;
}

}  // namespace stackvet::template_model::slab
