// The export frame: failure values, nesting, the frame stack after every
// exit, the bookkeeping check, and raises with no frame pushed.
#include <cstring>
#include <new>
#include <stdexcept>

#include "bexut.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

// Gives the frame tests the runtime of CtxTest and a look at the error manager's latest report.
// The tests compare frame_depth() with baseline_depth to see that run_in_frame leaves the frame
// stack as it found it.
class Frame : public CtxTest {
 protected:
  // Returned by value, so a caller that needs an earlier state has to save it before the next
  // raise.
  rt_em_last last() const { return rt_em_last_report(rt->err_mgr); }
};

}  // namespace

TEST_F(Frame, BodyResultAndFramePushedWhileItRuns) {
  uint32_t inside = 0;
  // Starts out true, so the check below proves that a body without a raise sets the flag to false.
  bool raised = true;
  int32_t result = run_in_frame(
      rt, int32_t{-1},
      [&] {
        inside = frame_depth();
        return int32_t{42};
      },
      &raised);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(inside, baseline_depth + 1);
  EXPECT_EQ(frame_depth(), baseline_depth);
  EXPECT_FALSE(raised);
}

// The frame gives its failure value whatever the body returns after the
// raise, and the body goes on after it (the raise returns).
TEST_F(Frame, RaiseEndsTheBodyWithTheFailureValue) {
  bool went_on = false;
  bool raised = false;
  // raise_error comes back to its caller here, so went_on shows that the code after a raise still
  // runs.
  auto raise_then_go_on = [&] {
    raise_error(rt, kErrAlloc);
    went_on = true;
  };
  // The body returns 0, 1 and &dummy in the three calls, and none of them comes through: the
  // failure value wins, in the type of the body's result.
  EXPECT_EQ(run_in_frame(
                rt, int32_t{-1},
                [&] {
                  raise_then_go_on();
                  return int32_t{0};
                },
                &raised),
            -1);
  EXPECT_TRUE(raised);
  EXPECT_EQ(run_in_frame(rt, uint16_t{0},
                         [&] {
                           raise_then_go_on();
                           return uint16_t{1};
                         }),
            0);
  int dummy = 0;
  EXPECT_EQ(run_in_frame(rt, static_cast<int *>(nullptr),
                         [&] {
                           raise_then_go_on();
                           return &dummy;
                         }),
            nullptr);
  EXPECT_TRUE(went_on);
  EXPECT_EQ(frame_depth(), baseline_depth);
  // The raise reached this frame's error record, in the library's facility.
  EXPECT_EQ(last().facility, rt->err_facility);
  EXPECT_EQ(last().code, kErrAlloc);
}

