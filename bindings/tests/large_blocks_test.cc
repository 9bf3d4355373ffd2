// Large blocks marked for huge pages: which blocks are, seen in the flags the
// kernel lists for their mappings.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bindings/src/hostlink/buffer.h"
#include "bindings/src/hostlink/large_blocks.h"
#include "bindings/src/hostlink/wire_writer.h"

namespace stackvet::bindings::hostlink {
namespace {

constexpr std::size_t kMebi = std::size_t{1} << 20;

// Whether the mapping holding `address` is marked for huge pages ("hg").
bool marked_huge(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.find(" hg") != std::string::npos;
  }
  return false;
}

bool system_has_huge_pages() { return access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0; }

// A block laid out as the allocator lays out one it maps on its own or one
// inside its heap: a size word before it, bit 1 set for the former.
struct FakeBlock {
  explicit FakeBlock(bool mapped_alone) {
    region = mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return;
    const std::size_t size_word = kRegion | (mapped_alone ? 2 : 0);
    std::memcpy(static_cast<char*>(region) + 8, &size_word, sizeof size_word);
    block = static_cast<char*>(region) + 16;
  }
  ~FakeBlock() {
    if (region != MAP_FAILED) munmap(region, kRegion);
  }
  static constexpr std::size_t kRegion = 16 * kMebi;
  void* region = MAP_FAILED;
  char* block = nullptr;
};

TEST(LargeBlocks, OnlyLargeBlocksTheAllocatorMappedAloneAreMarked) {
#ifdef STACKVET_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator lays blocks out its own way";
#endif
  if (!system_has_huge_pages()) GTEST_SKIP() << "no huge pages on this system";
  struct Case {
    const char* name;
    bool mapped_alone;
    std::size_t size;
    bool marked;
  };
  const Case cases[] = {
      {"mapped alone, large", true, 12 * kMebi, true},
      {"inside the heap, large", false, 12 * kMebi, false},
      {"mapped alone, under the large size", true, kLargeBlockBytes - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBlock fake(c.mapped_alone);
    ASSERT_NE(fake.block, nullptr);
    mark_large_block(fake.block, c.size);
    // The first whole 2 MiB span of the block.
    const auto span = (reinterpret_cast<std::uintptr_t>(fake.block) + 2 * kMebi - 1) & ~(2 * kMebi - 1);
    EXPECT_EQ(marked_huge(reinterpret_cast<void*>(span)), c.marked);
  }
}

TEST(LargeBlocks, ReportBuffersAndHostBuffersAreMarked) {
#ifdef STACKVET_SANITIZER_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator lays blocks out its own way";
#endif
  if (!system_has_huge_pages()) GTEST_SKIP() << "no huge pages on this system";
  // Past the largest block the allocator ever takes from its heap (32 MiB).
  const std::size_t size = 40 * kMebi;
  const auto middle = [&](const void* data) { return static_cast<const char*>(data) + size / 2; };

  WireWriter w;
  w.text(std::string(size, 'x'));
  ByteBuffer written = w.release();
  EXPECT_TRUE(marked_huge(middle(written.data)));
  buffer_free(written);

  ByteBuffer allocated = buffer_alloc(size);
  EXPECT_TRUE(marked_huge(middle(allocated.data)));
  ByteBuffer grown = buffer_reserve(buffer_alloc(64), size);
  EXPECT_TRUE(marked_huge(middle(grown.data)));
  buffer_free(allocated);
  buffer_free(grown);
}

}  // namespace
}  // namespace stackvet::bindings::hostlink
