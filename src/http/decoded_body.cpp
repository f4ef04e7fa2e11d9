// The content coding of a response body, the last stage of the body chain:
// the body's bytes, with any chunked framing taken off, go through a gzip or
// deflate reader into the buffer handed to the caller, whole or a piece at a
// time, with the reader's state kept between pieces.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "runtime/last_error.h"
#include "util/inflater.h"

namespace {

constexpr char kContentEncodingHeader[] = "Content-Encoding";
// The most body bytes waiting for the reader at once: a read from the
// connection fills at most this much, whatever the piece size.
constexpr uint32_t kCodedStep = uint32_t{64} << 10;
// The most bytes behind the end of a stream read only to reach the body's end.
constexpr uint64_t kRestLimit = uint64_t{256} << 10;

struct coding_name {
  const char *name;
  inflate_coding coding;
};
const coding_name kCodings[] = {
    {"gzip", inflate_coding::kGzip},
    {"x-gzip", inflate_coding::kGzip},
    {"deflate", inflate_coding::kDeflate},
};

void *coding_alloc(void *user, uint32_t size) {
  return heap_alloc(static_cast<bexta_rtctx *>(user), size);
}

void coding_free(void *user, void *block) { heap_free(static_cast<bexta_rtctx *>(user), block); }

// The one coding a Content-Encoding value names (letter case and the blanks
// around it ignored); false for no value, an unknown coding or a list.
bool named_coding(const char *value, inflate_coding *coding) {
  if (!value) return false;
  const char *start = skip_blanks(value);
  const char *end = start + std::strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  for (const coding_name &c : kCodings) {
    size_t n = std::strlen(c.name);
    if (static_cast<size_t>(end - start) == n && rt_strnicmp(start, c.name, n) == 0) {
      *coding = c.coding;
      return true;
    }
  }
  return false;
}

// The value of the response's one Content-Encoding line; null when there is
// none, or more than one (codings in several lines are a list).
const char *only_coding_value(bexen_entryarr *headers) {
  const char *value = nullptr;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor)) {
    if (rt_stricmp(e->name, kContentEncodingHeader) != 0) continue;
    if (value) return nullptr;
    value = e->value;
  }
  return value;
}

// The body is over, to its last byte or as far as it was read: the reader
// and its bytes go.
void end_decoding(bexta_ctx *ctx, bexta_request *req) {
  release_coding(ctx->rtctx, &req->conn.coding);
}

enum class fill_result : uint8_t { kFilled, kFailed, kNoMemory };

// The step's result at the end of a chunked stream: kFilled once its length
// is among the headers.
fill_result chunked_stream_end(bexta_ctx *ctx, bexta_request *req, int32_t *reason) {
  switch (end_chunked(ctx, req)) {
    case entry_outcome::kAdded:
      return fill_result::kFilled;
    case entry_outcome::kNoMemory:
      return fill_result::kNoMemory;
    case entry_outcome::kRefused:
      break;
  }
  *reason = BEXTA_E_BAD_CHUNKED;
  return fill_result::kFailed;
}

// A step of a chunked body: raw bytes behind the framing line not yet whole,
// decoded in place; the data goes to input[0, end), the line not yet whole
// behind it.
fill_result fill_chunked(bexta_ctx *ctx, bexta_request *req, int32_t *reason) {
  bexta_coding_state *c = &req->conn.coding;
  if (c->framed_end == c->capacity) {
    // A framing line fills the block: it grows, up to the decoder's line limit.
    uint32_t grown = buffer_capacity_after(c->capacity, kCodedStep);
    auto *input = static_cast<char *>(heap_realloc(ctx->rtctx, c->input, grown));
    if (!input) return fill_result::kNoMemory;
    c->input = input;
    c->capacity = grown;
  }
  int32_t got = receive_available(ctx, req, c->input + c->framed_end, c->capacity - c->framed_end);
  if (got < 0) return fill_result::kFailed;
  bexta_chunk_state *chunks = &req->conn.chunks;
  if (got == 0) {
    if (!end_chunks_at_close(chunks)) {
      *reason = BEXTA_E_SHORT_BODY;
      return fill_result::kFailed;
    }
    c->body_read = 1;
    return chunked_stream_end(ctx, req, reason);
  }
  uint32_t out = 0;
  uint32_t in = 0;
  uint32_t end = c->framed_end + static_cast<uint32_t>(got);
  chunk_result r =
      decode_chunks(chunks, req->resp.headers, c->input, &out, &in, end, end, UINT64_MAX);
  if (r == kChunksBroken) {
    *reason = BEXTA_E_BAD_CHUNKED;
    return fill_result::kFailed;
  }
  if (r == kChunksNoMemory) return fill_result::kNoMemory;
  c->end = out;
  c->framed_end = out;
  if (r == kChunksEnded) {
    c->body_read = 1;
    return chunked_stream_end(ctx, req, reason);
  }
  if (in > out) std::memmove(c->input + out, c->input + in, end - in);
  c->framed_end = out + (end - in);
  return fill_result::kFilled;
}

