// Client contexts used on different threads at the same time: each thread's
// frames, raises and failure values stay its own, and contexts made and torn
// down concurrently keep the runtime's count of users right.
#include <atomic>
#include <thread>
#include <vector>

#include "bexut.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 300;

// One thread's work on a context of its own; counts what went wrong.
void work(bexta_ctx *ctx, std::atomic<int> *faults) {
  bexta_rtctx *rt = ctx->rtctx;
  for (int i = 0; i < kRounds; ++i) {
    int32_t raised = run_in_frame(rt, int32_t{-1}, [&] {
      int32_t inner = run_in_frame(rt, int32_t{-2}, [&] {
        std::this_thread::yield();
        raise_error(rt, kErrAlloc);
        return int32_t{0};
      });
      return inner == -2 ? int32_t{1} : int32_t{0};
    });
    if (raised != 1) ++*faults;
    bexen_entryarr *arr = bexence_create_entryarr(rt);
    if (!arr || bexenae_add_entry(arr, "Host", -1, "h", -1, 0) != 0 ||
        !bexen_find_value(arr, "HOST", -1) || bexenfe_free_entryarr(arr) != 0)
      ++*faults;
    if (rt_em_first_word(rt->err_mgr) != 0) ++*faults;
    if (rt_em_last_report(rt->err_mgr).facility != rt->err_facility) ++*faults;
  }
}

}  // namespace

TEST(Threads, ContextsOnDifferentThreadsKeepTheirFramesApart) {
  long live = rt_mm_live_blocks();
  std::atomic<int> faults{0};
  std::vector<bexta_ctx *> ctxs;
  ASSERT_TRUE(open_contexts(kThreads, &ctxs));
  std::vector<std::thread> threads;
  for (bexta_ctx *ctx : ctxs) threads.emplace_back(work, ctx, &faults);
  for (std::thread &t : threads) t.join();
  for (bexta_ctx *ctx : ctxs) release_context(ctx);
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(rt_mm_live_blocks(), live);
}

TEST(Threads, ContextsMadeAndTornDownConcurrently) {
  long live = rt_mm_live_blocks();
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&faults] {
      for (int i = 0; i < kRounds / 10; ++i) {
        bexta_ctx *ctx = bextari_initialize();
        if (!ctx) {
          ++faults;
          continue;
        }
        bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
        if (!arr || bexenfe_free_entryarr(arr) != 0) ++faults;
        release_context(ctx);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(rt_mm_live_blocks(), live);
  EXPECT_FALSE(rt_running()) << "the last teardown stops the runtime";
}
