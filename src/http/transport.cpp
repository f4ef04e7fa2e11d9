// Carrying a request's bytes: connecting to the server or the proxy (and
// through the tunnel, then TLS, for a secure request), and reading response
// bytes, pending ones first.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65535;

// Hands out up to count pending bytes; the buffer goes once it is emptied.
uint32_t take_pending(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count) {
  uint32_t n = count < req->conn.pending_len ? count : req->conn.pending_len;
  std::memcpy(dest, req->conn.pending_pos, n);
  if (n == req->conn.pending_len) {
    drop_pending(ctx, req);
  } else {
    req->conn.pending_pos += n;
    req->conn.pending_len -= n;
  }
  return n;
}

// The one read of the connection, plain or TLS: whatever has arrived, up to
// count bytes; 0 when the peer has ended the stream, -1 on failure or
// time-out (recorded).
int32_t receive_some(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count) {
  return connection_recv(ctx, req, dest, io_size(count));
}

// The parts of a "host:port" text, an IPv6 literal in brackets.
struct peer_text {
  const char *host;
  size_t host_length;
  bool bracketed;
  char digits[kDecimalDigitsMax];
  size_t digit_count;
  size_t length;  // of the whole text
};

peer_text peer_text_of(const char *host, int32_t port) {
  peer_text p;
  p.host = host;
  p.host_length = std::strlen(host);
  p.bracketed = host_needs_brackets(host);
  p.digit_count = write_decimal(static_cast<uint32_t>(port), p.digits);
  p.length = p.host_length + (p.bracketed ? 2 : 0) + 1 + p.digit_count;
  return p;
}

// Writes the text and its terminator at out, which has room for both.
void write_peer(const peer_text &p, char *out) {
  char *at = out;
  if (p.bracketed) *at++ = '[';
  std::memcpy(at, p.host, p.host_length);
  at += p.host_length;
  if (p.bracketed) *at++ = ']';
  *at++ = ':';
  std::memcpy(at, p.digits, p.digit_count);
  at[p.digit_count] = '\0';
}

// The longest peer text compared on the stack before a block is made for it.
constexpr size_t kPeerRoom = 320;

// "host:port" of where the connection goes, for the host to read back; a
// handle whose next connection goes to the same place keeps the text it
// has. False when the block cannot be had.
bool note_peer(bexta_ctx *ctx, bexta_request *req, const char *host, int32_t port) {
  peer_text p = peer_text_of(host, port);
  if (req->outcome.peer && p.length < kPeerRoom) {
    char room[kPeerRoom];
    write_peer(p, room);
    if (std::strcmp(room, req->outcome.peer) == 0) return true;
  }
  auto *peer = static_cast<char *>(heap_alloc(ctx->rtctx, p.length + 1));
  if (!peer) return false;
  write_peer(p, peer);
  release_owned(ctx->rtctx, &req->outcome.peer);
  req->outcome.peer = peer;
  return true;
}

// Where the request's connection goes: the proxy when it goes through one.
const char *connection_target(const bexta_ctx *ctx, const bexta_request *req, int32_t *port) {
  *port = req->settings.port;
  return req->conn.via_proxy ? proxy_for(ctx, req, port) : req->settings.host;
}

// One connection to the server or the proxy, and the tunnel and TLS over it
// for a secure URL: 1, 0, or kTunnelAnswerDue.
int connect_once(bexta_ctx *ctx, bexta_request *req) {
  close_connection(req);
  // Until this connection is made there is none to tell of.
  req->outcome.peer_address[0] = '\0';
  int32_t port = 0;
  const char *host = connection_target(ctx, req, &port);
  if (host && !note_peer(ctx, req, host, port)) return 0;
  // The address record holds 16 bits: a port it cannot hold is refused rather
  // than cut down to some other port. URLs hold only 1 to 65535, so this is a
  // proxy's port.
  if (port < kLowestPort || port > kHighestPort) return fail_with(ctx, BEXTA_E_CONNECT, 0);
  plat_address_list addresses;
  if (plat_resolve(host, &addresses) == 0) return fail_with(ctx, BEXTA_E_RESOLVE, 0);
  if (!connect_addresses(ctx, req, addresses, static_cast<uint16_t>(port))) return 0;
  if (!req->settings.secure) return 1;
  if (req->conn.via_proxy) {
    int tunnel = open_tunnel(ctx, req);
    if (tunnel != 1) return tunnel == kTunnelAnswerDue ? tunnel : 0;
  }
  return start_tls(ctx, req);
}

}  // namespace