// Reads the next body bytes for the reader, once it has taken all it had:
// never past a known end of the body.
fill_result fill_input(bexta_ctx *ctx, bexta_request *req, int32_t *reason) {
  bexta_coding_state *c = &req->conn.coding;
  uint32_t framing = c->framed_end - c->end;
  if (framing > 0) std::memmove(c->input, c->input + c->end, framing);
  c->pos = c->end = 0;
  c->framed_end = framing;
  if (chunked_body_started(&req->conn.chunks)) return fill_chunked(ctx, req, reason);
  uint32_t want = c->capacity;
  if (req->conn.body_bounded && req->conn.body_left < want)
    want = static_cast<uint32_t>(req->conn.body_left);
  int32_t got = want > 0 ? receive_available(ctx, req, c->input, want) : 0;
  if (got < 0) return fill_result::kFailed;
  auto received = static_cast<uint32_t>(got);
  c->end = c->framed_end = received;
  if (req->conn.body_bounded) {
    req->conn.body_left -= received;
    // The connection closed before the end the Content-Length announced.
    if (want > 0 && received == 0) {
      *reason = BEXTA_E_SHORT_BODY;
      return fill_result::kFailed;
    }
    if (req->conn.body_left == 0) c->body_read = 1;
  } else if (received == 0) {
    c->body_read = 1;
  }
  return fill_result::kFilled;
}

// Where one read of the decoded body stands.
struct decoded_read {
  char *buf;
  uint32_t capacity;
  uint32_t limit;  // the piece size, or the most a whole body may hold
  uint32_t out;
  bool as_arrived;  // a piece goes out once the bytes read so far are decoded
};

enum class step_result : uint8_t { kGoOn, kEnded, kFull, kArrived, kFailed, kNoMemory };

// What a read of body bytes makes of a step: filled goes on as told.
step_result after_fill(fill_result f, step_result filled) {
  switch (f) {
    case fill_result::kFilled:
      return filled;
    case fill_result::kFailed:
      return step_result::kFailed;
    case fill_result::kNoMemory:
      break;
  }
  return step_result::kNoMemory;
}

// Makes room for more output: grows the buffer up to the limit; kFull when
// the limit is reached.
step_result make_room(bexta_ctx *ctx, bexta_request *req, char **body_out, decoded_read *r) {
  if (r->out < r->capacity) return step_result::kGoOn;
  if (r->capacity >= r->limit) return step_result::kFull;
  char *buf = grow_body_buffer(ctx, req, body_out, &r->capacity);
  if (!buf) return step_result::kNoMemory;
  r->buf = buf;
  if (r->capacity > r->limit) r->capacity = r->limit;
  return step_result::kGoOn;
}

// One turn of the reader over the bytes waiting for it, then, once it has
// taken them all with room to spare, a read of more.
step_result decode_step(bexta_ctx *ctx, bexta_request *req, decoded_read *r, int32_t *reason) {
  bexta_coding_state *c = &req->conn.coding;
  uint32_t used = 0;
  uint32_t made = 0;
  inflate_result z = inflater_run(c->reader, c->input + c->pos, c->end - c->pos, &used,
                                  r->buf + r->out, r->capacity - r->out, &made);
  c->pos += used;
  r->out += made;
  switch (z) {
    case inflate_result::kEnded:
      return step_result::kEnded;
    case inflate_result::kBroken:
      *reason = BEXTA_E_BAD_ENCODING;
      return step_result::kFailed;
    case inflate_result::kNoMemory:
      return step_result::kNoMemory;
    case inflate_result::kNeedMore:
      break;
  }
  // A full buffer may hold back output: the room comes first.
  if (c->pos < c->end || r->out == r->capacity) return step_result::kGoOn;
  if (c->body_read) {
    // An empty body has nothing to decode; any other ends with its stream.
    if (!inflater_started(c->reader)) return step_result::kEnded;
    *reason = BEXTA_E_BAD_ENCODING;
    return step_result::kFailed;
  }
  // A piece as it arrives waits for no more bytes once it holds some.
  if (r->as_arrived && r->out > 0) return step_result::kArrived;
  return after_fill(fill_input(ctx, req, reason), step_result::kGoOn);
}

