#include "bindings/src/hostlink/large_blocks.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__) && defined(__GLIBC__) && !defined(STACKVET_SANITIZER_ALLOCATOR)
#include <sys/mman.h>
#define STACKVET_MARK_LARGE_BLOCKS 1
#endif

namespace stackvet::bindings::hostlink {

void mark_large_block(void* p, std::size_t n) noexcept {
#if defined(STACKVET_MARK_LARGE_BLOCKS) && defined(MADV_HUGEPAGE)
  if (p == nullptr || n < kLargeBlockBytes) return;
  // The allocator keeps a block's size word just before it; bit 1 marks a
  // block it mapped on its own.
  constexpr std::size_t kMappedBit = 2;
  std::size_t size_word = 0;
  const std::uintptr_t word_at = reinterpret_cast<std::uintptr_t>(p) - sizeof size_word;
  std::memcpy(&size_word, reinterpret_cast<const void*>(word_at), sizeof size_word);
  if ((size_word & kMappedBit) == 0) return;
  constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kSpan - 1) & ~(kSpan - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kSpan - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace stackvet::bindings::hostlink
