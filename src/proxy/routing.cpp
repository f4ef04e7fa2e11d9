// The routing decision for one request: the proxy settings, taken from the
// environment or the registry while the host has not set them, and the
// no-proxy list that sends some hosts direct.
#include <cstring>

#include "bexut.h"
#include "proxy/proxy.h"

namespace {

const char kProxySetting[] = "http_proxy";
const char *const kSecureProxySettings[] = {"https_proxy", "HTTPS_PROXY"};
const char kNoProxySetting[] = "no_proxy";
const char kListSeparators[] = ", ";

// Looks the setting up and stores a value that is not empty; nothing found
// leaves the field unset, so the next request asks again. False when what
// was found cannot be copied or stored.
bool adopt_setting(bexta_ctx *ctx, const char *name, bool (*store)(bexta_ctx *, const char *)) {
  bexta_rtctx *rt = ctx->rtctx;
  char *found = nullptr;
  if (!lookup_setting(rt, name, &found)) return false;
  heap_owned<char> value(rt, found);
  if (!value || !*value.get()) return true;
  return store(ctx, value.get());
}

// The port of an item, [digits, end): a port other than the request's
// leaves the request out; 0 (or no number) covers every port.
bool port_allows(const char *digits, const char *end, int32_t port) {
  auto item_port = static_cast<uint16_t>(parse_decimal(digits, end));
  return item_port == 0 || port == item_port;
}

// An IPv6 address in brackets, "[::1]" or "[::1]:8080", covers that host
// alone, never as the ending of another.
bool bracketed_item_covers(const bracketed_host &item, const char *end, const char *host,
                           size_t host_length, int32_t port) {
  if (item.port && !port_allows(item.port, end, port)) return false;
  size_t length = static_cast<size_t>(item.host_end - item.host);
  return length == host_length && std::memcmp(host, item.host, length) == 0;
}

// One item of the list, [item, end): "host-ending" or "host-ending:port".
bool item_covers(const char *item, const char *end, const char *host, size_t host_length,
                 int32_t port) {
  bracketed_host bracketed{};
  if (split_bracketed_host(item, end, &bracketed))
    return bracketed_item_covers(bracketed, end, host, host_length, port);
  const char *host_part_end = end;
  for (const char *c = end; c > item;) {
    if (*--c == ':') {
      host_part_end = c;
      break;
    }
  }
  if (host_part_end != end && !port_allows(host_part_end + 1, end, port)) return false;
  // A plain suffix compare, case included; an empty host part matches any host.
  size_t part_length = static_cast<size_t>(host_part_end - item);
  return part_length <= host_length &&
         std::memcmp(host + host_length - part_length, item, part_length) == 0;
}

bool host_set_proxy(const bexta_ctx *ctx) {
  return ctx->proxy_host && !ctx->rtctx->proxy_from_setting;
}

}  // namespace

bool no_proxy_match(const bexta_ctx *ctx, const bexta_request *req) {
  const char *list = ctx->no_proxy;
  if (!list) return false;
  const char *host = req->settings.host ? req->settings.host : "";
  size_t host_length = std::strlen(host);
  for (const char *item = list;;) {
    item += std::strspn(item, kListSeparators);
    // Nothing after the last separator is no item: an empty or trailing
    // remainder must not send every host direct.
    if (!*item) return false;
    const char *end = item + std::strcspn(item, kListSeparators);
    if (item_covers(item, end, host, host_length, req->settings.port)) return true;
    item = end;
  }
}

namespace {

// A proxy and the credentials its text carried.
struct proxy_route {
  const char *host;
  int32_t port;
  const char *user;
  const char *password;
};

// The proxy of the request's scheme: the host's, else the one taken from the
// settings for that scheme.
proxy_route scheme_proxy(const bexta_ctx *ctx, bool secure) {
  const bexta_rtctx *rt = ctx->rtctx;
  if (!secure || host_set_proxy(ctx))
    return {ctx->proxy_host, ctx->proxy_port, rt->proxy_user, rt->proxy_password};
  return {rt->secure_proxy_host, rt->secure_proxy_port, rt->secure_proxy_user,
          rt->secure_proxy_password};
}

bool names_a_proxy(const char *host) { return host && *host; }

// The proxy a request that goes through one connects to.
proxy_route route_of(const bexta_ctx *ctx, const bexta_request *req) {
  proxy_route route = scheme_proxy(ctx, req->settings.secure != 0);
  // A redirect to the other scheme keeps the route the call began with:
  // through a proxy, the one there is.
  if (!names_a_proxy(route.host)) route = scheme_proxy(ctx, req->settings.secure == 0);
  return route;
}

}  // namespace

const char *proxy_for(const bexta_ctx *ctx, const bexta_request *req, int32_t *port) {
  proxy_route route = route_of(ctx, req);
  *port = route.port;
  return route.host;
}

bool proxy_credentials_for(const bexta_ctx *ctx, const bexta_request *req, const char **user,
                           const char **password) {
  if (!req->conn.via_proxy) return false;
  proxy_route route = route_of(ctx, req);
  *user = route.user;
  *password = route.password ? route.password : "";
  return route.user != nullptr;
}

bool route_request(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  if (!req->settings.secure && !ctx->proxy_host) {
    if (!adopt_setting(ctx, kProxySetting, store_proxy)) return false;
    if (ctx->proxy_host) rt->proxy_from_setting = 1;
  }
  if (req->settings.secure && !host_set_proxy(ctx)) {
    for (const char *name : kSecureProxySettings) {
      if (!rt->secure_proxy_host && !adopt_setting(ctx, name, store_secure_proxy)) return false;
    }
  }
  if (!ctx->no_proxy && !adopt_setting(ctx, kNoProxySetting, store_no_proxy)) return false;
  bool proxied =
      names_a_proxy(scheme_proxy(ctx, req->settings.secure != 0).host) && !no_proxy_match(ctx, req);
  req->conn.via_proxy = proxied ? 1 : 0;
  return true;
}
