// Reading one response: its head and disposition when it is new, then the
// body, whole or one piece of it, into the buffer handed to the caller.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

// Room beyond a chunked piece for the framing that comes with its data.
constexpr uint32_t kFramingSlack = 4096;

// Where the final response's body ends, when that is known without waiting
// for the server to close: a response to HEAD, a 204 and a 304 have none
// (the call ends at the empty line after the head, whatever the head
// announces), a Content-Length counts it (the head reader took its count),
// and a chunked body's framing tells its end instead.
void settle_body_bound(bexta_request *req) {
  if (response_is_bodiless(req)) {
    req->conn.body_bounded = 1;
    req->conn.body_left = 0;
  } else if (chunked_body_started(&req->conn.chunks)) {
    req->conn.body_bounded = 0;
    req->conn.body_left = 0;
  }
}

// The size of one read: the caller's piece, else the Content-Length, else the
// growth step. A negative size stands for more than any block may hold: the
// allocation fails.
uint32_t body_step(const bexta_request *req, int32_t piece_size) {
  int32_t size = piece_size;
  if (size == 0) size = req->resp.content_length != 0 ? req->resp.content_length : kBodyStep;
  return static_cast<uint32_t>(size);
}

}  // namespace

// The body buffer handed to the caller, kept by the request; null when it
// cannot be had.
char *new_body_buffer(bexta_ctx *ctx, bexta_request *req, char **body_out, uint32_t size) {
  auto *buf = static_cast<char *>(heap_alloc(ctx->rtctx, size));
  req->resp.body_buf = buf;
  *body_out = buf;
  return buf;
}

// The body buffer grown; null, with the buffer as it was, when the growth
// cannot be had.
char *grow_body_buffer(bexta_ctx *ctx, bexta_request *req, char **body_out, uint32_t *capacity) {
  uint32_t grown = buffer_capacity_after(*capacity, kBodyStep);
  auto *buf = static_cast<char *>(heap_realloc(ctx->rtctx, req->resp.body_buf, grown));
  if (!buf) return nullptr;
  req->resp.body_buf = buf;
  *body_out = buf;
  *capacity = grown;
  return buf;
}

// The read failed: the caller gets no buffer and 0 bytes.
body_result fail_body(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                      int32_t reason) {
  if (reason != 0) set_last_error(ctx, reason);
  release_owned(ctx->rtctx, &req->resp.body_buf);
  *body_out = nullptr;
  *length_out = 0;
  return body_result::kFailed;
}

