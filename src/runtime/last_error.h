// The reason of a context's latest failure: recorded where a failure is
// known, cleared when a context export starts, read by bextale_last_error.
#pragma once

#include <cstdint>

#include "runtime/runtime.h"

// Records code for ctx (the latest call wins) unless the running call's
// reason is fixed; nothing for a null ctx or one without a runtime context.
void set_last_error(bexta_ctx *ctx, int32_t code);
// The one setter of a failure that decides the running recorded call's
// reason: records code unless a reason is there already, and fixes the
// reason for the rest of the call. Outside a recorded export's body it
// records nothing. Every raise comes here with BEXTA_E_OUT_OF_MEMORY.
void fix_reason(bexta_rtctx *rt, int32_t code);
// The code recorded for ctx, BEXTA_E_NONE when there is none to read.
int32_t last_error_of(const bexta_ctx *ctx);
// The short English text of a code ("unknown error" for an unlisted one).
const char *last_error_text(int32_t code);

// Records code and hands back value: for the failure returns of an export.
template <typename T>
T fail_with(bexta_ctx *ctx, int32_t code, T value) {
  set_last_error(ctx, code);
  return value;
}

// Records code unless a more specific reason is already there.
inline void set_last_error_if_none(bexta_ctx *ctx, int32_t code) {
  if (last_error_of(ctx) == BEXTA_E_NONE) set_last_error(ctx, code);
}
