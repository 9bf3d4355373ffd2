// The library's allocation functions: the allocator's, with a large block
// the allocator maps on its own marked for huge pages (mark_large_block).
// Under a sanitizer the library keeps the standard functions.
#include <cstdlib>
#include <new>

#include "bindings/src/hostlink/large_blocks.h"

#if defined(__linux__) && defined(__GLIBC__) && !defined(STACKVET_SANITIZER_ALLOCATOR)

namespace {

void* allocate(std::size_t n) {
  for (;;) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
      stackvet::bindings::hostlink::mark_large_block(p, n);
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
