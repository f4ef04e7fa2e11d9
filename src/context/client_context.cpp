// The client context: creating it, releasing what it owns (its proxy texts,
// its extra block, its cookie jar and the state kept for it in the runtime
// context: idle connections, the TLS provider), and tearing its runtime
// context down.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"
#include "context/context.h"
#include "cookies/cookies.h"
#include "platform/platform.h"
#include "platform/tls.h"
#include "request/request.h"

void release_context_state(bexta_rtctx *rt) {
  // The idle sessions go before the provider they were made with.
  release_pool(rt);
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
  for (char **text :
       {&rt->proxy_user, &rt->proxy_password, &rt->secure_proxy_user, &rt->secure_proxy_password})
    release_owned(rt, text);
  release_nonce_counts(rt);
}

extern "C" {

BEXTA_API bexta_ctx *BEXTA_CALL bextari_initialize(void) {
  plat_net_startup();
  bexta_rtctx *rt = nullptr;
  // Every way out without a context gives back the sockets start-up it took.
  if (runtime_start(&rt) != 0) {
    plat_net_cleanup();
    return nullptr;
  }
  // No frame: a failed allocation raises, the raise returns, and so does a
  // null block.
  bexta_ctx *ctx = nullptr;
  run_unframed(rt, [&] { ctx = static_cast<bexta_ctx *>(heap_alloc(rt, sizeof(bexta_ctx))); });
  if (!ctx) {
    runtime_stop(&rt);
    plat_net_cleanup();
    return nullptr;
  }
  std::memset(ctx, 0, sizeof *ctx);
  ctx->rtctx = rt;
  rt->max_redirects = kMostRedirects;
  return ctx;
}

BEXTA_API int32_t BEXTA_CALL bextarc_cleanup(bexta_rtctx **where) {
  // No word at all is a bad argument: touch nothing, not even the sockets count.
  if (!where) return 0;
  bexta_rtctx *rt = *where;
  plat_net_cleanup();
  return runtime_stop(&rt);
}

BEXTA_API void BEXTA_CALL bextaclf_cleanf(bexta_rtctx *rt, bexta_ctx *ctx) {
  if (!rt || !ctx) return;
  // No frame of its own: a failed release is reported and the rest goes on.
  run_unframed(rt, [&] {
    if (ctx->proxy_host) heap_free(rt, ctx->proxy_host);
    if (ctx->no_proxy) heap_free(rt, ctx->no_proxy);
    if (ctx->owned_extra) heap_free(rt, ctx->owned_extra);
    if (ctx->cookie_domains) release_cookie_jar(ctx);
    release_context_state(rt);
    heap_free(rt, ctx);
  });
}

}  // extern "C"
