// The CONNECT tunnel through a proxy to the server of a secure request: the
// CONNECT line (with the proxy's credentials) over the plain connection, the
// proxy's reply head, and its 407 answered once.
#include <cstring>

#include "bexut.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

// A proxy's reply to CONNECT is a status line and a few fields.
constexpr uint32_t kTunnelReplyLimit = 8192;
constexpr char kProxyAuthStatus[] = "407";

// A host name with a space or a control byte would break the CONNECT line.
bool fits_request_line(const char *host) {
  size_t length = std::strlen(host);
  return length > 0 && !std::memchr(host, ' ', length) && !holds_control_byte(host, length, false);
}

// 1 once sent, 0 when the send failed (the reason recorded), or kNoMemory.
// The proxy's credentials go with the CONNECT, never inside the tunnel.
int send_connect(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  scoped_text_builder authority(rt, kTextLimit);
  // An IPv6 address goes in brackets, on the request line as in Host.
  const char *open = host_needs_brackets(req->settings.host) ? "[" : "";
  const char *close = *open ? "]" : "";
  if (!text_print(&authority.builder, "%s%s%s:%d",
                  rt_args(open, req->settings.host, close, req->settings.port).data()))
    return kNoMemory;
  char *value = nullptr;
  if (!connect_authorization_for(ctx, req, authority.builder.text, &value)) return kNoMemory;
  heap_owned<char> credentials(rt, value);
  scoped_text_builder text(rt, kTextLimit);
  text_print(&text.builder, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n",
             rt_args(authority.builder.text, authority.builder.text).data());
  if (credentials)
    text_print(&text.builder, "Proxy-Authorization: %s\r\n", rt_args(credentials.get()).data());
  if (!text_append(&text.builder, "\r\n", kCrlfLength)) return kNoMemory;
  // No session yet: the CONNECT goes over the plain socket to the proxy.
  return connection_send_all(ctx, req, text.builder.text, text.builder.length);
}

// Whether the reply read so far ends with its empty line. Its lines end in
// CR LF, or in a bare LF as some proxies write them (and curl reads them).
bool ends_reply(const char *head, uint32_t used) {
  if (used < 2 || head[used - 1] != '\n') return false;
  return head[used - 2] == '\n' || (used >= 3 && head[used - 2] == '\r' && head[used - 3] == '\n');
}

// Reads the proxy's reply head a byte at a time, so that not one byte of
// what follows its empty line (the server's first TLS record) is taken: 1
// with the proxy's status and fields in (a 407's challenge is read from
// them), 0 for a reply that is no head, or kNoMemory.
int read_connect_reply(bexta_ctx *ctx, bexta_request *req) {
  char head[kTunnelReplyLimit];
  uint32_t used = 0;
  do {
    if (used + 1 == sizeof head) return 0;
    int32_t n = connection_recv(ctx, req, head + used, 1);
    if (n != 1 || head[used] == '\0') return 0;
    ++used;
  } while (!ends_reply(head, used));
  // The head parser reads CR LF lines: a bare LF becomes one.
  char lines[2 * kTunnelReplyLimit];
  size_t length = 0;
  for (uint32_t i = 0; i < used; ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) lines[length++] = '\r';
    lines[length++] = head[i];
  }
  char *end = lines + length - kCrlfLength;  // behind the last line's CR LF
  *end = '\0';
  return parse_response_head(ctx, req, lines, end);
}

// The proxy asked for credentials: answered when the proxy text named some
// (the CONNECT then goes again), else the call ends.
int answer_connect_challenge(bexta_ctx *ctx, bexta_request *req) {
  switch (answer_proxy_challenge(ctx, req)) {
    case challenge_outcome::kAnswer:
      return kTunnelAnswerDue;
    case challenge_outcome::kNoMemory:
      return kNoMemory;
    default:
      break;
  }
  return fail_with(ctx, BEXTA_E_PROXY_AUTH, 0);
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
  if (replied == 1 && std::strcmp(req->resp.status, kProxyAuthStatus) == 0)
    return answer_connect_challenge(ctx, req);
  set_last_error_if_none(ctx, BEXTA_E_PROXY_TUNNEL_REFUSED);
  return 0;
}
