// Shared test helpers: a client-context fixture that checks the heap comes
// back to where it started, and the allocation-failure sweeps. The helpers
// of the public interface (host_api.h) come along.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "bexta.h"
#include "runtime/runtime.h"
#include "support/host_api.h"

// A client context for the test; TearDown fails the test on a leaked block
// and on an error frame left pushed.
class CtxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Blocks of the heap handed out since SetUp.
  long live_blocks() const;
  // Error frames pushed on the context's error manager right now.
  uint32_t frame_depth() const;

  bexta_ctx *ctx = nullptr;
  bexta_rtctx *rt = nullptr;
  long baseline = 0;
  uint32_t baseline_depth = 0;
};

// Runs attempt() with the 1st, 2nd, 3rd, ... allocation failing (or
// reallocation / release for the other ops), until an attempt goes through
// without reaching the armed call. Before each attempt setup() runs with no
// failure armed; after it check(failed) runs, where failed tells whether the
// armed failure fired. Leaks are checked after each round: live blocks must
// return to what they were after setup() once cleanup() has run.
struct failure_sweep {
  std::function<void()> setup = [] {};
  std::function<void()> attempt;
  std::function<void(bool failed)> check = [](bool) {};
  std::function<void()> cleanup = [] {};
};
void sweep_alloc_failures(const failure_sweep &sweep, rt_mm_op op = kMmAlloc);

// Sweeps the allocations (with kMmRealloc the growths) of produce(), run
// inside an error frame of rt as an export runs it: while the armed failure
// fires the frame must give null, and the round that goes through must give
// expected. Every text given back is released.
void sweep_text_result(bexta_rtctx *rt, const std::function<char *()> &produce,
                       const char *expected, rt_mm_op op = kMmAlloc);
