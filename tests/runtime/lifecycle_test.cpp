// Client contexts and the runtime behind them: several at once, torn down in
// any order, made again after a teardown, and start-up failing at each step.
#include <algorithm>
#include <array>
#include <vector>

#include "bexut.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

// Opens and tears down client contexts and checks after each step whether the shared runtime is
// still running. The runtime has to start with the first context and stop with the last, whatever
// the order, and a start-up that fails has to leave it as it was. exercise() serves as the proof
// that a surviving context still works, and comparing live block counts shows that nothing was
// left behind. The tests share this one runtime, so each has to tear down whatever it opened, or
// the next will find the runtime running.
bool runtime_running() { return rt_running(); }

void teardown(bexta_ctx *ctx) { EXPECT_EQ(release_context(ctx), 0); }

// Uses the heap, the frame and the error manager of rt the way every export
// does, including a caught allocation failure.
void exercise(bexta_rtctx *rt) {
  // Other contexts may hold blocks at this point, so the count is compared with its value on entry
  // and not with zero.
  long live = rt_mm_live_blocks();
  bexen_entryarr *arr = bexence_create_entryarr(rt);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(bexenae_add_entry(arr, "Host", -1, "example.org", -1, 0), 0);
  rt_mm_fail_nth(kMmAlloc, 1);
  EXPECT_EQ(bexenae_add_entry(arr, "Accept", -1, "*/*", -1, 0), -1);
  // Ends the countdown, so that the calls below cannot be hit by it.
  rt_mm_fail_nth(kMmAlloc, 0);
  // The entry was added as "Host", so this also shows that the lookup ignores case. The refused
  // "Accept" must not be found at all.
  EXPECT_STREQ(bexen_find_value(arr, "host", -1), "example.org");
  EXPECT_EQ(bexen_find_value(arr, "Accept", -1), nullptr);
  EXPECT_EQ(bexenfe_free_entryarr(arr), 0);
  EXPECT_EQ(rt_em_first_word(rt->err_mgr), 0u);
  EXPECT_EQ(rt_mm_live_blocks(), live);
}

}  // namespace

TEST(ClientContext, StartsZeroedWithARuntimeContextOfItsOwn) {
  ASSERT_FALSE(runtime_running()) << "a context of an earlier test is still alive";
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(runtime_running());
  bexta_rtctx *rt = ctx->rtctx;
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(ctx->reserved1, 0u);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  EXPECT_EQ(ctx->no_proxy, nullptr);
  EXPECT_EQ(ctx->proxy_port, 0);
  EXPECT_EQ(ctx->owned_extra, nullptr);
  EXPECT_EQ(ctx->dispatch, nullptr);
  EXPECT_EQ(ctx->fetch_more, nullptr);
  EXPECT_EQ(ctx->cookie_domains, nullptr);
  EXPECT_EQ(ctx->reserved2, 0u);
  EXPECT_NE(rt->heap, nullptr);
  EXPECT_NE(rt->formatter, nullptr);
  EXPECT_NE(rt->err_mgr, nullptr);
  EXPECT_NE(rt->err_facility, 0);
  // The two facilities must differ, because a report's facility is what tells a raise of the
  // library from a bookkeeping error of the manager itself.
  EXPECT_NE(rt->err_facility, rt_em_own_facility(rt->err_mgr));
  teardown(ctx);
  EXPECT_FALSE(runtime_running());
}

TEST(ClientContext, SecondContextSharesTheRunningRuntime) {
  bexta_ctx *a = bextari_initialize();
  ASSERT_NE(a, nullptr);
  bexta_ctx *b = bextari_initialize();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->rtctx, b->rtctx);
  EXPECT_EQ(a->rtctx->heap, b->rtctx->heap);
  teardown(a);
  teardown(b);
}

TEST(ClientContext, ContextsTornDownInAnyOrder) {
  // Has to start sorted: next_permutation returns false once it wraps round to ascending order, so
  // starting from 0, 1, 2 the loop sees all six orders.
  std::array<int, 3> order = {0, 1, 2};
  long live = rt_mm_live_blocks();
  do {
    SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2]);
    std::vector<bexta_ctx *> ctxs;
    ASSERT_TRUE(open_contexts(3, &ctxs));
    std::vector<bool> alive(3, true);
    for (int gone : order) {
      teardown(ctxs[gone]);
      alive[gone] = false;
      bool any = std::find(alive.begin(), alive.end(), true) != alive.end();
      EXPECT_EQ(runtime_running(), any) << "the runtime must stop with its last user only";
      // Every context still alive is used after each teardown. With the order 2, 0, 1, contexts 0
      // and 1 are exercised after the first teardown, context 1 after the second, and none after
      // the third, when the runtime must have stopped.
      for (int i = 0; i < 3; ++i)
        if (alive[i]) exercise(ctxs[i]->rtctx);
    }
    EXPECT_EQ(rt_mm_live_blocks(), live);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(ClientContext, MadeAgainAfterTeardown) {
  for (int round = 0; round < 3; ++round) {
    bexta_ctx *ctx = bextari_initialize();
    ASSERT_NE(ctx, nullptr) << "round " << round;
    exercise(ctx->rtctx);
    teardown(ctx);
    EXPECT_FALSE(runtime_running());
  }
}

