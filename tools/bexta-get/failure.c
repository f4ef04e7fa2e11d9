/* One-line messages for failed exchanges: the library's reason for the
 * failure, with the peer, the time-out or the byte counts that make it
 * useful. */
#include "failure.h"

#include <stdio.h>

static void peer_text(const bg_route *route, char *out, size_t size) {
  snprintf(out, size, "%s%s:%d", route->via_proxy ? "proxy " : "", route->host, route->port);
}

/* Reasons told with the peer alone. */
static const struct {
  int32_t code;
  const char *format; /* one %s: the peer */
} kPeerReasons[] = {
    {BEXTA_E_CONNECT, "connect to %s refused or unreachable"},
    {BEXTA_E_NO_RESPONSE, "%s closed the connection before a response"},
    {BEXTA_E_SEND, "sending to %s failed"},
    {BEXTA_E_RECEIVE, "receiving from %s failed"},
};

/* The library hands out full pieces only, so the bytes kept are those of the
 * pieces before the one that met the close. */
static void short_body(const bg_transfer *t, char *out, size_t size) {
  if (t->length)
    snprintf(out, size, "connection closed before the end of the body: %llu of %llu bytes kept",
             (unsigned long long)t->body_bytes, (unsigned long long)t->length);
  else
    snprintf(out, size, "connection closed before the end of the body (%llu bytes kept)",
             (unsigned long long)t->body_bytes);
}

int bg_describe_failure(const bg_transfer *t, const bg_route *route, char *out, size_t size) {
  const char *text = NULL;
  int32_t code = bextale_last_error(t->ctx, &text);
  char peer[300];
  peer_text(route, peer, sizeof peer);
  for (size_t i = 0; i < sizeof kPeerReasons / sizeof kPeerReasons[0]; ++i) {
    if (kPeerReasons[i].code != code) continue;
    snprintf(out, size, kPeerReasons[i].format, peer);
    return 0;
  }
  if (code == BEXTA_E_SHORT_BODY) {
    short_body(t, out, size);
    return 1;
  }
  if (code == BEXTA_E_RESOLVE)
    snprintf(out, size, "%shost %s did not resolve", route->via_proxy ? "proxy " : "", route->host);
  else if (code == BEXTA_E_CONNECT_TIMEOUT)
    snprintf(out, size, "connect to %s timed out after %g s", peer,
             t->opt->connect_timeout_ms / 1000.0);
  else if (code == BEXTA_E_TIMEOUT)
    snprintf(out, size, "timed out after %g s waiting for data from %s",
             t->opt->read_timeout_ms / 1000.0, peer);
  else
    snprintf(out, size, "%s (%s)", text ? text : "the exchange failed", peer);
  return 0;
}