// Bytes behind the end of the stream are not part of the body. The rest of a
// body of known end is read and dropped, up to a bound, so that the last
// chunk and its trailer come in as they do without a coding, and a body cut
// short or badly framed fails as it does without one.
fill_result drop_rest(bexta_ctx *ctx, bexta_request *req, int32_t *reason) {
  bexta_coding_state *c = &req->conn.coding;
  bool known_end = req->conn.body_bounded || chunked_body_started(&req->conn.chunks);
  uint64_t dropped = 0;
  while (known_end && !c->body_read && dropped < kRestLimit) {
    dropped += c->end - c->pos;
    c->pos = c->end;
    fill_result f = fill_input(ctx, req, reason);
    if (f != fill_result::kFilled) return f;
  }
  return fill_result::kFilled;
}

}  // namespace

bool start_decoding(bexta_ctx *ctx, bexta_request *req) {
  if (!decodes_content(ctx)) return true;
  // A response to HEAD, or any with no body, has nothing to decode.
  if (req->conn.body_bounded && req->conn.body_left == 0) return true;
  inflate_coding coding{};
  if (!named_coding(only_coding_value(req->resp.headers), &coding)) return true;
  bexta_coding_state *c = &req->conn.coding;
  release_coding(ctx->rtctx, c);
  // A short body of known length needs no block of the whole step.
  uint32_t capacity = kCodedStep;
  if (req->conn.body_bounded && req->conn.body_left < capacity)
    capacity = static_cast<uint32_t>(req->conn.body_left);
  c->input = static_cast<char *>(heap_alloc(ctx->rtctx, capacity));
  if (!c->input) return false;
  c->capacity = capacity;
  c->reader = inflater_create(coding, coding_alloc, coding_free, ctx->rtctx);
  if (!c->reader) {
    release_coding(ctx->rtctx, c);
    return false;
  }
  return true;
}

bool body_decoded(const bexta_request *req) { return req->conn.coding.reader != nullptr; }

body_result read_decoded(bexta_ctx *ctx, bexta_request *req, char **body_out, int32_t *length_out,
                         int32_t piece_size) {
  bool whole = piece_size == 0;
  auto piece = static_cast<uint32_t>(piece_size);
  decoded_read r{nullptr, kBodyStep, whole ? kWholeBodyLimit : piece, 0,
                 !whole && pieces_as_arrived(ctx)};
  if (!whole) r.capacity = piece < kPieceStart ? piece : kPieceStart;
  r.buf = new_body_buffer(ctx, req, body_out, r.capacity);
  if (!r.buf) return body_result::kNoMemory;
  int32_t reason = 0;
  step_result s = step_result::kGoOn;
  while (s == step_result::kGoOn) {
    s = make_room(ctx, req, body_out, &r);
    if (s == step_result::kGoOn) s = decode_step(ctx, req, &r, &reason);
    *length_out = static_cast<int32_t>(r.out);
  }
  // A piece filled to the last byte is a full piece, even when the stream
  // ended with it: the next read gives the end with 0 bytes.
  bool full_piece = !whole && r.out == piece;
  if (s == step_result::kEnded && !full_piece)
    s = after_fill(drop_rest(ctx, req, &reason), step_result::kEnded);
  switch (s) {
    case step_result::kFull:
      // A whole body the 32-bit length cannot count is one no block holds.
      if (whole) return fail_body(ctx, req, body_out, length_out, BEXTA_E_OUT_OF_MEMORY);
      return body_result::kMoreData;
    case step_result::kArrived:
      return body_result::kMoreData;
    case step_result::kEnded:
      if (full_piece) return body_result::kMoreData;
      end_decoding(ctx, req);
      return body_result::kComplete;
    case step_result::kFailed:
      end_decoding(ctx, req);
      return fail_body(ctx, req, body_out, length_out, reason);
    case step_result::kNoMemory:
    case step_result::kGoOn:
      break;
  }
  return body_result::kNoMemory;
}
