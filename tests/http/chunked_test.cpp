// The chunk decoder without sockets: every stream of the table fed whole,
// byte by byte and in every split into two, decoded in place in one block as
// the body reader does it, then the connection closed behind it.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bexut.h"
#include "http/http.h"
#include "support/bexta_test.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// How a stream ends when the connection closes right behind it.
enum outcome_kind { kDecoded, kBroken, kCutShort };

struct decode_case {
  const char *what;
  std::string stream;
  outcome_kind outcome;
  std::string body;
  pairs headers;  // looked up by name after decoding; "Content-Length" included
};

const std::string kHello = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

std::vector<decode_case> decode_cases() {
  const std::string ten = "0123456789";
  return {
      {"two chunks and the last", kHello, kDecoded, "hello world", {{"Content-Length", "11"}}},
      {"only the last chunk", "0\r\n\r\n", kDecoded, "", {{"Content-Length", "0"}}},
      {"hex in both cases",
       "a\r\n" + ten + "\r\nA\r\n" + ten + "\r\n0\r\n\r\n",
       kDecoded,
       ten + ten,
       {{"Content-Length", "20"}}},
      {"0x and 0X prefixes",
       "0xA\r\n" + ten + "\r\n0X5\r\nhello\r\n0\r\n\r\n",
       kDecoded,
       ten + "hello",
       {{"Content-Length", "15"}}},
      {"blanks before the size", " \t\n5\r\nhello\r\n  0\r\n\r\n", kDecoded, "hello", {}},
      {"a sign", "+5\r\nhello\r\n-0\r\n\r\n", kDecoded, "hello", {}},
      {"extensions after ';'",
       "5;name=value\r\nhello\r\n0;last\r\n\r\n",
       kDecoded,
       "hello",
       {{"Content-Length", "5"}}},
      {"digits end at the first other character",
       "5 junk\r\nhello\r\n0\r\n\r\n",
       kDecoded,
       "hello",
       {}},
      {"no digits is the last chunk", "zz\r\n\r\nhello", kDecoded, "", {{"Content-Length", "0"}}},
      {"the CR LF behind the data is not examined",
       "5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n",
       kDecoded,
       "helloabc",
       {}},
      {"data holding CR LF and zero bytes",
       "7\r\n" + std::string("a\r\n\0b\r\n", 7) + "\r\n0\r\n\r\n",
       kDecoded,
       std::string("a\r\n\0b\r\n", 7),
       {{"Content-Length", "7"}}},
      {"trailers, then the computed length",
       "5\r\nhello\r\n0\r\nX-One: 1\r\n \tX-Two:\t two \r\nContent-Length: 999\r\n\r\n"
       "X-After: not read\r\n",
       kDecoded,
       "hello",
       {{"X-One", "1"}, {"X-Two", "two "}, {"Content-Length", "5"}, {"X-After", ""}}},
      {"text behind the last CR LF of the trailer",
       "0\r\nX-One: 1\r\nX-Two: 2",
       kDecoded,
       "",
       {{"X-One", "1"}, {"X-Two", ""}}},
      {"a trailer line without a colon", "5\r\nhello\r\n0\r\nno colon\r\n\r\n", kBroken, "", {}},
      {"size larger than what follows", "10\r\nhello\r\n0\r\n\r\n", kCutShort, "", {}},
      {"stream ending before the last chunk", "5\r\nhello\r\n", kCutShort, "", {}},
      {"stream stopping mid-chunk", "5\r\nhel", kCutShort, "", {}},
      {"one byte behind the data", "5\r\nhello\r", kCutShort, "", {}},
      {"a negative size", "-5\r\nhello\r\n0\r\n\r\n", kBroken, "", {}},
      {"sixteen hex digits", "FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n", kBroken, "", {}},
      {"a size that wraps a 32-bit position",
       "3\r\nabc\r\nFFFFFFF8\r\nhello\r\n0\r\n\r\n",
       kBroken,
       "",
       {}},
      {"a size past 2^31", "80000000\r\nhello\r\n0\r\n\r\n", kBroken, "", {}},
      {"an empty stream", "", kCutShort, "", {}},
      {"no CR LF at all", "5", kCutShort, "", {}},
  };
}

