// The memory manager behind every heap block: allocation, amortised growth,
// and the test-only switch that fails the nth call of an operation.
#include <cstring>
#include <vector>

#include "bexut.h"
#include "support/bexta_test.h"

namespace {

// Checks the heap at two levels: heap_alloc and its companions, which take the runtime context,
// and the rt_mm functions below them, which take the heap and answer with null or a nonzero
// result. The tests follow blocks by content, by address, by the number alive and by age. The
// countdown set by rt_mm_fail_nth belongs to a single operation and is used up by calls of that
// operation, so set-up allocations have to come before it is armed.
class MemoryManager : public CtxTest {};

constexpr size_t kGrowthStep = 6144;
constexpr int kGrowths = 1000;

}  // namespace

TEST_F(MemoryManager, ReallocKeepsContentsAndCountsBlocks) {
  auto *block = static_cast<char *>(heap_alloc(rt, 10));
  std::memcpy(block, "0123456789", 10);
  EXPECT_EQ(live_blocks(), 1);
  block = static_cast<char *>(heap_realloc(rt, block, 100000));
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  EXPECT_EQ(live_blocks(), 1);
  heap_free(rt, block);
  EXPECT_EQ(live_blocks(), 0);
}

TEST_F(MemoryManager, GrowthBySmallStepsMovesTheBlockLogarithmicallyOften) {
  size_t size = kGrowthStep;
  auto *block = static_cast<unsigned char *>(heap_alloc(rt, size));
  std::memset(block, 0, size);
  int moves = 0;
  for (int i = 1; i <= kGrowths; ++i) {
    auto *grown = static_cast<unsigned char *>(heap_realloc(rt, block, size + kGrowthStep));
    if (grown != block) ++moves;
    block = grown;
    // Stamps only the bytes this step added. At step i the old size is i * kGrowthStep, so the
    // first new byte lies at that offset, where the loop below looks for the stamp; step 256
    // stamps 0.
    std::memset(block + size, i & 0xFF, kGrowthStep);
    size += kGrowthStep;
  }
  // Growing by half again each time the capacity runs out needs about 17
  // moves for 1000 steps; copying on every step would need 1000.
  EXPECT_LE(moves, 40);
  for (int i = 1; i <= kGrowths; ++i)
    ASSERT_EQ(block[i * kGrowthStep], i & 0xFF) << "step " << i << " lost in a move";
  heap_free(rt, block);
}

TEST_F(MemoryManager, FailsTheNthCallOfEachOperation) {
  struct op_case {
    rt_mm_op op;
    const char *name;
  };
  for (op_case c : {op_case{kMmAlloc, "alloc"}, op_case{kMmRealloc, "realloc"},
                    op_case{kMmRelease, "release"}}) {
    SCOPED_TRACE(c.name);
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(rt_mm_alloc(rt->heap, 8));
    // Armed after the four blocks exist, so they do not use it up. Calls one and two pass, the
    // third fails, and the fourth passes again because the countdown has run out.
    rt_mm_fail_nth(c.op, 3);
    EXPECT_EQ(rt_mm_fail_remaining(c.op), 3);
    std::vector<bool> ok;
    for (void *&b : blocks) {
      switch (c.op) {
        case kMmAlloc: {
          void *extra = rt_mm_alloc(rt->heap, 8);
          ok.push_back(extra != nullptr);
          if (extra) rt_mm_release(rt->heap, extra);
          break;
        }
        case kMmRealloc: {
          void *grown = rt_mm_realloc(rt->heap, b, 64);
          ok.push_back(grown != nullptr);
          if (grown) b = grown;
          break;
        }
        case kMmRelease:
          ok.push_back(rt_mm_release(rt->heap, b) == 0);
          // The refused block keeps its pointer, so the loop at the end releases it; the others
          // are nulled and skipped there.
          if (ok.back()) b = nullptr;
          break;
      }
    }
    EXPECT_EQ(ok, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(rt_mm_fail_remaining(c.op), 0);
    for (void *b : blocks) {
      if (b) {
        EXPECT_EQ(rt_mm_release(rt->heap, b), 0);
      }
    }
  }
}

TEST_F(MemoryManager, RefusesHugeBlocksAndForeignPointers) {
  EXPECT_EQ(rt_mm_alloc(rt->heap, size_t(1) << 31), nullptr);
  void *block = rt_mm_alloc(rt->heap, 8);
  EXPECT_EQ(rt_mm_realloc(rt->heap, block, size_t(1) << 31), nullptr);
  EXPECT_EQ(rt_mm_release(rt->heap, nullptr), -1);
  // The pointer lies in the middle of the array, so the bytes on both sides of it are still the
  // array's own.
  alignas(16) char foreign[256] = {};
  EXPECT_EQ(rt_mm_release(rt->heap, foreign + 128), -1);
  EXPECT_EQ(rt_mm_release(rt->heap, block), 0);
}

TEST_F(MemoryManager, ReclaimTakesBackOnlyNewerBlocks) {
  void *older = heap_alloc(rt, 8);
  unsigned long mark = rt_mm_serial();
  // Moved blocks keep their age.
  older = heap_realloc(rt, older, 1 << 20);
  void *newer = heap_alloc(rt, 8);
  heap_realloc(rt, newer, 1 << 20);
  heap_alloc(rt, 8);
  // The two are the moved newer block and the unnamed one. The older block was moved after the
  // mark as well, yet it survives because age counts from the first allocation.
  EXPECT_EQ(rt_mm_reclaim_since(mark), 2);
  EXPECT_EQ(live_blocks(), 1);
  heap_free(rt, older);
}
