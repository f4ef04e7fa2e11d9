// Kept-alive connections: the route a request's connection serves, whether
// it may serve another request after a response, and taking one from the
// client context's pool or giving it back.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

constexpr char kConnectionHeader[] = "Connection";
// The body of a redirect or a challenge is read and dropped for the
// connection's sake only when it is this short; a longer one costs more
// than a new connection.
constexpr uint64_t kRepeatDrainLimit = 64 * 1024;
constexpr size_t kDrainStep = 4096;
// The version as the status line parser keeps it, without "HTTP/".
constexpr char kHttp11[] = "1.1";
constexpr char kHttp10[] = "1.0";

// Whether the comma-separated list holds the token, letter case ignored.
bool lists_token(const char *list, const char *token) {
  size_t length = std::strlen(token);
  for (const char *p = list; *p;) {
    p = skip_spaces_tabs(p);
    const char *end = p + std::strcspn(p, ",");
    const char *last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t')) --last;
    if (static_cast<size_t>(last - p) == length && rt_strnicmp(p, token, length) == 0) return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

// HTTP/1.1 keeps the connection unless the server says close; HTTP/1.0
// closes it unless the server says keep-alive.
bool server_keeps_connection(const bexta_request *req) {
  const char *connection = bexen_find_value(req->resp.headers, kConnectionHeader, -1);
  if (std::strcmp(req->resp.version, kHttp11) == 0)
    return !connection || !lists_token(connection, "close");
  return std::strcmp(req->resp.version, kHttp10) == 0 && connection &&
         lists_token(connection, "keep-alive");
}

// The body was read to its known end, and not one byte more came (nor is
// waiting in the TLS session).
bool body_ended_cleanly(const bexta_request *req) {
  // A request body cut short by an early answer leaves its rest unsent.
  if (req->conn.body_cut || req->conn.surplus || req->conn.pending_len > 0) return false;
  if (req->conn.tls && plat_tls_pending(req->conn.tls)) return false;
  if (chunked_body_started(&req->conn.chunks)) return chunked_body_ended(&req->conn.chunks);
  return req->conn.body_bounded && req->conn.body_left == 0;
}

// A route's text as it is put together; it stops growing once the room is
// full.
struct route_text {
  char *at;
  size_t used;
  bool fits;
};

void add(route_text *r, const char *text, size_t length) {
  if (!r->fits || length >= kRouteRoom - r->used) {
    r->fits = false;
    return;
  }
  std::memcpy(r->at + r->used, text, length);
  r->used += length;
}

// A host goes in in lower case, so that routes compare byte for byte; a
// port as its decimal digits (a proxy's may be any int32_t).
void add_authority(route_text *r, const char *host, int32_t port) {
  size_t from = r->used;
  add(r, host, std::strlen(host));
  for (size_t i = from; r->fits && i < r->used; ++i) {
    if (r->at[i] >= 'A' && r->at[i] <= 'Z') r->at[i] = static_cast<char>(r->at[i] - 'A' + 'a');
  }
  char digits[kDecimalDigitsMax + 1];
  size_t length = 0;
  if (port < 0) digits[length++] = '-';
  length += write_decimal(port < 0 ? 0 - static_cast<uint64_t>(port) : static_cast<uint64_t>(port),
                          digits + length);
  add(r, ":", 1);
  add(r, digits, length);
}

// "h|host:port" or "s|host:port" for a direct request, "s|host:port>proxy:port"
// for one through a tunnel, "p|proxy:port" for a plain one through a proxy,
// which serves any origin. False when the texts do not fit the room.
bool route_of(const bexta_ctx *ctx, const bexta_request *req, char (&route)[kRouteRoom]) {
  int32_t proxy_port = 0;
  const char *proxy = req->conn.via_proxy ? proxy_for(ctx, req, &proxy_port) : nullptr;
  const char *host = req->settings.host ? req->settings.host : "";
  route_text r{route, 0, true};
  if (proxy && !req->settings.secure) {
    add(&r, "p|", 2);
    add_authority(&r, proxy, proxy_port);
  } else {
    add(&r, req->settings.secure ? "s|" : "h|", 2);
    add_authority(&r, host, req->settings.port);
    if (proxy) {
      add(&r, ">", 1);
      add_authority(&r, proxy, proxy_port);
    }
  }
  route[r.used] = '\0';
  return r.fits;
}

}  // namespace

int open_connection(bexta_ctx *ctx, bexta_request *req, bool fresh) {
  close_connection(req);
  req->conn.reused = 0;
  req->conn.answered = 0;
  req->conn.surplus = 0;
  char route[kRouteRoom];
  if (!fresh && keep_alive_of(ctx) && route_of(ctx, req, route) &&
      pool_take(ctx->rtctx, route, &req->conn)) {
    req->conn.reused = 1;
    note_peer_address(req);
    return note_connection_peer(ctx, req) ? 1 : 0;
  }
  return connect_server(ctx, req);
}

void finish_connection(bexta_ctx *ctx, bexta_request *req) {
  char route[kRouteRoom];
  if (keep_alive_of(ctx) && req->conn.sock != 0 && body_ended_cleanly(req) &&
      server_keeps_connection(req) && route_of(ctx, req, route) &&
      pool_put(ctx->rtctx, route, &req->conn))
    return;
  close_connection(req);
}

void note_for_repeat(const bexta_ctx *ctx, const bexta_request *req, reuse_note *note) {
  // Only a redirect or a challenge repeats the request (an interim head's
  // bytes are the next head's, not a body's).
  const char *status = req->resp.status;
  bool repeats =
      status[0] == '3' || std::strcmp(status, "401") == 0 || std::strcmp(status, "407") == 0;
  note->noted = repeats && keep_alive_of(ctx) && req->conn.sock != 0 &&
                server_keeps_connection(req) && route_of(ctx, req, note->route);
  note->pending = req->conn.pending_len;
}

void keep_for_repeat(bexta_ctx *ctx, bexta_request *req, const reuse_note &note) {
  uint64_t left = req->settings.method == BEXTA_METHOD_HEAD ? 0 : req->conn.body_left;
  // The body bytes that came with the head are still pending (a Digest
  // answer) or went with the response (a redirect); more than the body is
  // no clean end.
  if (!note.noted || req->conn.body_cut || req->resp.transfer_encoding || !req->conn.body_bounded ||
      note.pending > left || left - note.pending > kRepeatDrainLimit) {
    close_connection(req);
    return;
  }
  left -= note.pending;
  drop_pending(ctx, req);
  // A failed read here only ends the connection: the repeat goes on a new
  // one, and the call's reason is not this read's.
  int32_t reason = last_error_of(ctx);
  char sink[kDrainStep];
  while (left > 0) {
    int32_t want = static_cast<int32_t>(left < sizeof sink ? left : sizeof sink);
    int32_t got = connection_recv(ctx, req, sink, want);
    if (got <= 0) break;
    left -= static_cast<uint64_t>(got);
  }
  set_last_error(ctx, reason);
  bool clean = left == 0 && (!req->conn.tls || !plat_tls_pending(req->conn.tls));
  if (!clean || !pool_put(ctx->rtctx, note.route, &req->conn)) close_connection(req);
}
