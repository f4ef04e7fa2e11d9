// The proxy and no-proxy settings of a client context: the two exports and
// the stores that route_request shares with them.
#include <cstring>

#include "bexut.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

const char kSchemeSeparator[] = "://";

}  // namespace

namespace {

bool store_proxy_at(bexta_rtctx *rt, const char *text, char **host_field, int32_t *port_field) {
  const char *rest = skip_blanks(text);
  if (const char *scheme_end = std::strstr(rest, kSchemeSeparator)) {
    rest = scheme_end + std::strlen(kSchemeSeparator);
  }
  // Whatever follows the host part (a path) is of no use for a proxy.
  size_t length = std::strcspn(rest, "/");
  char *host = copy_span(rt, rest, length);
  if (!host) return false;
  int32_t port = kProxyDefaultPort;
  if (char *colon = std::strchr(host, ':')) {
    *colon = '\0';
    port = parse_decimal(colon + 1, host + length);
  }
  // Should releasing the earlier host fail, the context keeps it and the new
  // copy goes, so that the context never points at a released block.
  auto release_new = on_unwind([&] { heap_free_quiet(rt, host); });
  if (*host_field) heap_free(rt, *host_field);
  release_new.dismiss();
  *host_field = host;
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
  char *list = nullptr;
  copy_text(rt, &list, skip_blanks(text));
  if (!list) return false;
  auto release_new = on_unwind([&] { heap_free_quiet(rt, list); });
  if (ctx->no_proxy) heap_free(rt, ctx->no_proxy);
  release_new.dismiss();
  ctx->no_proxy = list;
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
