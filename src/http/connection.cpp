// The request's connection: each send and receive, over the socket or the
// TLS session on it, with the reason of a failure recorded; and TLS over the
// socket with the client context's provider, made on the first secure exchange.
#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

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

// A TLS failure's reason; a time-out at the end of the call is the call's.
int32_t tls_reason(const bexta_ctx *ctx, plat_tls_failure failure) {
  int32_t reason = reason_of(failure);
  return reason == BEXTA_E_TIMEOUT ? timeout_reason(ctx, reason) : reason;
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

}  // namespace

int start_tls(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  plat_tls_provider *provider = provider_of(rt);
  if (!provider) return fail_with(ctx, BEXTA_E_TLS_UNAVAILABLE, 0);
  if (!req->conn.tls_block)
    req->conn.tls_block = static_cast<plat_tls *>(heap_alloc(rt, plat_tls_session_size()));
  if (!req->conn.tls_block) return 0;
  plat_tls_failure failure =
      plat_tls_open(provider, req->conn.tls_block, req->conn.sock, req->settings.host,
                    static_cast<uint16_t>(req->settings.port), io_wait_limit_of(ctx));
  req->conn.tls = req->conn.tls_block;
  if (failure != kTlsNoFailure) {
    end_tls(req);
    return fail_with(ctx, tls_reason(ctx, failure), 0);
  }
  return 1;
}

int32_t connection_send(bexta_ctx *ctx, bexta_request *req, const char *data, int32_t length) {
  if (call_time_over(ctx)) return fail_with(ctx, BEXTA_E_CALL_TIMEOUT, kPlatTimedOut);
  if (!req->conn.tls) {
    int32_t n = plat_send(req->conn.sock, data, length, io_timeout_of(ctx));
    if (n <= 0)
      set_last_error(ctx, n == kPlatTimedOut ? timeout_reason(ctx, BEXTA_E_TIMEOUT) : BEXTA_E_SEND);
    return n;
  }
  plat_tls_set_wait_limit(req->conn.tls, io_wait_limit_of(ctx));
  int32_t n = plat_tls_send(req->conn.tls, data, length);
  if (n >= 0) return n;
  plat_tls_failure failure = plat_tls_last_failure(req->conn.tls);
  set_last_error(ctx, tls_reason(ctx, failure));
  return failure == kTlsTimedOut ? kPlatTimedOut : -1;
}

int32_t connection_recv(bexta_ctx *ctx, bexta_request *req, char *data, int32_t length) {
  if (call_time_over(ctx)) return fail_with(ctx, BEXTA_E_CALL_TIMEOUT, -1);
  if (!req->conn.tls) {
    int32_t n = plat_recv(req->conn.sock, data, length, io_timeout_of(ctx));
    if (n >= 0) return n;
    return fail_with(
        ctx, n == kPlatTimedOut ? timeout_reason(ctx, BEXTA_E_TIMEOUT) : BEXTA_E_RECEIVE, -1);
  }
  plat_tls_set_wait_limit(req->conn.tls, io_wait_limit_of(ctx));
  int32_t n = plat_tls_recv(req->conn.tls, data, length);
  if (n >= 0) return n;
  return fail_with(ctx, tls_reason(ctx, plat_tls_last_failure(req->conn.tls)), -1);
}

int connection_send_all(bexta_ctx *ctx, bexta_request *req, const char *data, size_t length) {
  while (length > 0) {
    int32_t n = connection_send(ctx, req, data, io_size(length));
    // A send takes at least one byte or fails; 0 would loop for ever.
    if (n <= 0) {
      // The server may yet read what is stuck in the socket: the time-out
      // ends the connection.
      if (n == kPlatTimedOut) close_connection(req);
      return 0;
    }
    length -= static_cast<size_t>(n);
    data += n;
  }
  return 1;
}

int32_t connection_wait(bexta_ctx *ctx, bexta_request *req) {
  if (req->conn.tls && plat_tls_pending(req->conn.tls)) return 1;
  if (call_time_over(ctx)) return fail_with(ctx, BEXTA_E_CALL_TIMEOUT, -1);
  int ready = plat_await_recv(req->conn.sock, io_timeout_of(ctx));
  if (ready == 1) return 1;
  return fail_with(ctx, ready == 0 ? timeout_reason(ctx, BEXTA_E_TIMEOUT) : BEXTA_E_RECEIVE, -1);
}
