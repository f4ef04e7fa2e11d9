// Releasing a client context: its proxy texts, its extra block, its cookie
// jar and the record itself. It lives here because the jar is the highest
// thing it has to know about.
#include "bexut.h"
#include "cookies/cookies.h"

extern "C" BEXTA_API void BEXTA_CALL bextaclf_cleanf(bexta_rtctx *rt, bexta_ctx *ctx) {
  if (!rt || !ctx) return;
  // No frame of its own: a failed release is reported and the rest goes on.
  run_unframed([&] {
    if (ctx->proxy_host) heap_free(rt, ctx->proxy_host);
    if (ctx->no_proxy) heap_free(rt, ctx->no_proxy);
    if (ctx->owned_extra) heap_free(rt, ctx->owned_extra);
    if (ctx->cookie_domains) release_cookie_jar(ctx);
    heap_free(rt, ctx);
  });
}