// What the decoder made of a stream.
struct decoded {
  outcome_kind outcome;
  std::string body;
  size_t consumed;  // raw bytes taken when the stream ended by itself
  bool ended_by_itself;
  bool operator==(const decoded &o) const {
    return outcome == o.outcome && body == o.body && consumed == o.consumed &&
           ended_by_itself == o.ended_by_itself;
  }
};

class ChunkedTest : public CtxTest {
 protected:
  void SetUp() override {
    CtxTest::SetUp();
    fresh_headers();
  }
  void TearDown() override {
    release_entryarr(&headers);
    CtxTest::TearDown();
  }
  void fresh_headers() {
    release_entryarr(&headers);
    headers = bexence_create_entryarr(rt);
    ASSERT_NE(headers, nullptr);
  }
  std::string header(const std::string &name) const {
    const char *v = bexen_find_value(headers, name.c_str(), -1);
    return v ? v : "";
  }

  // Feeds the stream in slices ending at the given offsets (the last slice
  // runs to the end), as the body reader does: raw bytes behind the decoded
  // ones, decoded in place, a partial line moved down; then the close.
  decoded decode(const std::string &stream, const std::vector<size_t> &cuts,
                 uint64_t limit = INT32_MAX) {
    decoded result{kBroken, "", 0, false};
    run_in_frame(rt, 0, [&] {
      result = decode_in_frame(stream, cuts, limit);
      return 1;
    });
    return result;
  }
  decoded decode_in_frame(const std::string &stream, const std::vector<size_t> &cuts,
                          uint64_t limit) {
    bexta_chunk_state state{};
    start_chunked_body(&state);
    std::vector<char> block(stream.size() + 1);
    char *buf = block.data();
    uint32_t out = 0;
    uint32_t end = 0;
    size_t fed = 0;
    std::vector<size_t> stops = cuts;
    stops.push_back(stream.size());
    for (size_t stop : stops) {
      if (stop < fed) continue;
      std::memcpy(buf + end, stream.data() + fed, stop - fed);
      end += static_cast<uint32_t>(stop - fed);
      fed = stop;
      uint32_t in = out;
      chunk_result r = decode_chunks(&state, headers, buf, &out, &in, end, end, limit);
      std::string body(buf, out);
      if (r == kChunksBroken || r == kChunksNoMemory) return {kBroken, "", 0, false};
      if (r == kChunksEnded) {
        if (add_decoded_length(headers, state.decoded) != entry_outcome::kAdded)
          return {kBroken, "", 0, false};
        return {kDecoded, body, fed - (end - in), true};
      }
      std::memmove(buf + out, buf + in, end - in);
      end = out + (end - in);
    }
    if (!end_chunks_at_close(&state)) return {kCutShort, "", 0, false};
    if (add_decoded_length(headers, state.decoded) != entry_outcome::kAdded)
      return {kBroken, "", 0, false};
    return {kDecoded, std::string(buf, out), 0, false};
  }

  bexen_entryarr *headers = nullptr;
};

TEST_F(ChunkedTest, DecodesStreamsWholeByteByByteAndInEverySplit) {
  for (const decode_case &c : decode_cases()) {
    SCOPED_TRACE(c.what);
    fresh_headers();
    decoded whole = decode(c.stream, {});
    EXPECT_EQ(whole.outcome, c.outcome);
    if (c.outcome == kDecoded) {
      EXPECT_EQ(whole.body, c.body);
      for (const auto &h : c.headers) EXPECT_EQ(header(h.first), h.second) << h.first;
    }
    std::vector<size_t> bytes;
    for (size_t i = 1; i < c.stream.size(); ++i) bytes.push_back(i);
    fresh_headers();
    EXPECT_EQ(decode(c.stream, bytes), whole) << "byte by byte";
    if (c.outcome == kDecoded) {
      for (const auto &h : c.headers) EXPECT_EQ(header(h.first), h.second) << h.first;
    }
    for (size_t cut = 1; cut < c.stream.size(); ++cut) {
      fresh_headers();
      EXPECT_EQ(decode(c.stream, {cut}), whole) << "split at " << cut;
    }
  }
}

