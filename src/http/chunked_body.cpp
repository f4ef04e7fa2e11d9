// The chunked transfer coding, decoded in place as the bytes arrive: each
// chunk's data is moved down over the framing in the same block, size and
// trailer lines are read once they are whole, and the decoder tells when the
// stream has ended, so that nothing is read past it.
#include <cstring>

#include "bexut.h"
#include "http/http.h"

namespace {

enum chunk_phase : uint8_t {
  kNotChunked = 0,
  kSizeLine,  // a chunk size line is coming
  kData,      // data_left bytes of the chunk's data are coming
  kDataEnd,   // the chunk's own CR LF is being skipped, unexamined
  kTrailer,   // trailer lines up to the empty line
  kEnded,
};

// A size is read no further once it passes this: anything so large exceeds
// every body there can be, and the sums stay exact.
constexpr uint64_t kSizeCeiling = uint64_t{1} << 40;
// Behind a chunk's data comes its own CR LF.
constexpr uint8_t kDataEndLength = kCrlfLength;
// A size or trailer line longer than a whole head is no framing.
constexpr uint32_t kLineLimit = kHeadLimit;

// Reads the size of a chunk from its size line [line, end): white space, a
// sign, a 0x prefix and hexadecimal digits in either case, up to the first
// other character; a ';' starts an extension. No digits read as 0 (the last
// chunk). False for a negative size.
bool read_chunk_size(const char *line, const char *end, uint64_t *size) {
  const auto *semicolon = static_cast<const char *>(std::memchr(line, ';', end - line));
  const char *stop = semicolon ? semicolon : end;
  bool negative = false;
  const char *p = skip_number_prologue(line, stop, &negative);
  if (stop - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
  uint64_t value = 0;
  for (; p < stop && hex_value(*p) >= 0; ++p)
    if (value < kSizeCeiling) value = value * 16 + static_cast<uint64_t>(hex_value(*p));
  if (negative && value != 0) return false;
  *size = value;
  return true;
}

// Where the CR LF of the line at in ends, searching only bytes not searched
// before; kNoLine while the line is not whole yet.
constexpr uint32_t kNoLine = UINT32_MAX;
uint32_t find_line_end(bexta_chunk_state *s, const char *buf, uint32_t in, uint32_t end) {
  if (const char *crlf = find_crlf(buf + in + s->scanned, buf + end)) {
    s->scanned = 0;
    return static_cast<uint32_t>(crlf - buf);
  }
  // A CR at the very end may yet be followed by its LF.
  s->scanned = end - in > 0 ? end - in - 1 : 0;
  return kNoLine;
}

chunk_result size_line(bexta_chunk_state *s, const char *line, const char *line_end,
                       uint64_t total_limit) {
  uint64_t size = 0;
  if (!read_chunk_size(line, line_end, &size) || size >= kSizeCeiling) return kChunksBroken;
  if (size > total_limit - s->decoded) return kChunksBroken;
  if (size == 0) {
    s->phase = kTrailer;
  } else {
    s->phase = kData;
    s->data_left = size;
  }
  return kChunksNeedMore;
}

// A trailer line: the empty line ends the stream, a line without a colon
// breaks it, any other is a field of the response.
chunk_result trailer_line(bexta_chunk_state *s, bexen_entryarr *trailers, const char *line,
                          const char *line_end) {
  if (line == line_end) {
    s->phase = kEnded;
    return kChunksEnded;
  }
  header_field f{};
  if (!split_header_line(line, line_end, &f)) return kChunksBroken;
  // The body is not taken as decoded, rather than delivered with a header
  // missing.
  switch (add_header_field(trailers, f)) {
    case entry_outcome::kAdded:
      return kChunksNeedMore;
    case entry_outcome::kNoMemory:
      return kChunksNoMemory;
    case entry_outcome::kRefused:
      break;
  }
  return kChunksBroken;
}

// A size or trailer line at in, once it is whole.
chunk_result framing_line(bexta_chunk_state *s, bexen_entryarr *trailers, const char *buf,
                          uint32_t *in, uint32_t end, uint64_t total_limit) {
  uint32_t line_end = find_line_end(s, buf, *in, end);
  if (line_end == kNoLine) return end - *in > kLineLimit ? kChunksBroken : kChunksNeedMore;
  const char *line = buf + *in;
  *in = line_end + kCrlfLength;
  if (s->phase == kSizeLine) return size_line(s, line, buf + line_end, total_limit);
  return trailer_line(s, trailers, line, buf + line_end);
}

uint32_t smaller(uint64_t a, uint32_t b) { return a < b ? static_cast<uint32_t>(a) : b; }

}  // namespace

void start_chunked_body(bexta_chunk_state *state) {
  *state = bexta_chunk_state{};
  state->phase = kSizeLine;
}

bool chunked_body_started(const bexta_chunk_state *state) { return state->phase != kNotChunked; }

bool chunked_body_ended(const bexta_chunk_state *state) { return state->phase == kEnded; }

bool end_chunks_at_close(bexta_chunk_state *state) {
  if (state->phase != kTrailer && state->phase != kEnded) return false;
  state->phase = kEnded;
  return true;
}

chunk_result decode_chunks(bexta_chunk_state *s, bexen_entryarr *trailers, char *buf, uint32_t *out,
                           uint32_t *in, uint32_t end, uint32_t out_limit, uint64_t total_limit) {
  while (*in < end) {
    switch (s->phase) {
      case kData: {
        if (*out == out_limit) return kChunksNeedMore;
        uint32_t n = smaller(s->data_left, end - *in);
        if (n > out_limit - *out) n = out_limit - *out;
        if (*out != *in) std::memmove(buf + *out, buf + *in, n);
        *out += n;
        *in += n;
        s->data_left -= n;
        s->decoded += n;
        if (s->data_left == 0) {
          s->phase = kDataEnd;
          s->skip = kDataEndLength;
        }
        break;
      }
      case kDataEnd: {
        uint32_t n = smaller(s->skip, end - *in);
        *in += n;
        s->skip = static_cast<uint8_t>(s->skip - n);
        if (s->skip == 0) s->phase = kSizeLine;
        break;
      }
      case kSizeLine:
      case kTrailer: {
        uint32_t before = *in;
        chunk_result r = framing_line(s, trailers, buf, in, end, total_limit);
        if (r != kChunksNeedMore || *in == before) return r;
        break;
      }
      case kEnded:
        return kChunksEnded;
      default:
        return kChunksBroken;
    }
  }
  return s->phase == kEnded ? kChunksEnded : kChunksNeedMore;
}

entry_outcome add_decoded_length(bexen_entryarr *headers, uint64_t length) {
  char digits[kDecimalDigitsMax];
  header_field f{kContentLengthHeader, sizeof kContentLengthHeader - 1, digits,
                 write_decimal(length, digits)};
  return add_header_field(headers, f);
}
