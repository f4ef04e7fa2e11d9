/* One-line messages for failed exchanges, from the reason the library gives. */
#ifndef BEXTA_GET_FAILURE_H
#define BEXTA_GET_FAILURE_H

#include <stddef.h>

#include "exchange.h"
#include "url.h"

/* The peer the library last went to ("host:port", from BEXTA_INFO_PEER) and
 * whether it is a proxy: a peer other than the URL's own host and port. */
typedef struct bg_peer {
  char text[300]; /* empty when the library named none */
  char host[280];
  int via_proxy;
} bg_peer;

void bg_read_peer(bexta_ctx *ctx, bexta_request *req, const bg_url *url, bg_peer *peer);
/* Why the transfer failed (BEXTA_E_*): -m running out between two calls,
 * or the reason of the library's last call, whose text goes to *text when
 * text is not null (null for the former). */
int32_t bg_failure_reason(const bg_transfer *t, const char **text);
/* What happened in the last failed call of the transfer's context, told with
 * the peer, in a line without the "bexta-get: " prefix; 1 when the line
 * already tells the bytes kept. */
int bg_describe_failure(const bg_transfer *t, const bg_peer *peer, char *out, size_t size);

#endif
