// The runtime context behind a client context, how it is brought up and down,
// and the one error frame that every framed export runs its body in.
#pragma once

#include <cstdint>

#include "bexta.h"
#include "runtime/core_runtime.h"

struct plat_tls_provider;

struct bexta_rtctx {
  rt_heap *heap;  // every block of the library lives in it
  rt_formatter *formatter;
  rt_error_manager *err_mgr;
  int32_t err_facility;  // the facility the library raises in
  // The context's reason of its latest failure and its settings.
  int32_t last_error;
  int32_t connect_timeout_ms;
  int32_t io_timeout_ms;
  // State of the library's own for the context.
  plat_tls_provider *tls_provider;  // made on the first secure exchange
  // The proxy for "https" URLs taken from the settings, once found (the
  // host's own proxy, set with bextasp_set_proxy, serves both schemes).
  char *secure_proxy_host;
  int32_t secure_proxy_port;
  uint8_t proxy_from_setting;  // proxy_host was taken from "http_proxy"
};

// 0, or -1 when the runtime context cannot be built.
int runtime_start(bexta_rtctx **where);
int runtime_stop(bexta_rtctx **where);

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
