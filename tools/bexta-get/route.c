/* What bexta-get can tell of the library's proxy choice; see route.h. */
#include "route.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "url.h"

static const char kSeparators[] = ", \t";

/* One item "ending[:port]" of [item, item + length): a byte-for-byte suffix of
 * the host; a port, when given and not 0, must match too. */
static int item_covers(const char *item, size_t length, const char *host, int port) {
  const char *colon = NULL;
  for (size_t i = length; i > 0; --i)
    if (item[i - 1] == ':') {
      colon = item + i - 1;
      break;
    }
  size_t part = colon ? (size_t)(colon - item) : length;
  if (colon && atoi(colon + 1) != 0 && atoi(colon + 1) != port) return 0;
  size_t host_length = strlen(host);
  return part <= host_length && memcmp(host + host_length - part, item, part) == 0;
}

int bg_no_proxy_covers(const char *list, const char *host, int port) {
  for (const char *p = list; *p;) {
    p += strspn(p, kSeparators);
    size_t length = strcspn(p, kSeparators);
    if (length && item_covers(p, length, host, port)) return 1;
    p += length;
  }
  return 0;
}

static void go_direct(bg_route *route, const char *host, int port, const char *why) {
  route->via_proxy = 0;
  snprintf(route->host, sizeof route->host, "%s", host);
  route->port = port;
  snprintf(route->why, sizeof route->why, "%s", why);
}

void bg_decide_route(const char *host, int port, int secure, const char *proxy,
                     const char *no_proxy, bg_route *route) {
  const char *proxy_from = "-x", *list_from = "--noproxy";
  if (!proxy) {
    proxy_from = secure ? "https_proxy" : "http_proxy";
    proxy = getenv(proxy_from);
    if (secure && !proxy) {
      proxy_from = "HTTPS_PROXY";
      proxy = getenv(proxy_from);
    }
  }
  if (!no_proxy) {
    no_proxy = getenv("no_proxy");
    list_from = "no_proxy";
  }
  if (!proxy || !*proxy) {
#ifdef _WIN32
    go_direct(route, host, port,
              "direct, unless HKEY_LOCAL_MACHINE\\SOFTWARE\\VESKAR names a proxy");
#else
    go_direct(route, host, port,
              secure ? "direct (no -x, no https_proxy)" : "direct (no -x, no http_proxy)");
#endif
    return;
  }
  if (no_proxy && bg_no_proxy_covers(no_proxy, host, port)) {
    char why[sizeof route->why];
    snprintf(why, sizeof why, "direct (%s covers %s)", list_from, host);
    go_direct(route, host, port, why);
    return;
  }
  route->via_proxy = 1;
  if (bg_check_proxy(proxy, route->host, sizeof route->host, &route->port, 0) != 0) route->port = 0;
  snprintf(route->why, sizeof route->why, "proxy %s:%d (from %s)", route->host, route->port,
           proxy_from);
}
