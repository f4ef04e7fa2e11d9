// The settings of a client context that its later exchanges follow, and the
// export that changes them.
#include <cstdint>

#include "context/context.h"
#include "platform/platform.h"
#include "runtime/last_error.h"

namespace {

// An option's value slot in the runtime context and the highest value it
// takes, or null for an unknown option.
int32_t *option_slot(bexta_rtctx *rt, int32_t option, int32_t *highest) {
  *highest = INT32_MAX;
  switch (option) {
    case BEXTA_OPT_CONNECT_TIMEOUT_MS:
      return &rt->connect_timeout_ms;
    case BEXTA_OPT_IO_TIMEOUT_MS:
      return &rt->io_timeout_ms;
    case BEXTA_OPT_REDIRECTS:
      *highest = BEXTA_REDIRECTS_NONE;
      return &rt->redirects;
    case BEXTA_OPT_PIECES_AS_ARRIVED:
      *highest = 1;
      return &rt->pieces_as_arrived;
    case BEXTA_OPT_DECODE_CONTENT:
      *highest = 1;
      return &rt->decode_content;
    case BEXTA_OPT_AUTH_ON_CHALLENGE:
      *highest = 1;
      return &rt->auth_on_challenge;
    case BEXTA_OPT_TOTAL_TIMEOUT_MS:
      return &rt->total_timeout_ms;
    case BEXTA_OPT_KEEP_ALIVE:
      *highest = 1;
      return &rt->keep_alive;
    case BEXTA_OPT_MAX_REDIRECTS:
      *highest = kMostRedirects;
      return &rt->max_redirects;
    default:
      return nullptr;
  }
}

// A wait of at most limit_ms (0: none) that also ends with the call.
int32_t bounded_wait(const bexta_ctx *ctx, int32_t limit_ms) {
  if (!ctx || !ctx->rtctx) return 0;
  return plat_wait_ms({limit_ms, ctx->rtctx->call_deadline_ms});
}

}  // namespace

int32_t connect_timeout_of(const bexta_ctx *ctx) {
  return bounded_wait(ctx, ctx && ctx->rtctx ? ctx->rtctx->connect_timeout_ms : 0);
}

int32_t io_timeout_of(const bexta_ctx *ctx) {
  return bounded_wait(ctx, ctx && ctx->rtctx ? ctx->rtctx->io_timeout_ms : 0);
}

plat_wait_limit io_wait_limit_of(const bexta_ctx *ctx) {
  if (!ctx || !ctx->rtctx) return {0, 0};
  return {ctx->rtctx->io_timeout_ms, ctx->rtctx->call_deadline_ms};
}

int32_t redirects_of(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx ? ctx->rtctx->redirects : BEXTA_REDIRECTS_SPECIFIED;
}

bool pieces_as_arrived(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx && ctx->rtctx->pieces_as_arrived != 0;
}

bool decodes_content(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx && ctx->rtctx->decode_content == 1;
}

bool credentials_on_challenge_only(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx && ctx->rtctx->auth_on_challenge != 0;
}

void start_call_clock(bexta_ctx *ctx) {
  bexta_rtctx *rt = ctx->rtctx;
  rt->call_deadline_ms = rt->total_timeout_ms > 0 ? plat_now_ms() + rt->total_timeout_ms : 0;
}

void stop_call_clock(bexta_ctx *ctx) { ctx->rtctx->call_deadline_ms = 0; }

bool call_time_over(const bexta_ctx *ctx) {
  int64_t deadline = ctx->rtctx->call_deadline_ms;
  return deadline != 0 && plat_now_ms() >= deadline;
}

int32_t timeout_reason(const bexta_ctx *ctx, int32_t reason) {
  return call_time_over(ctx) ? BEXTA_E_CALL_TIMEOUT : reason;
}

bool keep_alive_of(const bexta_ctx *ctx) { return ctx->rtctx->keep_alive != 0; }

int32_t max_redirects_of(const bexta_ctx *ctx) { return ctx->rtctx->max_redirects; }

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextaso_set_option(bexta_ctx *ctx, int32_t option,
                                                     int32_t value) {
  if (!ctx || !ctx->rtctx) return 0;
  set_last_error(ctx, BEXTA_E_NONE);
  int32_t highest = 0;
  int32_t *slot = option_slot(ctx->rtctx, option, &highest);
  if (!slot || value < 0 || value > highest)
    return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  *slot = value;
  return 1;
}

}  // extern "C"