// A stream that ends by itself is read no further: the bytes behind its
// empty line change nothing and are not taken.
TEST_F(ChunkedTest, NothingBehindTheEndOfTheStreamIsTaken) {
  for (const decode_case &c : decode_cases()) {
    decoded alone = decode(c.stream, {});
    if (!alone.ended_by_itself) continue;
    SCOPED_TRACE(c.what);
    EXPECT_LE(alone.consumed, c.stream.size());
    EXPECT_EQ(decode(c.stream + "JUNK\r\n\r\n", {}), alone);
  }
}

TEST_F(ChunkedTest, TheEndIsToldAsSoonAsItIsThere) {
  struct end_case {
    const char *what;
    std::string stream;
    chunk_result expected;  // with every byte of the stream in, and no close
  };
  const std::vector<end_case> cases = {
      {"the last chunk and the empty line", "0\r\n\r\n", kChunksEnded},
      {"trailer lines and the empty line", "0\r\nA: 1\r\nB: 2\r\n\r\n", kChunksEnded},
      {"the last chunk without its empty line", "0\r\nA: 1\r\n", kChunksNeedMore},
      {"a size line without its LF", "5\r", kChunksNeedMore},
      {"CR LF inside chunk data is data", "4\r\n\r\n\r\n\r\n", kChunksNeedMore},
      {"a trailer line without a colon", "0\r\nbroken\r\n", kChunksBroken},
      {"a negative size", "-1\r\n", kChunksBroken},
  };
  for (const end_case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_headers();
    bexta_chunk_state state{};
    start_chunked_body(&state);
    std::string buf = c.stream;
    uint32_t out = 0;
    uint32_t in = 0;
    chunk_result r = run_in_frame(rt, kChunksBroken, [&] {
      auto end = static_cast<uint32_t>(buf.size());
      return decode_chunks(&state, headers, &buf[0], &out, &in, end, end, INT32_MAX);
    });
    EXPECT_EQ(r, c.expected);
  }
}

// Read in pieces a body has no 32-bit bound: sizes that a whole body refuses
// are only data still to come.
TEST_F(ChunkedTest, PiecesTakeChunksPastTwoGigabytes) {
  const std::string stream = "3\r\nabc\r\nFFFFFFF8\r\nhello";
  EXPECT_EQ(decode(stream, {}).outcome, kBroken);
  EXPECT_EQ(decode(stream, {}, UINT64_MAX).outcome, kCutShort);
  bexta_chunk_state state{};
  start_chunked_body(&state);
  std::string buf = stream;
  uint32_t out = 0;
  uint32_t in = 0;
  auto end = static_cast<uint32_t>(buf.size());
  EXPECT_EQ(decode_chunks(&state, headers, &buf[0], &out, &in, end, end, UINT64_MAX),
            kChunksNeedMore);
  EXPECT_EQ(std::string(&buf[0], out), "abchello");
  EXPECT_EQ(state.data_left, 0xFFFFFFF8u - 5);
}

TEST_F(ChunkedTest, AllocationFailuresInTheTrailerLeaveNothingBehind) {
  decoded result{};
  release_entryarr(&headers);
  sweep_alloc_failures({[&] { headers = bexence_create_entryarr(rt); },
                        [&] { result = decode("5\r\nhello\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n", {}); },
                        [&](bool failed) {
                          if (failed) {
                            EXPECT_EQ(result.outcome, kBroken);
                          } else {
                            EXPECT_EQ(result.body, "hello");
                            EXPECT_EQ(header("X-T"), "1");
                          }
                        },
                        [&] { release_entryarr(&headers); }});
}

}  // namespace