namespace {

// A body without a known end, whole: whatever arrives goes into the buffer,
// which grows until the server closes the connection.
body_result read_to_close(bexta_ctx *ctx, bexta_request *req, char **body_out,
                          int32_t *length_out) {
  uint32_t capacity = kBodyStep;
  char *buf = new_body_buffer(ctx, req, body_out, capacity);
  if (!buf) return body_result::kNoMemory;
  uint32_t held = 0;
  for (;;) {
    if (held == capacity) {
      buf = grow_body_buffer(ctx, req, body_out, &capacity);
      if (!buf) return body_result::kNoMemory;
    }
    int32_t got = receive_available(ctx, req, buf + held, capacity - held);
    if (got < 0) return fail_body(ctx, req, body_out, length_out, 0);
    if (got == 0) return body_result::kComplete;
    held += static_cast<uint32_t>(got);
    *length_out = static_cast<int32_t>(held);
  }
}

// A whole body of known length that came entirely behind its head, with
// nothing after it, already sits alone in the pending block: that block
// becomes the body buffer, with no new block and no copy. False when the
// bytes are not exactly that.
bool adopt_pending_body(bexta_request *req, char **body_out, uint32_t want) {
  request_connection &c = req->conn;
  if (want == 0 || !c.body_bounded || c.pending_len != want || c.pending_pos != c.pending_buf)
    return false;
  req->resp.body_buf = c.pending_buf;
  *body_out = c.pending_buf;
  c.pending_buf = c.pending_pos = nullptr;
  c.pending_len = 0;
  return true;
}

constexpr int32_t kFillNoMemory = -2;

// Up to want bytes of the body in the buffer handed to the caller: the count
// read, -1 when the read failed (recorded), or kFillNoMemory.
int32_t fill_body(bexta_ctx *ctx, bexta_request *req, char **body_out, uint32_t want, bool whole,
                  bool arrived) {
  if (whole && adopt_pending_body(req, body_out, want)) return static_cast<int32_t>(want);
  // No more room than the known rest of the body can fill: a response to HEAD
  // for a large resource must not need a buffer of its whole length.
  char *buf = new_body_buffer(ctx, req, body_out, want > 0 ? want : 1);
  if (!buf) return kFillNoMemory;
  if (want == 0) return 0;
  return arrived ? receive_available(ctx, req, buf, want) : receive_bytes(ctx, req, buf, want);
}

// One read of a piece of the caller's size, or of a body of known length:
// it blocks until the buffer is full or the server closes, and never reads
// past a known end of the body.
body_result read_step(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                      int32_t piece_size) {
  uint32_t step = body_step(req, piece_size);
  uint32_t want = step;
  if (req->conn.body_bounded && req->conn.body_left < want)
    want = static_cast<uint32_t>(req->conn.body_left);
  // A piece as it arrives is whatever one read gives.
  bool arrived = piece_size > 0 && pieces_as_arrived(ctx);
  int32_t got = fill_body(ctx, req, body_out, want, piece_size == 0, arrived);
  if (got == kFillNoMemory) return body_result::kNoMemory;
  if (got < 0) return fail_body(ctx, req, body_out, length_out, 0);
  auto received = static_cast<uint32_t>(got);
  *length_out = got;
  // Only a read of nothing means the close when a piece is what arrived.
  bool closed = arrived ? received == 0 && want > 0 : received < want;
  if (req->conn.body_bounded) {
    req->conn.body_left -= received;
    // Lost data is no complete body: the connection closed before the end
    // that the Content-Length announced.
    if (closed) return fail_body(ctx, req, body_out, length_out, BEXTA_E_SHORT_BODY);
  }
  if (arrived) {
    bool ended = req->conn.body_bounded ? req->conn.body_left == 0 && received < step : closed;
    return ended || want == 0 ? body_result::kComplete : body_result::kMoreData;
  }
  if (received < step || piece_size == 0) return body_result::kComplete;
  return body_result::kMoreData;
}

}  // namespace

entry_outcome end_chunked(bexta_ctx *ctx, bexta_request *req) {
  // Bytes behind the stream are no part of this body, and leave the
  // connection unfit for another request.
  if (req->conn.pending_len > 0) req->conn.surplus = 1;
  drop_pending(ctx, req);
  return add_decoded_length(req->resp.headers, req->conn.chunks.decoded);
}

