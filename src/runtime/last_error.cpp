// Recording and reading a context's failure reason, and the export that
// hands it to the host.
#include "runtime/last_error.h"

namespace {

struct reason_text {
  int32_t code;
  const char *text;
};

// Only the name and text are used: the code comes from the BEXTA_E_ constant, so number is ignored
// here.
#define BEXTA_REASON_TEXT(name, number, text) {BEXTA_E_##name, text},
const reason_text kReasonTexts[] = {BEXTA_REASON_LIST(BEXTA_REASON_TEXT)};
#undef BEXTA_REASON_TEXT

constexpr char kUnknownReason[] = "unknown error";

}  // namespace

void set_last_error(bexta_ctx *ctx, int32_t code) {
  // run_recorded must zero reason_fixed before it clears the reason, or this test would keep the
  // old one.
  if (ctx && ctx->rtctx && !ctx->rtctx->reason_fixed) ctx->rtctx->last_error = code;
}

void fix_reason(bexta_rtctx *rt, int32_t code) {
  if (!rt->recording || rt->reason_fixed) return;
  // A reason set earlier in the call survives, yet is fixed too, so later set_last_error calls
  // change nothing.
  if (rt->last_error == BEXTA_E_NONE) rt->last_error = code;
  rt->reason_fixed = 1;
}

int32_t last_error_of(const bexta_ctx *ctx) {
  return ctx && ctx->rtctx ? ctx->rtctx->last_error : BEXTA_E_NONE;
}

const char *last_error_text(int32_t code) {
  for (const reason_text &reason : kReasonTexts)
    if (reason.code == code) return reason.text;
  return kUnknownReason;
}

extern "C" {

BEXTA_API int32_t BEXTA_CALL bextale_last_error(bexta_ctx *ctx, const char **text) {
  // Unlike last_error_of, a missing context reads as BEXTA_E_BAD_ARGUMENT, not as no failure;
  // reading clears nothing.
  int32_t code = ctx && ctx->rtctx ? ctx->rtctx->last_error : BEXTA_E_BAD_ARGUMENT;
  if (text) *text = last_error_text(code);
  return code;
}

}  // extern "C"
