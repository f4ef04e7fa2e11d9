/* What bexta-get can tell of the library's proxy choice; see route.h. */
#include "route.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* Whether the no-proxy list covers host:port. */
static int no_proxy_covers(const char *list, const char *host, int port) {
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

int bg_decide_route(const bg_url *url, const char *proxy, const char *no_proxy, bg_route *route) {
  const char *proxy_from = "-x", *list_from = "--noproxy";
  int given = proxy != NULL;
  if (!given) {
    proxy_from = url->secure ? "https_proxy" : "http_proxy";
    proxy = getenv(proxy_from);
    if (url->secure && !proxy) {
      proxy_from = "HTTPS_PROXY";
      proxy = getenv(proxy_from);
    }
  }
  if (!no_proxy) {
    no_proxy = getenv("no_proxy");
    list_from = "no_proxy";
  }
  memset(route, 0, sizeof *route);
  /* A proxy given with -x is refused even where the route then goes direct;
   * one from the environment whose port is not usable shows port 0. */
  if (proxy && bg_check_proxy(proxy, route->host, sizeof route->host, &route->port, given)) {
    if (given) return 1;
    route->port = 0;
  }
  if (!proxy || !*proxy) {
#ifdef _WIN32
    go_direct(route, url->host, url->port,
              "direct, unless HKEY_LOCAL_MACHINE\\SOFTWARE\\VESKAR names a proxy");
#else
    go_direct(route, url->host, url->port,
              url->secure ? "direct (no -x, no https_proxy)" : "direct (no -x, no http_proxy)");
#endif
    return 0;
  }
  if (no_proxy && no_proxy_covers(no_proxy, url->host, url->port)) {
    char why[sizeof route->why];
    snprintf(why, sizeof why, "direct (%s covers %s)", list_from, url->host);
    go_direct(route, url->host, url->port, why);
    return 0;
  }
  route->via_proxy = 1;
  snprintf(route->why, sizeof route->why, "proxy %s:%d (from %s)", route->host, route->port,
           proxy_from);
  return 0;
}
