/* What bexta-get can tell of the library's proxy choice for a request: the
 * same rules (an explicit proxy, else http_proxy and no_proxy), for -v and
 * for naming the peer in failure messages. */
#ifndef BEXTA_GET_ROUTE_H
#define BEXTA_GET_ROUTE_H

#include <stddef.h>

typedef struct bg_route {
  int via_proxy;
  char host[256]; /* the peer the connection goes to */
  int port;
  char why[320]; /* for -v: "proxy 127.0.0.1:3128 (from -x)" */
} bg_route;

/* proxy and no_proxy as given on the command line (null when not); secure
 * for an https:// URL, whose proxy setting is https_proxy (or HTTPS_PROXY). */
void bg_decide_route(const char *host, int port, int secure, const char *proxy,
                     const char *no_proxy, bg_route *route);
/* Whether the no-proxy list covers host:port. */
int bg_no_proxy_covers(const char *list, const char *host, int port);

#endif