bool note_connection_peer(bexta_ctx *ctx, bexta_request *req) {
  int32_t port = 0;
  const char *host = connection_target(ctx, req, &port);
  return !host || note_peer(ctx, req, host, port);
}

void note_peer_address(bexta_request *req) {
  format_address(req->conn.address, req->conn.address_port, req->outcome.peer_address);
}

int connect_addresses(bexta_ctx *ctx, bexta_request *req, const plat_address_list &addresses,
                      uint16_t port) {
  int32_t reason = BEXTA_E_CONNECT;
  for (uint32_t i = 0; i < addresses.count; ++i) {
    if (call_time_over(ctx)) return fail_with(ctx, BEXTA_E_CALL_TIMEOUT, 0);
    const plat_address &address = addresses.items[i];
    plat_socket s = plat_tcp_socket(address.family);
    // No socket of this family (no IPv6 here): the next address may do.
    if (s == 0) continue;
    int connected = plat_connect(s, &address, port, connect_timeout_of(ctx));
    if (connected == 0) {
      req->conn.sock = s;
      req->conn.address = address;
      req->conn.address_port = port;
      note_peer_address(req);
      return 1;
    }
    // A socket that timed out may still connect later: each goes at once.
    plat_close(s);
    if (connected == kPlatTimedOut) reason = timeout_reason(ctx, BEXTA_E_CONNECT_TIMEOUT);
  }
  return fail_with(ctx, reason, 0);
}

int connect_server(bexta_ctx *ctx, bexta_request *req) {
  // The proxy's challenge to a CONNECT is answered once (and once more for
  // a stale nonce), so this ends.
  for (;;) {
    int connected = connect_once(ctx, req);
    if (connected != kTunnelAnswerDue) return connected;
  }
}

int32_t receive_bytes(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count) {
  uint32_t remaining = count;
  if (req->conn.pending_buf) {
    uint32_t n = take_pending(ctx, req, dest, count);
    dest += n;
    remaining -= n;
  }
  while (remaining > 0) {
    int32_t n = receive_some(ctx, req, dest, remaining);
    if (n < 0) return -1;
    if (n == 0) break;  // the peer has closed the connection
    dest += n;
    remaining -= static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(count - remaining);
}

int32_t receive_available(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t count) {
  if (count == 0) return 0;
  if (req->conn.pending_buf) {
    if (req->conn.pending_len > 0)
      return static_cast<int32_t>(
          take_pending(ctx, req, dest, static_cast<uint32_t>(io_size(count))));
    drop_pending(ctx, req);
  }
  return receive_some(ctx, req, dest, count);
}

bool put_back_pending(bexta_ctx *ctx, bexta_request *req, const char *bytes, uint32_t count) {
  if (count == 0) return true;
  uint32_t total = count + req->conn.pending_len;
  auto *block = static_cast<char *>(heap_alloc(ctx->rtctx, total));
  if (!block) return false;
  std::memcpy(block, bytes, count);
  if (req->conn.pending_len > 0)
    std::memcpy(block + count, req->conn.pending_pos, req->conn.pending_len);
  drop_pending(ctx, req);
  req->conn.pending_buf = req->conn.pending_pos = block;
  req->conn.pending_len = total;
  return true;
}