namespace {

// The read's result at the end of a chunked stream: kComplete once the
// length is in.
body_result chunked_body_end(bexta_ctx *ctx, bexta_request *req, char **body_out,
                             int32_t *length_out) {
  switch (end_chunked(ctx, req)) {
    case entry_outcome::kAdded:
      return body_result::kComplete;
    case entry_outcome::kNoMemory:
      return body_result::kNoMemory;
    case entry_outcome::kRefused:
      break;
  }
  return fail_body(ctx, req, body_out, length_out, BEXTA_E_BAD_CHUNKED);
}

// Reads raw chunked bytes behind the decoded ones and decodes them in place,
// until the piece is full (pieces), the stream has ended, or it fails. The
// buffer holds the decoded bytes, then at most a framing line not yet whole.
body_result read_chunked(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                         int32_t piece_size) {
  bexta_chunk_state *chunks = &req->conn.chunks;
  bool whole = piece_size == 0;
  bool arrived = !whole && pieces_as_arrived(ctx);
  auto piece = static_cast<uint32_t>(piece_size);
  // A piece's buffer has room for some framing beyond the piece, so that the
  // piece fills in one read more often than not; what is read past it waits
  // as pending bytes. A large piece starts smaller and grows as bytes come,
  // so that a short body never needs a block of the whole piece size.
  uint32_t capacity = kBodyStep;
  if (chunked_body_ended(chunks)) {
    capacity = 1;
  } else if (!whole) {
    uint32_t most = piece + (piece < kFramingSlack ? piece : kFramingSlack);
    capacity = most < kPieceStart ? most : kPieceStart;
  }
  char *buf = new_body_buffer(ctx, req, body_out, capacity);
  if (!buf) return body_result::kNoMemory;
  uint64_t limit = whole ? kWholeBodyLimit : UINT64_MAX;
  uint32_t out = 0;
  uint32_t end = 0;
  while (!chunked_body_ended(chunks) && (whole || out < piece)) {
    // A full buffer grows: a whole body, a large piece, or a framing line
    // that fills the rest of a piece's room.
    if (end == capacity) {
      buf = grow_body_buffer(ctx, req, body_out, &capacity);
      if (!buf) return body_result::kNoMemory;
    }
    int32_t got = receive_available(ctx, req, buf + end, capacity - end);
    if (got < 0) return fail_body(ctx, req, body_out, length_out, 0);
    if (got == 0) {
      // A trailer line cut short by the close is not read.
      if (!end_chunks_at_close(chunks))
        return fail_body(ctx, req, body_out, length_out, BEXTA_E_SHORT_BODY);
      body_result ended = chunked_body_end(ctx, req, body_out, length_out);
      if (ended != body_result::kComplete) return ended;
      break;
    }
    uint32_t in = out;
    end += static_cast<uint32_t>(got);
    chunk_result r =
        decode_chunks(chunks, req->resp.headers, buf, &out, &in, end, whole ? end : piece, limit);
    if (r == kChunksBroken) return fail_body(ctx, req, body_out, length_out, BEXTA_E_BAD_CHUNKED);
    if (r == kChunksNoMemory) return body_result::kNoMemory;
    *length_out = static_cast<int32_t>(out);
    if (r == kChunksEnded) {
      if (in < end) req->conn.surplus = 1;
      body_result ended = chunked_body_end(ctx, req, body_out, length_out);
      if (ended != body_result::kComplete) return ended;
      break;
    }
    // A full piece, or one as it arrived: raw bytes behind it are the first
    // of the next one.
    if ((!whole && out == piece) || (arrived && out > 0)) {
      if (in < end && !put_back_pending(ctx, req, buf + in, end - in))
        return body_result::kNoMemory;
      break;
    }
    // The line not yet whole moves down behind the decoded bytes.
    if (in > out) std::memmove(buf + out, buf + in, end - in);
    end = out + (end - in);
  }
  // A piece filled to the last byte is a full piece, even when the stream
  // ended with it: the next read gives the end with 0 bytes.
  if (!whole && out == piece) return body_result::kMoreData;
  if (arrived && !chunked_body_ended(chunks)) return body_result::kMoreData;
  return body_result::kComplete;
}

}  // namespace

void discard_response(bexta_ctx *ctx, bexta_request *req) {
  req->resp.more_data = 0;
  req->resp.content_length = 0;
  drop_pending(ctx, req);
  release_coding(ctx->rtctx, &req->conn.coding);
  release_entryarr(&req->resp.headers);
}

head_decision begin_response(bexta_ctx *ctx, bexta_request *req) {
  req->conn.chunks = bexta_chunk_state{};
  int read = read_response_head(ctx, req);
  if (read != 1) return read == 0 ? head_decision::kFail : head_decision::kNoMemory;
  reuse_note note;
  note_for_repeat(ctx, req, &note);
  head_decision decision = apply_status(ctx, req);
  if (decision == head_decision::kDeliver) {
    settle_body_bound(req);
    if (!start_decoding(ctx, req)) return head_decision::kNoMemory;
  }
  // A redirect or a Digest answer to the same route takes the connection
  // from the pool again.
  if (decision == head_decision::kRedirect || decision == head_decision::kAnswerChallenge)
    keep_for_repeat(ctx, req, note);
  return decision;
}

body_result read_response(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                          int32_t piece_size) {
  *body_out = nullptr;
  *length_out = 0;
  release_owned(ctx->rtctx, &req->resp.body_buf);
  if (body_decoded(req)) return read_decoded(ctx, req, body_out, length_out, piece_size);
  if (chunked_body_started(&req->conn.chunks))
    return read_chunked(ctx, req, body_out, length_out, piece_size);
  // Without a length the whole body is what comes until the server closes;
  // a negative Content-Length is a size no block holds.
  if (piece_size == 0 && !req->conn.body_bounded && req->resp.content_length == 0)
    return read_to_close(ctx, req, body_out, length_out);
  return read_step(ctx, req, body_out, length_out, piece_size);
}
