// Releasing a client context: its proxy texts, its extra block, its cookie
// jar, the state kept for it in the runtime context, and the record itself.
// It lives here because the jar is the highest thing it has to know about.
#include "bexut.h"
#include "cookies/cookies.h"
#include "platform/tls.h"

void release_context_state(bexta_rtctx *rt) {
  if (plat_tls_provider *provider = rt->tls_provider) {
    rt->tls_provider = nullptr;
    plat_tls_provider_close(provider);
    heap_free(rt, provider);
  }
  if (char *host = rt->secure_proxy_host) {
    rt->secure_proxy_host = nullptr;
    heap_free(rt, host);
  }
  rt->proxy_from_setting = 0;
}

extern "C" BEXTA_API void BEXTA_CALL bextaclf_cleanf(bexta_rtctx *rt, bexta_ctx *ctx) {
  if (!rt || !ctx) return;
  // No frame of its own: a failed release is reported and the rest goes on.
  run_unframed([&] {
    if (ctx->proxy_host) heap_free(rt, ctx->proxy_host);
    if (ctx->no_proxy) heap_free(rt, ctx->no_proxy);
    if (ctx->owned_extra) heap_free(rt, ctx->owned_extra);
    if (ctx->cookie_domains) release_cookie_jar(ctx);
    release_context_state(rt);
    heap_free(rt, ctx);
  });
}
