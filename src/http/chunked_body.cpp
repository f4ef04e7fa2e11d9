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
constexpr uint32_t kNotFound = UINT32_MAX;
// A size is read no further once it passes this: anything so large already
// exceeds every stream a 32-bit count can hold, and the sum stays exact.
constexpr uint64_t kSizeCeiling = uint64_t{1} << 40;
// A chunk's data is followed by its own CR LF.
constexpr uint32_t kDataEndLength = kCrlfLength;

enum scan_state : uint8_t { kScanSizeLine = 0, kScanData, kScanTrailer, kScanSettled };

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
    const char *name = skip_blanks(line, colon);
    const char *value = skip_blanks(colon + 1, line_end);
    if (!add_header(req->resp_headers, name, static_cast<size_t>(colon - name), value,
                    static_cast<size_t>(line_end - value)))
      return false;
    pos = end + kCrlfLength;
  }
}

bool settle(chunk_scan *scan) {
  scan->state = kScanSettled;
  return true;
}

// The size line ending at end has come in; true once the scan is settled.
bool scan_size_line(chunk_scan *scan, const char *raw, uint32_t end) {
  uint64_t size = 0;
  if (!read_chunk_size(raw + scan->line, raw + end, &size)) return settle(scan);
  if (size == 0) {
    scan->line = scan->search = end + kCrlfLength;
    scan->state = kScanTrailer;
    return false;
  }
  scan->data_end = uint64_t{end} + kCrlfLength + size + kDataEndLength;
  // Data ending beyond what a 32-bit count reaches can never be complete.
  if (scan->data_end > UINT32_MAX) return settle(scan);
  scan->state = kScanData;
  return false;
}

// A trailer line ending at end has come in: the empty line ends the stream,
// and a line without a colon fails it.
bool scan_trailer_line(chunk_scan *scan, const char *raw, uint32_t end) {
  if (end == scan->line || !std::memchr(raw + scan->line, ':', end - scan->line))
    return settle(scan);
  scan->line = scan->search = end + kCrlfLength;
  return false;
}

// Copies the data of every chunk up to the last one into decoded; false when
// the framing is broken. *last_line is where the last chunk's size line ends.
bool gather_chunks(const char *raw, uint32_t count, char *decoded, uint32_t *length,
                   uint32_t *last_line) {
  *length = 0;
  uint32_t pos = 0;
  for (;;) {
    uint32_t line_end = find_crlf(raw, pos, count);
    if (line_end == kNotFound) return false;
    uint64_t size = 0;
    if (!read_chunk_size(raw + pos, raw + line_end, &size)) return false;
    uint32_t data = line_end + kCrlfLength;
    if (size > count - data) return false;
    if (size == 0) {
      *last_line = line_end;
      return true;
    }
    std::memcpy(decoded + *length, raw + data, size);
    *length += static_cast<uint32_t>(size);
    if (count - data - size < kDataEndLength) return false;
    pos = data + static_cast<uint32_t>(size) + kDataEndLength;
  }
}

}  // namespace

bool chunk_scan_feed(chunk_scan *scan, const char *raw, uint32_t count) {
  for (;;) {
    if (scan->state == kScanData) {
      if (count < scan->data_end) return false;
      scan->line = scan->search = static_cast<uint32_t>(scan->data_end);
      scan->state = kScanSizeLine;
    }
    if (scan->state != kScanSizeLine && scan->state != kScanTrailer) return true;
    uint32_t end = find_crlf(raw, scan->search, count);
    if (end == kNotFound) {
      // A CR at the very end may yet be followed by its LF.
      if (count > scan->search) scan->search = count - 1;
      return false;
    }
    if (scan->state == kScanTrailer ? scan_trailer_line(scan, raw, end)
                                    : scan_size_line(scan, raw, end))
      return true;
  }
}

namespace {

// The chunk stream as it is collected, before it is decoded.
struct raw_stream {
  char *data;
  size_t capacity;
  uint32_t count;
  size_t growths;
};

// Room for one more byte and the terminating zero.
void make_room(bexta_rtctx *rt, raw_stream &raw) {
  if (raw.capacity - raw.count >= 2) return;
  size_t grown = kChunkStep + 1 + ++raw.growths * kChunkStep;
  raw.data = static_cast<char *>(heap_realloc(rt, raw.data, grown, raw.capacity, kRawGrowthTag));
  raw.capacity = grown;
}

// Collects the rest of the stream; false when a read fails. Once the last
// chunk and its trailer are in, the server may keep the connection open:
// nothing behind them would change the result, so collection stops there.
bool collect_stream(bexta_ctx *ctx, bexta_request *req, raw_stream &raw) {
  chunk_scan scan{};
  for (;;) {
    make_room(ctx->rtctx, raw);
    int32_t got = receive_available(ctx, req, raw.data + raw.count,
                                    static_cast<uint32_t>(raw.capacity - 1 - raw.count));
    if (got < 0) return false;
    if (got == 0) return true;
    raw.count += static_cast<uint32_t>(got);
    if (chunk_scan_feed(&scan, raw.data, raw.count)) return true;
  }
}

}  // namespace

int decode_chunks(bexta_ctx *ctx, bexta_request *req, const char *raw, uint32_t count) {
  bexta_rtctx *rt = ctx->rtctx;
  auto *decoded = static_cast<char *>(heap_alloc(rt, count, kDecodedTag));
  auto guard = on_unwind([&] { heap_free_quiet(rt, decoded); });
  uint32_t length = 0;
  uint32_t last_line = 0;
  if (!gather_chunks(raw, count, decoded, &length, &last_line)) {
    guard.dismiss();
    heap_free(rt, decoded);
    return 0;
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
  char digits[kDecimalTextSize];
  uint16_t n = format_decimal(length, digits);
  if (!add_trailer(req, raw, last_line + kCrlfLength, count) ||
      !add_header(req->resp_headers, kContentLengthHeader, sizeof kContentLengthHeader - 1, digits,
                  n)) {
    drop_pending(ctx, req);
    return 0;
  }
  return 1;
}

int decode_chunked_body(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  raw_stream raw{static_cast<char *>(heap_alloc(rt, kChunkStep, kRawTag)), kChunkStep, 0, 0};
  auto guard = on_unwind([&] { heap_free_quiet(rt, raw.data); });
  if (!collect_stream(ctx, req, raw)) {
    guard.dismiss();
    heap_free(rt, raw.data);
    return 0;
  }
  drop_pending(ctx, req);
  raw.data[raw.count] = '\0';
  int decoded = decode_chunks(ctx, req, raw.data, raw.count);
  guard.dismiss();
  heap_free(rt, raw.data);
  if (decoded) {
    req->body_bounded = 1;
    req->body_left = req->pending_len;
  }
  return decoded;
}
