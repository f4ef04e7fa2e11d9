// Shared test helpers.
#include "support/bexta_test.h"

#include <functional>

#include "bexut.h"

// Brackets each test between a snapshot of live heap blocks and error-frame depth and a comparison
// with it, and repeats an operation with its first, second, third call failing until a round no
// longer reaches the armed call. The snapshot is taken once the context exists, so the context's
// own blocks belong to the baseline; the comparison must therefore come before release_context().
void CtxTest::SetUp() {
  ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  rt = ctx->rtctx;
  baseline = rt_mm_live_blocks();
  baseline_depth = frame_depth();
}

void CtxTest::TearDown() {
  // rt is still null when SetUp stopped at its assertion; then there is nothing to compare or
  // release.
  if (!rt) return;
  EXPECT_EQ(rt_mm_live_blocks(), baseline) << "heap blocks leaked by the test";
  EXPECT_EQ(frame_depth(), baseline_depth) << "error frames left pushed by the test";
  release_context(ctx);
}

long CtxTest::live_blocks() const { return rt_mm_live_blocks() - baseline; }

uint32_t CtxTest::frame_depth() const { return rt_em_first_word(rt->err_mgr); }

void sweep_alloc_failures(const failure_sweep &sweep, rt_mm_op op) {
  constexpr long kMaxRounds = 100000;
  for (long n = 1; n < kMaxRounds; ++n) {
    long before = rt_mm_live_blocks();
    sweep.setup();
    rt_mm_fail_nth(op, n);
    sweep.attempt();
    // Must be read before the next line changes the arming: 0 left to go means the nth call came.
    bool failed = rt_mm_fail_remaining(op) == 0;
    rt_mm_fail_nth(op, 0);
    sweep.check(failed);
    sweep.cleanup();
    if (op == kMmAlloc || op == kMmRealloc) {
      EXPECT_EQ(rt_mm_live_blocks(), before) << "leak with call " << n << " failing";
    }
    if (!failed || ::testing::Test::HasFatalFailure()) return;
  }
  ADD_FAILURE() << "the sweep never ran out of calls";
}

void sweep_text_result(bexta_rtctx *rt, const std::function<char *()> &produce,
                       const char *expected, rt_mm_op op) {
  char *text = nullptr;
  sweep_alloc_failures(
      {[] {}, [&] { text = run_in_frame(rt, static_cast<char *>(nullptr), produce); },
       [&](bool failed) {
         if (failed) {
           EXPECT_EQ(text, nullptr);
         } else {
           EXPECT_STREQ(text, expected);
         }
       },
       [&] {
         if (text) heap_free(rt, text);
         text = nullptr;
       }},
      op);
}
