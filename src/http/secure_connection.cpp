// The request's connection: each send and receive, over the socket or the
// TLS session on it, with the reason of a failure recorded; the tunnel
// through the proxy to the server; and TLS over the socket with the client
// context's provider, which is made on the first secure exchange.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

// A proxy's reply to CONNECT is a status line and a few fields.
constexpr uint32_t kTunnelReplyLimit = 8192;

int32_t reason_of(plat_tls_failure failure) {
  switch (failure) {
    case kTlsUnavailable:
      return BEXTA_E_TLS_UNAVAILABLE;
    case kTlsUntrusted:
      return BEXTA_E_TLS_UNTRUSTED;
    case kTlsNameMismatch:
      return BEXTA_E_TLS_NAME_MISMATCH;
    case kTlsExpired:
      return BEXTA_E_TLS_EXPIRED;
    case kTlsProtocol:
      return BEXTA_E_TLS_PROTOCOL;
    case kTlsSend:
      return BEXTA_E_SEND;
    case kTlsReceive:
      return BEXTA_E_RECEIVE;
    case kTlsTimedOut:
      return BEXTA_E_TIMEOUT;
    case kTlsHandshake:
    case kTlsNoFailure:
      break;
  }
  return BEXTA_E_TLS_HANDSHAKE;
}

plat_tls_provider *provider_of(bexta_rtctx *rt) {
  if (rt->tls_provider) return rt->tls_provider;
  auto *provider = static_cast<plat_tls_provider *>(heap_alloc(rt, plat_tls_provider_size()));
  if (!provider) return nullptr;
  if (plat_tls_provider_open(provider) != kTlsNoFailure) {
    // Not kept: the next secure exchange tries again.
    plat_tls_provider_close(provider);
    heap_free(rt, provider);
    return nullptr;
  }
  rt->tls_provider = provider;
  return provider;
}

// A host name with a space or a control byte would break the CONNECT line.
bool fits_request_line(const char *host) {
  size_t length = std::strlen(host);
  return length > 0 && !std::memchr(host, ' ', length) && !holds_control_byte(host, length, false);
}

// 1 once sent, 0 when the send failed (the reason recorded), or kNoMemory.
int send_connect(bexta_ctx *ctx, bexta_request *req) {
  scoped_text_builder text(ctx->rtctx, kTextLimit);
  if (!text_print(
          &text.builder, "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n",
          rt_args(req->settings.host, req->settings.port, req->settings.host, req->settings.port)
              .data()))
    return kNoMemory;
  // No session yet: the CONNECT goes over the plain socket to the proxy.
  return send_all(ctx, req, text.builder.text, text.builder.length);
}

// Reads the proxy's reply head a byte at a time, so that not one byte of
// what follows its empty line (the server's first TLS record) is taken: 1
// with the proxy's status in, 0 for a reply that is no head, or kNoMemory.
int read_connect_reply(bexta_ctx *ctx, bexta_request *req) {
  char head[kTunnelReplyLimit];
  uint32_t used = 0;
  head_search search{};
  do {
    if (used + 1 == sizeof head) return 0;
    int32_t n = connection_recv(ctx, req, head + used, 1);
    if (n != 1 || head[used] == '\0') return 0;
    ++used;
  } while (find_head_end(&search, head, used) < 0);
  *find_crlf(head, head + used) = '\0';
  return parse_status_line(ctx, req, head);
}

}  // namespace

int open_tunnel(bexta_ctx *ctx, bexta_request *req) {
  if (!req->settings.host || !fits_request_line(req->settings.host))
    return fail_with(ctx, BEXTA_E_BAD_URL, 0);
  int sent = send_connect(ctx, req);
  if (sent != 1) return sent;
  // The proxy's status is what the host sees when the tunnel is refused.
  int replied = read_connect_reply(ctx, req);
  if (replied == kNoMemory) return kNoMemory;
  if (replied == 1 && req->resp.status[0] == '2') return 1;
  set_last_error_if_none(ctx, BEXTA_E_PROXY_TUNNEL_REFUSED);
  return 0;
}

int start_tls(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  plat_tls_provider *provider = provider_of(rt);
  if (!provider) return fail_with(ctx, BEXTA_E_TLS_UNAVAILABLE, 0);
  if (!req->conn.tls_block)
    req->conn.tls_block = static_cast<plat_tls *>(heap_alloc(rt, plat_tls_session_size()));
  if (!req->conn.tls_block) return 0;
  plat_tls_failure failure = plat_tls_open(provider, req->conn.tls_block, req->conn.sock,
                                           req->settings.host, io_timeout_of(ctx));
  req->conn.tls = req->conn.tls_block;
  if (failure != kTlsNoFailure) {
    end_tls(req);
    return fail_with(ctx, reason_of(failure), 0);
  }
  return 1;
}

int32_t connection_send(bexta_ctx *ctx, bexta_request *req, const char *data, int32_t length) {
  if (!req->conn.tls) {
    int32_t n = plat_send(req->conn.sock, data, length, io_timeout_of(ctx));
    if (n <= 0) set_last_error(ctx, n == kPlatTimedOut ? BEXTA_E_TIMEOUT : BEXTA_E_SEND);
    return n;
  }
  int32_t n = plat_tls_send(req->conn.tls, data, length);
  if (n >= 0) return n;
  plat_tls_failure failure = plat_tls_last_failure(req->conn.tls);
  set_last_error(ctx, reason_of(failure));
  return failure == kTlsTimedOut ? kPlatTimedOut : -1;
}

int32_t connection_recv(bexta_ctx *ctx, bexta_request *req, char *data, int32_t length) {
  if (!req->conn.tls) {
    int32_t n = plat_recv(req->conn.sock, data, length, io_timeout_of(ctx));
    if (n >= 0) return n;
    return fail_with(ctx, n == kPlatTimedOut ? BEXTA_E_TIMEOUT : BEXTA_E_RECEIVE, -1);
  }
  int32_t n = plat_tls_recv(req->conn.tls, data, length);
  if (n >= 0) return n;
  return fail_with(ctx, reason_of(plat_tls_last_failure(req->conn.tls)), -1);
}
