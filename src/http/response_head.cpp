// Reading one response head from the connection: up to the empty line and no
// further than what has arrived, with the bytes behind it kept pending.
#include <cstring>

#include "bexut.h"
#include "http/http.h"

namespace {

constexpr uint32_t kHeadFirstSize = kHeadStep + 1;  // a step and the terminating zero
const char kHeadEnd[] = "\r\n\r\n";
constexpr uint32_t kHeadEndLen = sizeof kHeadEnd - 1;

// The head buffer and how far the search for the empty line has come.
struct head_buffer {
  char *data;
  uint32_t capacity;  // always one more than the bytes it may hold
  uint32_t used;
  uint32_t searched;  // bytes before this hold no empty line
  bool zero_seen;     // a zero byte ends the search for good
};

// Searches the bytes that arrived since the last search, starting far enough
// back to catch an empty line split across reads. The position of the CR LF
// CR LF, or -1.
int64_t find_head_end(head_buffer &b) {
  uint32_t from = b.searched > kHeadEndLen - 1 ? b.searched - (kHeadEndLen - 1) : 0;
  b.searched = b.used;
  if (b.zero_seen) return -1;
  for (uint32_t i = from; i < b.used; ++i) {
    if (b.data[i] == '\0') {
      b.zero_seen = true;
      return -1;
    }
    if (i + kHeadEndLen <= b.used && std::memcmp(b.data + i, kHeadEnd, kHeadEndLen) == 0) return i;
  }
  return -1;
}

// Keeps the bytes behind the head, in front of any still pending, in one
// block of exactly their size.
void keep_surplus(bexta_ctx *ctx, bexta_request *req, const char *from, uint32_t count) {
  uint32_t total = count + req->pending_len;
  if (total == 0) return;
  auto *block = static_cast<char *>(heap_alloc(ctx->rtctx, total, "LOS"));
  if (!block) return;
  std::memcpy(block, from, count);
  if (req->pending_len > 0) std::memcpy(block + count, req->pending_pos, req->pending_len);
  drop_pending(ctx, req);
  req->pending_buf = req->pending_pos = block;
  req->pending_len = total;
}

// Adds whatever has arrived to the buffer, up to the room left (growing it
// when full): a server that keeps the connection open after its head is not
// waited for. False when the stream ended before the empty line, or failed.
bool receive_more(bexta_ctx *ctx, bexta_request *req, head_buffer &b) {
  if (b.used + 1 == b.capacity) {
    auto *grown = static_cast<char *>(
        heap_realloc(ctx->rtctx, b.data, b.capacity + kHeadStep, b.capacity, "BF"));
    if (!grown) return false;
    b.data = grown;
    b.capacity += kHeadStep;
  }
  int32_t n = receive_available(ctx, req, b.data + b.used, b.capacity - 1 - b.used);
  if (n <= 0) return false;
  b.used += static_cast<uint32_t>(n);
  b.data[b.used] = '\0';
  return true;
}

}  // namespace

int read_response_head(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  head_buffer b{static_cast<char *>(heap_alloc(rt, kHeadFirstSize, "BUFFER")), kHeadFirstSize, 0, 0,
                false};
  if (!b.data) return 0;
  auto guard = on_unwind([&] { heap_free_quiet(rt, b.data); });
  // After an interim response the pending bytes are the start of this head.
  if (req->pending_buf && req->status[0] != '1') drop_pending(ctx, req);
  req->content_length = 0;
  release_owned(rt, &req->transfer_encoding);

  int64_t found = -1;
  while (found < 0) {
    if (!receive_more(ctx, req, b)) return 0;
    found = find_head_end(b);
  }

  uint32_t head_end = static_cast<uint32_t>(found) + kCrlfLength;  // behind the last line's CR LF
  b.data[head_end] = '\0';
  if (!parse_response_head(ctx, req, b.data, b.data + head_end)) return 0;
  if (const char *length = bexen_find_value(req->resp_headers, kContentLengthHeader,
                                            sizeof kContentLengthHeader - 1))
    req->content_length = parse_decimal(length);
  uint32_t body_start = head_end + kCrlfLength;
  keep_surplus(ctx, req, b.data + body_start, b.used - body_start);
  guard.dismiss();
  heap_free(rt, b.data);
  return 1;
}
