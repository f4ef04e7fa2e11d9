// Reading one response head from the connection: up to the empty line and no
// further than what has arrived, with the bytes behind it kept pending.
#include <cstring>

#include "bexut.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

constexpr uint32_t kHeadFirstSize = kHeadStep + 1;   // a step and the terminating zero
constexpr uint32_t kEmptyLineEnd = 2 * kCrlfLength;  // from a line's CR LF past the empty line's

// The head buffer and how far the search for the empty line has come: the
// first step's buffer on the reader's stack, or the heap block it moved to.
struct head_buffer {
  char *data;
  uint32_t capacity;  // always one more than the bytes it may hold
  uint32_t used;
  head_search search;
  heap_owned<char> heap_block;  // data once the head outgrew the first step
};

// Keeps the bytes behind the head as the pending bytes. With nothing else
// pending a heap head block itself holds them (its strings have been copied
// out); otherwise they go in front of those still pending, in one block of
// exactly their size. False when that block cannot be had.
bool keep_surplus(bexta_ctx *ctx, bexta_request *req, head_buffer &b, uint32_t from) {
  uint32_t count = b.used - from;
  if (count == 0) return true;
  if (!req->conn.pending_buf && b.heap_block) {
    req->conn.pending_buf = b.heap_block.take();
    req->conn.pending_pos = b.data + from;
    req->conn.pending_len = count;
    return true;
  }
  return put_back_pending(ctx, req, b.data + from, count);
}

// Room for more of the head, never more than the head limit: 1, 0 when the
// head has reached the limit, or kNoMemory. The buffer grows by half again,
// so a long head is moved a few times rather than once a step; a head longer
// than the first step moves from the stack to the heap.
int grow_head_buffer(bexta_rtctx *rt, head_buffer &b) {
  if (b.used + 1 < b.capacity) return 1;
  if (b.used >= kHeadLimit) return 0;
  uint32_t grown = buffer_capacity_after(b.capacity, kHeadStep);
  if (grown > kHeadLimit + 1) grown = kHeadLimit + 1;
  if (!b.heap_block) {
    b.heap_block.reset(static_cast<char *>(heap_alloc(rt, grown)));
    if (!b.heap_block) return kNoMemory;
    std::memcpy(b.heap_block.get(), b.data, b.used);
  } else {
    auto *moved = static_cast<char *>(heap_realloc(rt, b.heap_block.get(), grown));
    if (!moved) return kNoMemory;
    b.heap_block.take();  // moved: the old address is gone
    b.heap_block.reset(moved);
  }
  b.data = b.heap_block.get();
  b.capacity = grown;
  return 1;
}

// Adds whatever has arrived to the buffer, up to the room left: a server that
// keeps the connection open after its head is not waited for. 1; 0 when the
// stream ended before the empty line, failed, or the head outgrew its limit
// (the reason recorded); or kNoMemory.
int receive_more(bexta_ctx *ctx, bexta_request *req, head_buffer &b) {
  int room = grow_head_buffer(ctx->rtctx, b);
  if (room != 1) return room == 0 ? fail_with(ctx, BEXTA_E_HEAD_TOO_LARGE, 0) : room;
  // The first bytes of a head are waited for before they are read.
  if (b.used == 0 && !req->conn.pending_buf && connection_wait(ctx, req) < 0) return 0;
  int32_t n = receive_available(ctx, req, b.data + b.used, b.capacity - 1 - b.used);
  if (n <= 0) {
    if (n == 0) set_last_error(ctx, BEXTA_E_NO_RESPONSE);
    return 0;
  }
  b.used += static_cast<uint32_t>(n);
  b.data[b.used] = '\0';
  req->conn.answered = 1;
  return 1;
}

// What this head says of its body's length (the value of its last
// Content-Length line, as the header lookup would find it): content_length
// read as a decimal number (clamped to 32 bits), and, when the value is
// written with digits and not negative, the count in 64 bits as the known end
// of the body: a body read in pieces may be longer than 2 GiB. A value
// without digits means the length is unknown.
void take_length(bexta_request *req, const header_field &length) {
  req->resp.content_length = 0;
  req->conn.body_bounded = 0;
  req->conn.body_left = 0;
  if (!length.value) return;
  const char *end = length.value + length.value_len;
  req->resp.content_length = parse_decimal(length.value, end);
  decimal_reading r = read_decimal(length.value, end, decimal_mode::kLenient);
  if (r.has_digits && (!r.negative || r.value == 0)) {
    req->conn.body_bounded = 1;
    req->conn.body_left = r.value;
  }
}

}  // namespace

int64_t find_head_end(head_search *search, const char *data, uint32_t used) {
  // An empty line that ends in the new bytes may start in the last three old ones.
  uint32_t from = search->searched > kEmptyLineEnd - 1 ? search->searched - (kEmptyLineEnd - 1) : 0;
  search->searched = used;
  if (search->zero_seen) return -1;
  // A zero byte hides everything behind it; the search stops there.
  const char *stop = data + used;
  if (const void *zero = std::memchr(data + from, '\0', used - from)) {
    stop = static_cast<const char *>(zero);
    search->zero_seen = true;
  }
  // A line's CR LF with the empty line's right behind it.
  for (const char *p = find_crlf(data + from, stop); p;) {
    const char *next = find_crlf(p + kCrlfLength, stop);
    if (next == p + kCrlfLength) return p - data;
    p = next;
  }
  return -1;
}

int read_response_head(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  // Most heads fit the first step: it is read on the stack, and only the
  // bytes behind the head are copied out.
  char first[kHeadFirstSize];
  head_buffer b{first, kHeadFirstSize, 0, head_search{}, heap_owned<char>(rt, nullptr)};
  // After an interim response the pending bytes are the start of this head.
  if (req->conn.pending_buf && req->resp.status[0] != '1') drop_pending(ctx, req);
  req->resp.content_length = 0;
  req->conn.body_bounded = 0;
  req->conn.body_left = 0;
  release_owned(rt, &req->resp.transfer_encoding);

  int64_t found = -1;
  while (found < 0) {
    int received = receive_more(ctx, req, b);
    if (received != 1) return received;
    found = find_head_end(&b.search, b.data, b.used);
  }

  uint32_t head_end = static_cast<uint32_t>(found) + kCrlfLength;  // behind the last line's CR LF
  b.data[head_end] = '\0';
  header_field length{};
  int parsed = parse_response_head(ctx, req, b.data, b.data + head_end, &length);
  if (parsed != 1) return parsed == 0 ? fail_with(ctx, BEXTA_E_BAD_HEAD, 0) : parsed;
  take_length(req, length);
  return keep_surplus(ctx, req, b, head_end + kCrlfLength) ? 1 : kNoMemory;
}
