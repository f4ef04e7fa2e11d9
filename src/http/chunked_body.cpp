// The chunked transfer coding: collecting the rest of the stream, following
// its framing as the bytes arrive so that a kept-alive connection is not
// waited on, and decoding the collected bytes into the request's pending bytes.
#include <cstring>

#include "bexut.h"
#include "http/http.h"

namespace {

constexpr char kRawTag[] = "TMPCHUNKD";
constexpr char kRawGrowthTag[] = "RSP";
constexpr char kDecodedTag[] = "CBUF";
constexpr char kLengthName[] = "Content-Length";
constexpr uint8_t kMethodHead = 2;
constexpr uint32_t kNotFound = UINT32_MAX;
// A size is read no further once it passes this: anything so large already
// exceeds every stream a 32-bit count can hold, and the sum stays exact.
constexpr uint64_t kSizeCeiling = uint64_t{1} << 40;
// A chunk's data is followed by its own CR LF.
constexpr uint32_t kDataEndLength = 2;

enum scan_state : uint8_t { kScanSizeLine = 0, kScanData, kScanTrailer, kScanSettled };

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// The white space a C number reading steps over.
bool is_number_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first CR LF at or behind from, within the first count bytes.
uint32_t find_crlf(const char *raw, uint32_t from, uint32_t count) {
  while (count > 0 && from < count - 1) {
    const void *cr = std::memchr(raw + from, '\r', count - 1 - from);
    if (!cr) return kNotFound;
    auto at = static_cast<uint32_t>(static_cast<const char *>(cr) - raw);
    if (raw[at + 1] == '\n') return at;
    from = at + 1;
  }
  return kNotFound;
}

// Reads the size of a chunk from its size line [line, end): white space, a
// sign, a 0x prefix and hexadecimal digits in either case, up to the first
// other character; a ';' starts an extension. No digits read as 0 (the last
// chunk). False for a negative size.
bool read_chunk_size(const char *line, const char *end, uint64_t *size) {
  const auto *semicolon = static_cast<const char *>(std::memchr(line, ';', end - line));
  const char *stop = semicolon ? semicolon : end;
  const char *p = line;
  while (p < stop && is_number_space(*p)) ++p;
  bool negative = false;
  if (p < stop && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (stop - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
  uint64_t value = 0;
  for (; p < stop && hex_value(*p) >= 0; ++p)
    if (value < kSizeCeiling) value = value * 16 + static_cast<uint64_t>(hex_value(*p));
  if (negative && value != 0) return false;
  *size = value;
  return true;
}

const char *skip_blank_chars(const char *p, const char *end) {
  while (p < end && is_blank_char(*p)) ++p;
  return p;
}

// The array refuses what it cannot hold (a text over its limit, or no
// memory): the body is then not taken as decoded, rather than delivered with
// a header missing.
bool add_header(bexen_entryarr *headers, const char *name, size_t name_len, const char *value,
                size_t value_len) {
  if (name_len > static_cast<size_t>(kEntryTextMax) ||
      value_len > static_cast<size_t>(kEntryTextMax))
    return false;
  return bexenae_add_entry(headers, name, static_cast<int32_t>(name_len), value,
                           static_cast<int32_t>(value_len), 0) == 0;
}

// The trailer fields from pos up to the first empty line; false when a line
// has no colon or cannot be added. Text behind the last CR LF is not a line.
bool add_trailer(bexta_request *req, const char *raw, uint32_t pos, uint32_t count) {
  for (;;) {
    uint32_t end = find_crlf(raw, pos, count);
    if (end == kNotFound || end == pos) return true;
    const char *line = raw + pos;
    const char *line_end = raw + end;
    const auto *colon = static_cast<const char *>(std::memchr(line, ':', end - pos));
    if (!colon) return false;
    const char *name = skip_blank_chars(line, colon);
    const char *value = skip_blank_chars(colon + 1, line_end);
    if (!add_header(req->resp_headers, name, static_cast<size_t>(colon - name), value,
                    static_cast<size_t>(line_end - value)))
      return false;
    pos = end + 2;
  }
}

}  // namespace

bool chunk_scan_feed(chunk_scan *scan, const char *raw, uint32_t count) {
  for (;;) {
    switch (scan->state) {
      case kScanSettled:
        return true;
      case kScanData:
        if (count < scan->data_end) return false;
        scan->line = scan->search = static_cast<uint32_t>(scan->data_end);
        scan->state = kScanSizeLine;
        break;
      case kScanSizeLine:
      case kScanTrailer: {
        uint32_t end = find_crlf(raw, scan->search, count);
        if (end == kNotFound) {
          // A CR at the very end may yet be followed by its LF.
          if (count > scan->search) scan->search = count - 1;
          return false;
        }
        if (scan->state == kScanTrailer) {
          // The empty line ends the stream; a line without a colon fails it.
          if (end == scan->line || !std::memchr(raw + scan->line, ':', end - scan->line)) {
            scan->state = kScanSettled;
            return true;
          }
          scan->line = scan->search = end + 2;
          break;
        }
        uint64_t size = 0;
        if (!read_chunk_size(raw + scan->line, raw + end, &size)) {
          scan->state = kScanSettled;
          return true;
        }
        if (size == 0) {
          scan->line = scan->search = end + 2;
          scan->state = kScanTrailer;
          break;
        }
        scan->data_end = uint64_t{end} + 2 + size + kDataEndLength;
        // Data ending beyond what a 32-bit count reaches can never be complete.
        if (scan->data_end > UINT32_MAX) {
          scan->state = kScanSettled;
          return true;
        }
        scan->state = kScanData;
        break;
      }
      default:
        return true;
    }
  }
}

int decode_chunks(bexta_ctx *ctx, bexta_request *req, const char *raw, uint32_t count) {
  bexta_rtctx *rt = ctx->rtctx;
  auto *decoded = static_cast<char *>(heap_alloc(rt, count, kDecodedTag));
  auto guard = on_unwind([&] { heap_free_quiet(rt, decoded); });
  auto fail = [&] {
    guard.dismiss();
    heap_free(rt, decoded);
    return 0;
  };
  uint32_t length = 0;
  uint32_t pos = 0;
  uint32_t line_end = 0;
  for (;;) {
    line_end = find_crlf(raw, pos, count);
    if (line_end == kNotFound) return fail();
    uint64_t size = 0;
    if (!read_chunk_size(raw + pos, raw + line_end, &size)) return fail();
    uint32_t data = line_end + 2;
    if (size > count - data) return fail();
    if (size == 0) break;
    std::memcpy(decoded + length, raw + data, size);
    length += static_cast<uint32_t>(size);
    if (count - data - size < kDataEndLength) return fail();
    pos = data + static_cast<uint32_t>(size) + kDataEndLength;
  }

  // Whatever the collection did not take is not part of this body.
  drop_pending(ctx, req);
  guard.dismiss();
  if (length > 0) {
    req->pending_buf = req->pending_pos = decoded;
    req->pending_len = length;
  } else {
    heap_free(rt, decoded);
  }
  char digits[11];
  uint16_t n = format_decimal(length, digits);
  if (!add_trailer(req, raw, line_end + 2, count) ||
      !add_header(req->resp_headers, kLengthName, sizeof kLengthName - 1, digits, n)) {
    drop_pending(ctx, req);
    return 0;
  }
  return 1;
}

int decode_chunked_body(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  size_t capacity = kChunkStep;
  auto *raw = static_cast<char *>(heap_alloc(rt, capacity, kRawTag));
  auto guard = on_unwind([&] { heap_free_quiet(rt, raw); });
  uint32_t count = 0;
  size_t growths = 0;
  chunk_scan scan{};
  // A response to HEAD carries no body: only bytes already received count.
  bool from_socket = req->method != kMethodHead;
  for (;;) {
    // Room for one more byte and the terminating zero.
    if (capacity - count < 2) {
      size_t grown = kChunkStep + 1 + ++growths * kChunkStep;
      raw = static_cast<char *>(heap_realloc(rt, raw, grown, capacity, kRawGrowthTag));
      capacity = grown;
    }
    if (!from_socket && req->pending_len == 0) break;
    int32_t got =
        receive_available(ctx, req, raw + count, static_cast<uint32_t>(capacity - 1 - count));
    if (got < 0) {
      guard.dismiss();
      heap_free(rt, raw);
      return 0;
    }
    if (got == 0) break;
    count += static_cast<uint32_t>(got);
    // Once the last chunk and its trailer are in, the server may keep the
    // connection open: nothing behind them would change the result.
    if (chunk_scan_feed(&scan, raw, count)) break;
  }
  drop_pending(ctx, req);
  raw[count] = '\0';
  int decoded = decode_chunks(ctx, req, raw, count);
  guard.dismiss();
  heap_free(rt, raw);
  if (decoded) {
    req->body_bounded = 1;
    req->body_left = req->pending_len;
  }
  return decoded;
}
