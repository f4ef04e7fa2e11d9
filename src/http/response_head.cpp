// Reading one response head from the connection: up to the empty line and no
// further than what has arrived, with the bytes behind it kept pending.
#include <cstring>

#include "bexut.h"
#include "http/http.h"
#include "runtime/last_error.h"

namespace {

constexpr uint32_t kHeadFirstSize = kHeadStep + 1;  // a step and the terminating zero
const char kHeadEnd[] = "\r\n\r\n";
constexpr uint32_t kHeadEndLen = sizeof kHeadEnd - 1;

// The head buffer and how far the search for the empty line has come.
struct head_buffer {
  char *data;
  uint32_t capacity;  // always one more than the bytes it may hold
  uint32_t used;
  head_search search;
  bool on_stack;  // still the first step's buffer on the reader's stack
};

// Keeps the bytes behind the head as the pending bytes. With nothing else
// pending a heap head block itself holds them (its strings have been copied
// out); otherwise they go in front of those still pending, in one block of
// exactly their size. True when the head block was taken.
bool keep_surplus(bexta_ctx *ctx, bexta_request *req, const head_buffer &b, uint32_t from) {
  char *block = b.data;
  uint32_t count = b.used - from;
  if (count == 0) return false;
  if (!req->conn.pending_buf && !b.on_stack) {
    req->conn.pending_buf = block;
    req->conn.pending_pos = block + from;
    req->conn.pending_len = count;
    return true;
  }
  put_back_pending(ctx, req, block + from, count);
  return false;
}

// Room for more of the head, never more than the head limit: the buffer grows
// by half again, so a long head is moved a few times rather than once a step.
// A head longer than the first step moves from the stack to the heap.
bool make_room(bexta_rtctx *rt, head_buffer &b) {
  if (b.used + 1 < b.capacity) return true;
  if (b.used >= kHeadLimit) return false;
  uint32_t grown = grown_capacity(b.capacity, kHeadStep);
  if (grown > kHeadLimit + 1) grown = kHeadLimit + 1;
  if (b.on_stack) {
    auto *data = static_cast<char *>(heap_alloc(rt, grown));
    if (!data) return false;
    std::memcpy(data, b.data, b.used);
    b.data = data;
    b.capacity = grown;
    b.on_stack = false;
    return true;
  }
  auto *data = static_cast<char *>(heap_realloc(rt, b.data, grown, b.capacity));
  if (!data) return false;
  b.data = data;
  b.capacity = grown;
  return true;
}

// Adds whatever has arrived to the buffer, up to the room left: a server that
// keeps the connection open after its head is not waited for. False when the
// stream ended before the empty line, failed, or the head outgrew its limit.
bool receive_more(bexta_ctx *ctx, bexta_request *req, head_buffer &b) {
  if (!make_room(ctx->rtctx, b)) {
    set_last_error(ctx, BEXTA_E_HEAD_TOO_LARGE);
    return false;
  }
  int32_t n = receive_available(ctx, req, b.data + b.used, b.capacity - 1 - b.used);
  if (n <= 0) {
    if (n == 0) set_last_error(ctx, BEXTA_E_NO_RESPONSE);
    return false;
  }
  b.used += static_cast<uint32_t>(n);
  b.data[b.used] = '\0';
  return true;
}

// A length written with digits, as content_length is read (white space, a
// sign, digits); a value without digits means the length is unknown.
bool written_with_digits(const char *p, const char *end) {
  while (p < end && is_number_space(*p)) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  return p < end && *p >= '0' && *p <= '9';
}

// The Content-Length's digits in 64 bits (content_length keeps its clamped
// 32-bit value): a body read in pieces may be longer than 2 GiB.
uint64_t length_of(const char *p, const char *end) {
  while (p < end && is_number_space(*p)) ++p;
  if (p < end && *p == '+') ++p;
  uint64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  return n;
}

// What this head says of its body's length (the value of its last
// Content-Length line, as the header lookup would find it): content_length
// read as a decimal number, and, when the value is written with digits and
// not negative, the count in 64 bits as the known end of the body.
void take_length(bexta_request *req, const header_field &length) {
  req->resp.content_length = 0;
  req->conn.body_bounded = 0;
  req->conn.body_left = 0;
  if (!length.value) return;
  const char *end = length.value + length.value_len;
  req->resp.content_length = parse_decimal(length.value, end);
  if (written_with_digits(length.value, end) && req->resp.content_length >= 0) {
    req->conn.body_bounded = 1;
    req->conn.body_left = length_of(length.value, end);
  }
}

}  // namespace

int64_t find_head_end(head_search *search, const char *data, uint32_t used) {
  uint32_t from = search->searched > kHeadEndLen - 1 ? search->searched - (kHeadEndLen - 1) : 0;
  search->searched = used;
  if (search->zero_seen) return -1;
  // A zero byte hides everything behind it; the search stops there.
  uint32_t stop = used;
  if (const void *zero = std::memchr(data + from, '\0', used - from)) {
    stop = static_cast<uint32_t>(static_cast<const char *>(zero) - data);
    search->zero_seen = true;
  }
  for (uint32_t i = from; i + kHeadEndLen <= stop; ++i) {
    const void *cr = std::memchr(data + i, '\r', stop - i);
    if (!cr) return -1;
    i = static_cast<uint32_t>(static_cast<const char *>(cr) - data);
    if (i + kHeadEndLen <= stop && std::memcmp(data + i, kHeadEnd, kHeadEndLen) == 0) return i;
  }
  return -1;
}

int read_response_head(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  // Most heads fit the first step: it is read on the stack, and only the
  // bytes behind the head are copied out.
  char first[kHeadFirstSize];
  head_buffer b{first, kHeadFirstSize, 0, head_search{}, true};
  auto guard = on_unwind([&] {
    if (!b.on_stack) heap_free_quiet(rt, b.data);
  });
  // After an interim response the pending bytes are the start of this head.
  if (req->conn.pending_buf && req->resp.status[0] != '1') drop_pending(ctx, req);
  req->resp.content_length = 0;
  req->conn.body_bounded = 0;
  req->conn.body_left = 0;
  release_owned(rt, &req->resp.transfer_encoding);

  int64_t found = -1;
  while (found < 0) {
    if (!receive_more(ctx, req, b)) return 0;
    found = find_head_end(&b.search, b.data, b.used);
  }

  uint32_t head_end = static_cast<uint32_t>(found) + kCrlfLength;  // behind the last line's CR LF
  b.data[head_end] = '\0';
  header_field length{};
  if (!parse_response_head(ctx, req, b.data, b.data + head_end, &length)) {
    set_last_error(ctx, BEXTA_E_BAD_HEAD);
    return 0;
  }
  take_length(req, length);
  uint32_t body_start = head_end + kCrlfLength;
  bool taken = keep_surplus(ctx, req, b, body_start);
  guard.dismiss();
  if (!taken && !b.on_stack) heap_free(rt, b.data);
  return 1;
}
