// The proxy and no-proxy settings of a client context: the two exports and
// the stores that route_request shares with them.
#include <cstring>

#include "bexut.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

const char kSchemeSeparator[] = "://";

// Releases the earlier text of a setting (none is fine); false, after the
// raise, when the heap refuses it: the setting then keeps it, so that it
// never points at a block that was cut loose.
bool release_earlier(bexta_rtctx *rt, char *earlier) {
  if (!earlier || rt_mm_release(rt->heap, earlier, 0) == 0) return true;
  raise_error(rt, kErrRelease);
  return false;
}

bool store_proxy_at(bexta_rtctx *rt, const char *text, char **host_field, int32_t *port_field) {
  const char *rest = skip_blanks(text);
  if (const char *scheme_end = std::strstr(rest, kSchemeSeparator)) {
    rest = scheme_end + std::strlen(kSchemeSeparator);
  }
  // Whatever follows the host part (a path) is of no use for a proxy.
  size_t length = std::strcspn(rest, "/");
  heap_owned<char> host(rt, copy_span(rt, rest, length));
  if (!host) return false;
  int32_t port = kProxyDefaultPort;
  if (char *colon = std::strchr(host.get(), ':')) {
    *colon = '\0';
    port = parse_decimal(colon + 1, host.get() + length);
  }
  if (!release_earlier(rt, *host_field)) return false;
  *host_field = host.take();
  *port_field = port;
  return true;
}

}  // namespace

bool store_proxy(bexta_ctx *ctx, const char *text) {
  return store_proxy_at(ctx->rtctx, text, &ctx->proxy_host, &ctx->proxy_port);
}

bool store_secure_proxy(bexta_ctx *ctx, const char *text) {
  bexta_rtctx *rt = ctx->rtctx;
  return store_proxy_at(rt, text, &rt->secure_proxy_host, &rt->secure_proxy_port);
}

bool store_no_proxy(bexta_ctx *ctx, const char *text) {
  bexta_rtctx *rt = ctx->rtctx;
  const char *rest = skip_blanks(text);
  heap_owned<char> list(rt, copy_span(rt, rest, std::strlen(rest)));
  if (!list || !release_earlier(rt, ctx->no_proxy)) return false;
  ctx->no_proxy = list.take();
  return true;
}

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextasp_set_proxy(bexta_ctx *ctx, const char *proxy) {
  // An empty text is refused before any frame, leaving the setting lookup in force.
  if (!ctx || !ctx->rtctx) return 0;
  if (!proxy || !*proxy) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded<bexta_status>(ctx, 0, [&] {
    if (!store_proxy(ctx, proxy)) return bexta_status{0};
    // The host's own proxy serves both schemes.
    ctx->rtctx->proxy_from_setting = 0;
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextasnp_set_no_proxy(bexta_ctx *ctx, const char *list) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!list) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded<bexta_status>(
      ctx, 0, [&] { return bexta_status(store_no_proxy(ctx, list) ? 1 : 0); });
}

}  // extern "C"
