#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "template-model/src/reader/ir.h"
#include "template-model/src/reader/slab_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define SLAB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SLAB_TEST_ASAN 1
#endif
#endif
#ifdef SLAB_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace stackvet::template_model {
namespace {

using Ints = std::vector<std::uint64_t, slab::Allocator<std::uint64_t>>;

// Runs f on a thread of its own and waits for it: the thread's slab is
// released when it ends, so only the blocks f hands back keep slabs alive.
template <typename F>
void on_own_thread(F&& f) {
  std::thread t(std::forward<F>(f));
  t.join();
}

Ints numbers(std::size_t n, std::uint64_t first) {
  Ints v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(SlabAllocator, SlabLivesUntilItsLastBlockIsFreed) {
  const std::size_t before = slab::usage().live_slabs;
  std::optional<Ints> a, b;
  on_own_thread([&] {
    a = numbers(8, 0);
    b = numbers(8, 100);
  });
  // Both blocks share the ended thread's slab.
  EXPECT_EQ(slab::usage().live_slabs, before + 1);
  a.reset();
  EXPECT_EQ(slab::usage().live_slabs, before + 1);
  EXPECT_EQ((*b)[7], 107u);
  b.reset();
  EXPECT_EQ(slab::usage().live_slabs, before);
}

TEST(SlabAllocator, BlocksFreedOnOtherThreads) {
  const std::size_t before = slab::usage().live_slabs;
  std::vector<Ints> made;
  on_own_thread([&] {
    for (std::uint64_t i = 0; i < 2000; ++i) made.push_back(numbers(16, i));  // several slabs
  });
  EXPECT_GT(slab::usage().live_slabs, before + 1);
  std::vector<std::thread> freeing;
  for (std::size_t part = 0; part < 4; ++part) {
    freeing.emplace_back([&made, part] {
      for (std::size_t i = part; i < made.size(); i += 4) {
        EXPECT_EQ(made[i][15], i + 15);
        Ints().swap(made[i]);
      }
    });
  }
  for (std::thread& t : freeing) t.join();
  EXPECT_EQ(slab::usage().live_slabs, before);
}

TEST(SlabAllocator, LargeBlocksComeFromTheHeap) {
  const std::size_t before = slab::usage().live_slabs;
  std::optional<Ints> large;
  on_own_thread([&] { large = numbers(slab::kLargeBlock / sizeof(std::uint64_t) + 1, 5); });
  EXPECT_EQ(slab::usage().live_slabs, before);
  EXPECT_EQ(large->back(), 5 + slab::kLargeBlock / sizeof(std::uint64_t));
}

TEST(SlabAllocator, BlocksAreAlignedAndDistinct) {
  std::vector<void*> blocks;
  for (std::size_t n : {1u, 7u, 16u, 17u, 100u, 1024u}) {
    void* p = slab::allocate(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % slab::kBlockAlign, 0u) << n;
    std::memset(p, 0xAB, n);
    blocks.push_back(p);
  }
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_NE(blocks[i - 1], blocks[i]);
  const std::size_t sizes[] = {1, 7, 16, 17, 100, 1024};
  for (std::size_t i = 0; i < blocks.size(); ++i) slab::release(blocks[i], sizes[i]);
}

// Node values built on one thread are copied, moved and destroyed on
// others; every slab goes once the last value does.
#ifdef SLAB_TEST_ASAN
// Sanitizer builds see slab blocks as they see heap blocks: only live blocks
// are addressable.
TEST(SlabAllocator, OnlyLiveBlocksAreAddressableUnderAsan) {
  void* a = slab::allocate(40);
  void* b = slab::allocate(40);
  EXPECT_FALSE(__asan_address_is_poisoned(a));
  EXPECT_FALSE(__asan_address_is_poisoned(static_cast<char*>(a) + 39));
  // The rest of the slab past the last block handed out.
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(b) + 48));
  slab::release(a, 40);
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  EXPECT_FALSE(__asan_address_is_poisoned(b));
  slab::release(b, 40);
  EXPECT_TRUE(__asan_address_is_poisoned(b));
}
#endif

TEST(SlabAllocator, IrValuesCopiedAndMovedAcrossThreads) {
  const std::size_t before = slab::usage().live_slabs;
  std::optional<ir::IrArena> arena;
  on_own_thread([&] {
    arena.emplace();
    ir::NodeRef one = arena->push(ir::IrValue::integer(1), "A/0");
    ir::NodeRef list = arena->push(ir::IrValue::array({one, one}), "A");
    ir::NodeRef call = arena->push(ir::IrValue::intrinsic(ir::Intrinsic::GetAtt{"Bucket", "Arn"}), "B");
    arena->push(ir::IrValue::object({{"A", list}, {"B", call}}), "");
  });
  std::optional<ir::IrArena> copy;
  on_own_thread([&] {
    copy.emplace(*arena);
    arena.reset();
  });
  ir::IrArena moved;
  on_own_thread([&] { moved = std::move(*copy); });
  copy.reset();
  const ir::NodeList& items = *moved.value(1).if_array();
  EXPECT_EQ(std::vector<ir::NodeRef>(items.begin(), items.end()), (std::vector<ir::NodeRef>{0, 0}));
  EXPECT_EQ(moved.value(2).if_intrinsic()->as<ir::Intrinsic::GetAtt>()->attribute, "Arn");
  EXPECT_EQ(moved.value(3).member("B")->node, 2u);
  moved = ir::IrArena();
  EXPECT_EQ(slab::usage().live_slabs, before);
}

}  // namespace
}  // namespace stackvet::template_model
