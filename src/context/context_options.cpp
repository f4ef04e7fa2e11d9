// The settings of a client context that its later exchanges follow, and the
// export that changes them.
#include "context/context.h"
#include "runtime/last_error.h"

namespace {

// An option's value slot in the runtime context, or null for an unknown option.
int32_t *option_slot(bexta_rtctx *rt, int32_t option) {
  switch (option) {
    case BEXTA_OPT_CONNECT_TIMEOUT_MS:
      return &rt->connect_timeout_ms;
    case BEXTA_OPT_IO_TIMEOUT_MS:
      return &rt->io_timeout_ms;
    default:
      return nullptr;
  }
}

}  // namespace

int32_t connect_timeout_of(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx ? ctx->rtctx->connect_timeout_ms : 0;
}

int32_t io_timeout_of(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx ? ctx->rtctx->io_timeout_ms : 0;
}

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextaso_set_option(bexta_ctx *ctx, int32_t option,
                                                     int32_t value) {
  if (!ctx || !ctx->rtctx) return 0;
  set_last_error(ctx, BEXTA_E_NONE);
  int32_t *slot = option_slot(ctx->rtctx, option);
  if (!slot || value < 0) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  *slot = value;
  return 1;
}

}  // extern "C"
