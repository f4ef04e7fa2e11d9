/* One-line messages for failed exchanges: the library's reason for the
 * failure, with the peer, the time-out or the byte counts that make it
 * useful. */
#include "failure.h"

#include <stdio.h>

static void peer_text(const bg_failure *f, char *out, size_t size) {
  snprintf(out, size, "%s%s:%d", f->route->via_proxy ? "proxy " : "", f->route->host,
           f->route->port);
}

void bg_describe_failure(bexta_ctx *ctx, const bg_failure *f, char *out, size_t size) {
  const char *text = NULL;
  int32_t code = bextale_last_error(ctx, &text);
  char peer[300];
  peer_text(f, peer, sizeof peer);
  switch (code) {
    case BEXTA_E_RESOLVE:
      snprintf(out, size, "%shost %s did not resolve", f->route->via_proxy ? "proxy " : "",
               f->route->host);
      return;
    case BEXTA_E_CONNECT:
      snprintf(out, size, "connect to %s refused or unreachable", peer);
      return;
    case BEXTA_E_CONNECT_TIMEOUT:
      snprintf(out, size, "connect to %s timed out after %g s", peer,
               f->connect_timeout_ms / 1000.0);
      return;
    case BEXTA_E_TIMEOUT:
      snprintf(out, size, "timed out after %g s waiting for data from %s",
               f->read_timeout_ms / 1000.0, peer);
      return;
    case BEXTA_E_SHORT_BODY:
      if (f->length)
        snprintf(out, size, "connection closed before the end of the body: %llu of %llu bytes kept",
                 (unsigned long long)f->kept, (unsigned long long)f->length);
      else
        snprintf(out, size, "connection closed before the end of the body (%llu bytes kept)",
                 (unsigned long long)f->kept);
      return;
    case BEXTA_E_NO_RESPONSE:
      snprintf(out, size, "%s closed the connection before a response", peer);
      return;
    case BEXTA_E_SEND:
      snprintf(out, size, "sending to %s failed", peer);
      return;
    case BEXTA_E_RECEIVE:
      snprintf(out, size, "receiving from %s failed", peer);
      return;
    case BEXTA_E_NONE:
      snprintf(out, size, "the exchange with %s failed", peer);
      return;
  }
  snprintf(out, size, "%s (%s)", text ? text : "the exchange failed", peer);
}