// The failed reallocation raises inside heap_realloc, and the body then answers -2 for the null it
// got. The result is still -1, which shows that the raise decides and not the body's own error
// path.
TEST_F(Frame, RaiseDeepBelowTheBodyReachesTheFrame) {
  int32_t result = run_in_frame(rt, int32_t{-1}, [&] {
    // Only the next reallocation is made to fail, so the heap_alloc on the following line still
    // gets its block.
    rt_mm_fail_nth(kMmRealloc, 1);
    heap_owned<char> block(rt, static_cast<char *>(heap_alloc(rt, 8)));
    if (!heap_realloc(rt, block.get(), 64)) return int32_t{-2};
    return int32_t{0};
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(last().code, kErrRealloc);
}

// A C++ exception thrown by the body ends at the frame like a raise: the caller sees the failure
// value and the frame is popped.
TEST_F(Frame, NoForeignExceptionEscapes) {
  EXPECT_EQ(run_in_frame(rt, int32_t{-1}, []() -> int32_t { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(run_in_frame(rt, int32_t{-1}, []() -> int32_t { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(frame_depth(), baseline_depth);
}

// The refused allocation makes bexence_create_entryarr return null, but the outer frame counts no
// failure of its own. Had the raise reached it, the result would be -1 and not 7.
TEST_F(Frame, InnerFailureEndsTheInnerFrameOnly) {
  bexen_entryarr *src = bexence_create_entryarr(rt);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(bexenae_add_entry(src, "Host", -1, "a", -1, 0), 0);
  // Starts as a valid pointer, so the null checked at the end can only come from the failed create
  // call.
  bexen_entryarr *copy = src;
  int32_t result = run_in_frame(rt, int32_t{-1}, [&] {
    uint32_t outer = frame_depth();
    rt_mm_fail_nth(kMmAlloc, 1);
    copy = bexence_create_entryarr(rt);
    EXPECT_EQ(frame_depth(), outer);
    // The outer body goes on and can still raise into its own frame.
    run_in_frame(rt, 0, [&] {
      raise_error(rt, kErrRelease);
      return 1;
    });
    EXPECT_EQ(frame_depth(), outer);
    return int32_t{7};
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(frame_depth(), baseline_depth);
  EXPECT_EQ(bexenfe_free_entryarr(src), 0);
}

// The stray frame lies above the export's own when the raise comes, so the frame stack does not
// match what run_in_frame pushed. The last report is then the bookkeeping error, in the error
// manager's own facility, and not kErrAlloc.
TEST_F(Frame, StrayFrameIsReportedAsBookkeepingError) {
  // Declared outside the body because the frame stack refers to it until run_in_frame has popped
  // it.
  rt_frame stray{};
  long reports = last().count;
  int32_t result = run_in_frame(rt, int32_t{-1}, [&] {
    rt_em_push(rt->err_mgr, &stray);
    raise_error(rt, kErrAlloc);
    return int32_t{0};
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(last().facility, rt_em_own_facility(rt->err_mgr));
  EXPECT_NE(last().facility, rt->err_facility);
  EXPECT_EQ(last().code, kErrFrameBookkeeping);
  EXPECT_GT(last().count, reports);
  EXPECT_EQ(frame_depth(), baseline_depth) << "the stray frame went with the export's own";
}

// Without a raise the body's 1 is passed on, although a frame too many was left behind; the exit
// still brings the stack back to its old depth.
TEST_F(Frame, StrayFrameLeftOnSuccessIsPoppedToo) {
  rt_frame stray{};
  EXPECT_EQ(run_in_frame(rt, 0,
                         [&] {
                           rt_em_push(rt->err_mgr, &stray);
                           return 1;
                         }),
            1);
  EXPECT_EQ(frame_depth(), baseline_depth);
}

TEST_F(Frame, RaiseWithNoFramePushedReturns) {
  // Everything below relies on an empty frame stack, since a frame pushed by the fixture would
  // hide the case.
  ASSERT_EQ(frame_depth(), 0u);
  raise_error(rt, kErrRelease);
  EXPECT_EQ(last().facility, rt->err_facility);
  EXPECT_EQ(last().code, kErrRelease);

  // With no frame to end, a refused allocation shows in two ways: the null result and the recorded
  // code.
  rt_mm_fail_nth(kMmAlloc, 1);
  EXPECT_EQ(heap_alloc(rt, 32), nullptr);
  EXPECT_EQ(last().code, kErrAlloc);

  char *block = static_cast<char *>(heap_alloc(rt, 4));
  ASSERT_NE(block, nullptr);
  // Four bytes take in the closing NUL, so the comparison after the failed reallocation reads a
  // complete text.
  std::memcpy(block, "abc", 4);
  rt_mm_fail_nth(kMmRealloc, 1);
  EXPECT_EQ(heap_realloc(rt, block, 4096), nullptr);
  EXPECT_EQ(last().code, kErrRealloc);
  EXPECT_STREQ(block, "abc") << "a failed reallocation keeps the old block";

  // Refuses one release only, so the first heap_free reports kErrRelease and the second can give
  // the block back.
  rt_mm_fail_nth(kMmRelease, 1);
  heap_free(rt, block);
  EXPECT_EQ(last().code, kErrRelease);
  heap_free(rt, block);  // the refused release left the block in place
}
