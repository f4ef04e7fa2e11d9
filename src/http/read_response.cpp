// Reading one response: its head and disposition when it is new, then the
// body, whole or one piece of it, into the buffer handed to the caller.
#include "bexut.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

constexpr char kBodyTag[] = "RSP";

// A length written with digits, as the head reader reads it (white space, a
// sign, digits); a value without digits means the length is unknown.
bool written_with_digits(const char *value) {
  while (is_number_space(*value)) ++value;
  if (*value == '+' || *value == '-') ++value;
  return *value >= '0' && *value <= '9';
}

// Where the final response's body ends, when that is known without waiting
// for the server to close: a response to HEAD has none, a Content-Length
// counts it. A chunked body was bounded when it was decoded.
void settle_body_bound(bexta_request *req) {
  if (req->body_bounded) return;
  if (req->method == kMethodHead) {
    req->body_bounded = 1;
    req->body_left = 0;
    return;
  }
  const char *length = bexen_find_value(req->resp_headers, kContentLengthHeader, -1);
  if (length && written_with_digits(length) && req->content_length >= 0) {
    req->body_bounded = 1;
    req->body_left = static_cast<uint32_t>(req->content_length);
  }
}

// The size of one read: the caller's piece, else the Content-Length, else the
// growth step. A negative size stands for more than any block may hold: the
// allocation fails.
uint32_t body_step(const bexta_request *req, int32_t piece_size) {
  int32_t size = piece_size;
  if (size == 0) size = req->content_length != 0 ? req->content_length : kBodyStep;
  return static_cast<uint32_t>(size);
}

// Reads up to step bytes at dest, no further than a known end of the body.
int32_t receive_step(bexta_ctx *ctx, bexta_request *req, char *dest, uint32_t step) {
  uint32_t want = step;
  if (req->body_bounded && req->body_left < want) want = req->body_left;
  int32_t got = want > 0 ? receive_bytes(ctx, req, dest, want) : 0;
  if (got > 0 && req->body_bounded) req->body_left -= static_cast<uint32_t>(got);
  return got;
}

// One body read: a piece of the caller's size, else the Content-Length, else
// a buffer that grows until the body ends.
bexta_status read_body(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                       int32_t piece_size) {
  bexta_rtctx *rt = ctx->rtctx;
  release_owned(rt, &req->body_buf);
  uint32_t step = body_step(req, piece_size);
  // No more room than the known rest of the body can fill: a response to HEAD
  // for a large resource must not need a buffer of its whole length.
  uint32_t room = step;
  if (req->body_bounded && req->body_left < room) room = req->body_left > 0 ? req->body_left : 1;
  auto *buf = static_cast<char *>(heap_alloc(rt, room, kBodyTag));
  req->body_buf = buf;
  *body_out = buf;
  uint32_t held = 0;
  for (;;) {
    int32_t got = receive_step(ctx, req, buf + held, step);
    if (got < 0) {
      release_owned(rt, &req->body_buf);
      *body_out = nullptr;
      *length_out = 0;
      return kExchangeFailed;
    }
    auto received = static_cast<uint32_t>(got);
    held += received;
    *length_out = static_cast<int32_t>(held);
    // Short of a full step: the body has ended. Over TLS a stream that ends
    // before the announced length is a cut body (a truncation an attacker can
    // make by closing the socket), never a complete one.
    if (received < step && req->tls && req->body_bounded && req->body_left > 0) {
      release_owned(rt, &req->body_buf);
      *body_out = nullptr;
      *length_out = 0;
      return fail_with(ctx, BEXTA_E_SHORT_BODY, kExchangeFailed);
    }
    if (received < step) return kExchangeComplete;
    if (piece_size != 0) return kExchangeMoreData;
    if (req->content_length != 0) return kExchangeComplete;
    buf = static_cast<char *>(heap_realloc(rt, buf, held + step, held, kBodyTag));
    req->body_buf = buf;
    *body_out = buf;
  }
}

}  // namespace

void discard_response(bexta_ctx *ctx, bexta_request *req) {
  req->more_data = 0;
  req->content_length = 0;
  drop_pending(ctx, req);
  release_entryarr(&req->resp_headers);
}

bexta_status read_response(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                           int32_t piece_size) {
  *body_out = nullptr;
  *length_out = 0;
  if (req->more_data == 0) {
    req->body_bounded = 0;
    req->body_left = 0;
    if (!read_response_head(ctx, req)) return kExchangeFailed;
    bexta_status code = apply_status(ctx, req);
    if (code != kExchangeComplete) return code;
    settle_body_bound(req);
  }
  return read_body(ctx, req, body_out, length_out, piece_size);
}
