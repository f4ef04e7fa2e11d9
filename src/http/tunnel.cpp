// The CONNECT tunnel through a proxy to the server of a secure request: the
// CONNECT line over the plain connection and the proxy's reply head.
#include <cstring>

#include "bexut.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

// A proxy's reply to CONNECT is a status line and a few fields.
constexpr uint32_t kTunnelReplyLimit = 8192;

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
  return connection_send_all(ctx, req, text.builder.text, text.builder.length);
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
