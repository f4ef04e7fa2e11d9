/* One-line messages for failed exchanges: the library's reason for the
 * failure, with the peer, the time-out or the byte counts that make it
 * useful. */
#include "failure.h"

#include <stdio.h>
#include <string.h>

#include "setup.h"

/* Whether host and port are the server of the last request sent: after a
 * redirect that is where the redirect led, not the URL given. */
static int is_last_server(bexta_ctx *ctx, bexta_request *req, const bg_url *url, const char *host,
                          int port) {
  const char *last = bextagi_get_info(ctx, req, BEXTA_INFO_URL);
  bg_url landed;
  if (!last || bg_check_url(last, &landed) != 0)
    return port == url->port && strcmp(host, url->host) == 0;
  int same = port == landed.port && strcmp(host, landed.host) == 0;
  bg_free_url(&landed);
  return same;
}

void bg_read_peer(bexta_ctx *ctx, bexta_request *req, const bg_url *url, bg_peer *peer) {
  memset(peer, 0, sizeof *peer);
  const char *text = req ? bextagi_get_info(ctx, req, BEXTA_INFO_PEER) : NULL;
  if (!text) return;
  snprintf(peer->text, sizeof peer->text, "%s", text);
  int port;
  bg_split_peer(peer->text, peer->host, sizeof peer->host, &port);
  peer->via_proxy = !is_last_server(ctx, req, url, peer->host, port);
}

static void peer_text(const bg_peer *peer, char *out, size_t size) {
  snprintf(out, size, "%s%s", peer->via_proxy ? "proxy " : "",
           peer->text[0] ? peer->text : "the server");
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

/* The bytes kept are those written before the failure. */
static void short_body(const bg_transfer *t, char *out, size_t size) {
  if (t->length)
    snprintf(out, size, "connection closed before the end of the body: %llu of %llu bytes kept",
             (unsigned long long)t->body_bytes, (unsigned long long)t->length);
  else
    snprintf(out, size, "connection closed before the end of the body (%llu bytes kept)",
             (unsigned long long)t->body_bytes);
}

/* The status of the last response head, as the library gives it. */
static const char *status_text(const bg_transfer *t) {
  const char *status = bextagi_get_info(t->ctx, t->req, BEXTA_INFO_STATUS);
  return status ? status : "none";
}

int32_t bg_failure_reason(const bg_transfer *t, const char **text) {
  if (text) *text = NULL;
  return t->out_of_time ? BEXTA_E_CALL_TIMEOUT : bextale_last_error(t->ctx, text);
}

int bg_describe_failure(const bg_transfer *t, const bg_peer *peer, char *out, size_t size) {
  const char *text = NULL;
  int32_t code = bg_failure_reason(t, &text);
  char where[320];
  peer_text(peer, where, sizeof where);
  for (size_t i = 0; i < sizeof kPeerReasons / sizeof kPeerReasons[0]; ++i) {
    if (kPeerReasons[i].code != code) continue;
    snprintf(out, size, kPeerReasons[i].format, where);
    return 0;
  }
  if (code == BEXTA_E_SHORT_BODY) {
    short_body(t, out, size);
    return 1;
  }
  if (code == BEXTA_E_RESOLVE)
    snprintf(out, size, "%shost %s did not resolve", peer->via_proxy ? "proxy " : "", peer->host);
  else if (code == BEXTA_E_CONNECT_TIMEOUT && t->opt->connect_timeout_ms > 0)
    snprintf(out, size, "connect to %s timed out after %g s", where,
             t->opt->connect_timeout_ms / 1000.0);
  else if (code == BEXTA_E_CONNECT_TIMEOUT)
    snprintf(out, size, "connect to %s timed out: the system gave up waiting for an answer", where);
  /* A bound on redirects and challenges together may end the call before
   * the bound on redirects alone. */
  else if (code == BEXTA_E_TOO_MANY_REPEATS &&
           bg_redirects_followed(t) == bg_redirect_limit(t->opt))
    snprintf(out, size, "Maximum (%d) redirects followed", (int)bg_redirect_limit(t->opt));
  else if (code == BEXTA_E_PROXY_AUTH)
    snprintf(out, size, "%s refused the proxy credentials, or asked for some (status %s)", where,
             status_text(t));
  else if (code == BEXTA_E_CALL_TIMEOUT)
    snprintf(out, size, "the transfer took longer than -m %g s (%s)", t->opt->max_time_ms / 1000.0,
             where);
  else if (code == BEXTA_E_TIMEOUT)
    snprintf(out, size, "timed out after %g s waiting for data from %s",
             t->opt->read_timeout_ms / 1000.0, where);
  else
    snprintf(out, size, "%s (%s)", text ? text : "the exchange failed", where);
  return 0;
}
