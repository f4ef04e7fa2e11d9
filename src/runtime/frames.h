// The three frames an export's body runs in: run_in_frame (an error frame
// that turns a raise into the export's failure value), run_recorded (the
// same for the exports that record a reason) and run_unframed (for the
// exports that run without a frame of their own).
#pragma once

#include <cstdint>

#include "runtime/last_error.h"
#include "runtime/runtime.h"

constexpr int32_t kErrFrameBookkeeping = 666;

// The error path of a frame that a raise reached: reports its record, checks
// the bookkeeping and pops it.
inline void end_raised_frame(bexta_rtctx *rt, rt_frame *frame) {
  rt_error_manager *em = rt->err_mgr;
  rt_em_report(em, frame->record.facility, frame->record.code);
  if (frame->first_word != rt_em_first_word(em)) {
    rt_em_pop(em, frame);
    rt_em_report(em, rt_em_own_facility(em), kErrFrameBookkeeping);
  }
  rt_em_pop(em, frame);
}

// Runs body() inside an error frame of rt: when a raise reached the frame,
// the frame returns failure whatever the body gave, and *raised (when given)
// says so. No exception leaves this function.
template <typename T, typename Body>
T run_in_frame(bexta_rtctx *rt, T failure, Body &&body, bool *raised = nullptr) {
  rt_frame frame{};
  rt_em_push(rt->err_mgr, &frame);
  if (raised) *raised = false;
  try {
    T result = body();
    if (!rt_em_raised_since(rt->err_mgr, &frame)) {
      rt_em_pop(rt->err_mgr, &frame);
      return result;
    }
  } catch (...) {
  }
  if (raised) *raised = true;
  end_raised_frame(rt, &frame);
  return failure;
}

// For the exports that run without a frame of their own: a raise in body()
// is reported and returns, even when a frame of another export is pushed
// further up this thread's stack (a host routine calling back in), which it
// must not end. False when an exception (a standard container's) left body().
template <typename Body>
bool run_unframed(bexta_rtctx *rt, Body &&body) {
  rt_frame *hidden = rt_em_hide(rt->err_mgr);
  bool finished = true;
  try {
    body();
  } catch (...) {
    finished = false;
  }
  rt_em_unhide(rt->err_mgr, hidden);
  return finished;
}

// The frame of a context export that reports its reason: clears the reason,
// runs body() in ctx's error frame, and makes BEXTA_E_OUT_OF_MEMORY the
// reason of a raise anywhere inside (whichever frame ended it) unless a
// reason was set before. A host routine that calls back in runs a recorded
// export of its own: the outer call's state comes back after it.
template <typename T, typename Body>
T run_recorded(bexta_ctx *ctx, T failure, Body &&body) {
  bexta_rtctx *rt = ctx->rtctx;
  const uint8_t outer_recording = rt->recording;
  const uint8_t outer_fixed = rt->reason_fixed;
  rt->reason_fixed = 0;
  set_last_error(ctx, BEXTA_E_NONE);
  rt->recording = 1;
  bool raised = false;
  T result = run_in_frame(rt, failure, body, &raised);
  if (raised) fix_reason(rt, BEXTA_E_OUT_OF_MEMORY);
  rt->recording = outer_recording;
  rt->reason_fixed = outer_fixed;
  return result;
}