// With another context alive the runtime keeps running; alone, a failed
// start-up leaves it stopped. Either way nothing leaks.
class InitializeFailure : public ::testing::TestWithParam<bool> {};

TEST_P(InitializeFailure, ReturnsNullAtEveryAllocation) {
  bool other_alive = GetParam();
  // Opened before the sweep, so its own allocations are not made to fail and it holds the runtime
  // open throughout.
  bexta_ctx *other = other_alive ? bextari_initialize() : nullptr;
  bexta_ctx *ctx = nullptr;
  int failures = 0;
  sweep_alloc_failures({[] {}, [&] { ctx = bextari_initialize(); },
                        [&](bool failed) {
                          if (failed) {
                            ++failures;
                            EXPECT_EQ(ctx, nullptr);
                            EXPECT_EQ(runtime_running(), other_alive);
                          } else {
                            // A failed ASSERT returns from this lambda only; the sweep and the
                            // rest of the test still go on.
                            ASSERT_NE(ctx, nullptr);
                            EXPECT_NE(ctx->rtctx, nullptr);
                          }
                        },
                        [&] {
                          if (ctx) teardown(ctx);
                          ctx = nullptr;
                        }});
  EXPECT_EQ(failures, 2) << "the runtime context and the client context";
  if (other) {
    exercise(other->rtctx);
    teardown(other);
  }
  EXPECT_FALSE(runtime_running());
}

INSTANTIATE_TEST_SUITE_P(Alone, InitializeFailure, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(BesideAnother, InitializeFailure, ::testing::Values(true));

TEST(ClientContext, CleanupWithoutAContextTouchesNothing) {
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(bextarc_cleanup(nullptr), 0);
  bexta_rtctx *none = nullptr;
  EXPECT_EQ(bextarc_cleanup(&none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(runtime_running());
  exercise(ctx->rtctx);
  teardown(ctx);
}

TEST(ClientContext, CleanupLeavesTheCallersWord) {
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  bexta_rtctx *rt = ctx->rtctx;
  bexta_rtctx *word = rt;
  // The context goes first because releasing it needs rt, which bextarc_cleanup gives up on the
  // next line.
  bextaclf_cleanf(rt, ctx);
  EXPECT_EQ(bextarc_cleanup(&word), 0);
  // By now rt has been cleaned up, so the two pointers are compared but not followed.
  EXPECT_EQ(word, rt);
}

// A test that releases the context itself must set ctx to null afterwards. TearDown then cleans up
// the runtime context alone; with ctx left set, the base class would be handed a context that is
// already gone.
class ContextRelease : public CtxTest {
 protected:
  void TearDown() override {
    // The tests release the context themselves.
    if (ctx)
      CtxTest::TearDown();
    else if (rt)
      bextarc_cleanup(&rt);
  }
};

TEST_F(ContextRelease, ReleasesEachOwnedBlockAndTheContext) {
  long before = rt_mm_live_blocks();
  ctx->proxy_host = static_cast<char *>(heap_alloc(rt, 16));
  ctx->no_proxy = static_cast<char *>(heap_alloc(rt, 16));
  ctx->owned_extra = heap_alloc(rt, 8);
  bextaclf_cleanf(rt, ctx);
  ctx = nullptr;
  // The count was taken with the context alive and before the three blocks were added. It rose to
  // before + 3, and releasing three blocks and the context brings it to before - 1.
  EXPECT_EQ(rt_mm_live_blocks(), before - 1);
}

TEST_F(ContextRelease, WithNothingSetReleasesOnlyTheContext) {
  long before = rt_mm_live_blocks();
  bextaclf_cleanf(rt, ctx);
  ctx = nullptr;
  EXPECT_EQ(rt_mm_live_blocks(), before - 1);
}

TEST_F(ContextRelease, MissingArgumentDoesNothing) {
  long before = rt_mm_live_blocks();
  bextaclf_cleanf(nullptr, ctx);
  bextaclf_cleanf(rt, nullptr);
  EXPECT_EQ(rt_mm_live_blocks(), before);
  // Reading through ctx shows that the call without a runtime context left it in place.
  EXPECT_EQ(ctx->rtctx, rt);
}
