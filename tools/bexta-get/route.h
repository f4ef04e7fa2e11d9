/* What bexta-get can tell of the library's proxy choice for a request: the
 * same rules (an explicit proxy, else http_proxy and no_proxy), for -v and
 * for naming the peer in failure messages. */
#ifndef BEXTA_GET_ROUTE_H
#define BEXTA_GET_ROUTE_H

#include "url.h"

typedef struct bg_route {
  int via_proxy;
  char host[256]; /* the peer the connection goes to */
  int port;
  char why[320]; /* for -v: "proxy 127.0.0.1:3128 (from -x)" */
} bg_route;

/* proxy and no_proxy as given on the command line (null when not); an
 * https:// URL takes its proxy from https_proxy (or HTTPS_PROXY). 0, or 1
 * with a message when the port of the proxy given is not usable. */
int bg_decide_route(const bg_url *url, const char *proxy, const char *no_proxy, bg_route *route);

#endif
