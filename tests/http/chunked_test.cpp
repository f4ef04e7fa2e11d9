// Decoding collected chunk streams, and telling while they arrive when the
// rest of the stream can no longer change the result.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bexut.h"
#include "http/http.h"
#include "support/bexta_test.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

struct decode_case {
  const char *what;
  std::string stream;
  bool ok;
  std::string body;
  pairs headers;  // looked up by name after decoding; "Content-Length" included
};

const std::string kHello = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

std::vector<decode_case> decode_cases() {
  const std::string ten = "0123456789";
  return {
      {"two chunks and the last", kHello, true, "hello world", {{"Content-Length", "11"}}},
      {"only the last chunk", "0\r\n\r\n", true, "", {{"Content-Length", "0"}}},
      {"hex in both cases",
       "a\r\n" + ten + "\r\nA\r\n" + ten + "\r\n0\r\n\r\n",
       true,
       ten + ten,
       {{"Content-Length", "20"}}},
      {"0x and 0X prefixes",
       "0xA\r\n" + ten + "\r\n0X5\r\nhello\r\n0\r\n\r\n",
       true,
       ten + "hello",
       {{"Content-Length", "15"}}},
      {"blanks before the size", " \t\n5\r\nhello\r\n  0\r\n\r\n", true, "hello", {}},
      {"a sign", "+5\r\nhello\r\n-0\r\n\r\n", true, "hello", {}},
      {"extensions after ';'",
       "5;name=value\r\nhello\r\n0;last\r\n\r\n",
       true,
       "hello",
       {{"Content-Length", "5"}}},
      {"digits end at the first other character",
       "5 junk\r\nhello\r\n0\r\n\r\n",
       true,
       "hello",
       {}},
      {"no digits is the last chunk", "zz\r\n\r\nhello", true, "", {{"Content-Length", "0"}}},
      {"the CR LF behind the data is not examined",
       "5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n",
       true,
       "helloabc",
       {}},
      {"data holding CR LF and zero bytes",
       "7\r\n" + std::string("a\r\n\0b\r\n", 7) + "\r\n0\r\n\r\n",
       true,
       std::string("a\r\n\0b\r\n", 7),
       {{"Content-Length", "7"}}},
      {"trailers, then the computed length",
       "5\r\nhello\r\n0\r\nX-One: 1\r\n \tX-Two:\t two \r\nContent-Length: 999\r\n\r\n"
       "X-After: not read\r\n",
       true,
       "hello",
       {{"X-One", "1"}, {"X-Two", "two "}, {"Content-Length", "5"}, {"X-After", ""}}},
      {"text behind the last CR LF of the trailer",
       "0\r\nX-One: 1\r\nX-Two: 2",
       true,
       "",
       {{"X-One", "1"}, {"X-Two", ""}}},
      {"a trailer line without a colon", "5\r\nhello\r\n0\r\nno colon\r\n\r\n", false, "", {}},
      {"size larger than what follows", "10\r\nhello\r\n0\r\n\r\n", false, "", {}},
      {"stream ending before the last chunk", "5\r\nhello\r\n", false, "", {}},
      {"stream stopping mid-chunk", "5\r\nhel", false, "", {}},
      {"one byte behind the data", "5\r\nhello\r", false, "", {}},
      {"a negative size", "-5\r\nhello\r\n0\r\n\r\n", false, "", {}},
      {"sixteen hex digits", "FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n", false, "", {}},
      {"a size that wraps a 32-bit position",
       "3\r\nabc\r\nFFFFFFF8\r\nhello\r\n0\r\n\r\n",
       false,
       "",
       {}},
      {"a size past 2^31", "80000000\r\nhello\r\n0\r\n\r\n", false, "", {}},
      {"an empty stream", "", false, "", {}},
      {"no CR LF at all", "5", false, "", {}},
  };
}

class ChunkedTest : public CtxTest {
 protected:
  void SetUp() override {
    CtxTest::SetUp();
    req = bextacr_create_request(ctx, "http://chunks.test/");
    ASSERT_NE(req, nullptr);
    fresh_headers();
  }
  void TearDown() override {
    if (req) {
      EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
    }
    CtxTest::TearDown();
  }
  void fresh_headers() {
    drop_pending(ctx, req);
    release_entryarr(&req->resp_headers);
    req->resp_headers = bexence_create_entryarr(rt);
    ASSERT_NE(req->resp_headers, nullptr);
  }
  int decode(const std::string &stream) {
    return run_in_frame(rt, 0, [&] {
      return decode_chunks(ctx, req, stream.data(), static_cast<uint32_t>(stream.size()));
    });
  }
  std::string pending() const {
    return req->pending_buf ? std::string(req->pending_pos, req->pending_len) : std::string();
  }
  std::string header(const std::string &name) const {
    const char *v = bexen_find_value(req->resp_headers, name.c_str(), -1);
    return v ? v : "";
  }
  // The first count at which the scan, given one more byte at a time, says
  // the stream is settled; the stream's size + 1 when it never does.
  static size_t settles_at(const std::string &stream) {
    chunk_scan scan{};
    for (size_t n = 1; n <= stream.size(); ++n)
      if (chunk_scan_feed(&scan, stream.data(), static_cast<uint32_t>(n))) return n;
    return stream.size() + 1;
  }

  bexta_request *req = nullptr;
};

TEST_F(ChunkedTest, DecodesCollectedStreams) {
  for (const decode_case &c : decode_cases()) {
    SCOPED_TRACE(c.what);
    fresh_headers();
    ASSERT_EQ(decode(c.stream), c.ok ? 1 : 0);
    if (!c.ok) {
      EXPECT_EQ(req->pending_buf, nullptr);
      EXPECT_EQ(req->pending_len, 0u);
      continue;
    }
    EXPECT_EQ(pending(), c.body);
    EXPECT_EQ(req->pending_pos, req->pending_buf);
    for (const auto &h : c.headers) EXPECT_EQ(header(h.first), h.second) << h.first;
  }
}

TEST_F(ChunkedTest, ContentLengthOfTheHeadIsLeftAlone) {
  req->content_length = 42;
  ASSERT_EQ(decode(kHello), 1);
  EXPECT_EQ(req->content_length, 42);
  EXPECT_EQ(header("Content-Length"), "11");
}

TEST_F(ChunkedTest, PendingBytesLeftBehindAreReplaced) {
  auto *left = static_cast<char *>(heap_alloc(rt, 3, "LOS"));
  std::memcpy(left, "xyz", 3);
  req->pending_buf = req->pending_pos = left;
  req->pending_len = 3;
  ASSERT_EQ(decode(kHello), 1);
  EXPECT_EQ(pending(), "hello world");
}

TEST_F(ChunkedTest, AllocationFailuresLeaveNothingBehind) {
  int result = -1;
  release_entryarr(&req->resp_headers);
  sweep_alloc_failures({[&] { req->resp_headers = bexence_create_entryarr(rt); },
                        [&] { result = decode("5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"); },
                        [&](bool failed) {
                          if (failed) {
                            EXPECT_EQ(result, 0);
                            EXPECT_EQ(req->pending_buf, nullptr);
                          } else {
                            EXPECT_EQ(result, 1);
                            EXPECT_EQ(pending(), "hello");
                            EXPECT_EQ(header("X-T"), "1");
                          }
                        },
                        [&] {
                          drop_pending(ctx, req);
                          release_entryarr(&req->resp_headers);
                        }});
}

TEST_F(ChunkedTest, ScanSettlesOnceTheTrailerHasEnded) {
  struct scan_case {
    const char *what;
    std::string settled;  // the bytes up to where the scan settles
    std::string rest;     // bytes behind them; all of it when it never settles
    bool settles;
  };
  const std::vector<scan_case> cases = {
      {"last chunk and empty line", kHello, "GARBAGE", true},
      {"trailer lines", "0\r\nA: 1\r\nB: 2\r\n\r\n", "more", true},
      {"an extension on the last chunk", "3;x=y\r\nabc\r\n0;z\r\n\r\n", "", true},
      {"no digits is the last chunk", "zz\r\n\r\n", "", true},
      {"a trailer line without a colon", "0\r\nbroken\r\n", "A: 1\r\n\r\n", true},
      {"a negative size", "-1\r\n", "xyz", true},
      {"data that a 32-bit count never reaches", "FFFFFFFFFFFFFFFF\r\n", "abc", true},
      {"a size that wraps a 32-bit position", "FFFFFFFE\r\n", "abc", true},
      {"CR LF inside chunk data is data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "", true},
      {"the last chunk without its empty line", "", "0\r\nA: 1\r\n", false},
      {"a stream stopping mid-chunk", "", "5\r\nhel", false},
      {"a size line without its LF", "", "5\r", false},
  };
  for (const scan_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string stream = c.settled + c.rest;
    EXPECT_EQ(settles_at(stream), c.settles ? c.settled.size() : stream.size() + 1);
    // All at once the scan comes to the same answer.
    chunk_scan whole{};
    EXPECT_EQ(chunk_scan_feed(&whole, stream.data(), static_cast<uint32_t>(stream.size())),
              c.settles);
  }
}

// Stopping where the scan settles gives what decoding the whole stream gives:
// nothing behind that point changes the body, the headers or the outcome.
TEST_F(ChunkedTest, StoppingWhereTheScanSettlesChangesNothing) {
  for (const decode_case &c : decode_cases()) {
    SCOPED_TRACE(c.what);
    size_t at = settles_at(c.stream);
    if (at > c.stream.size()) continue;
    fresh_headers();
    int whole = decode(c.stream);
    std::string whole_body = pending();
    std::vector<std::string> whole_headers;
    for (const auto &h : c.headers) whole_headers.push_back(header(h.first));
    fresh_headers();
    EXPECT_EQ(decode(c.stream.substr(0, at)), whole);
    EXPECT_EQ(pending(), whole_body);
    for (size_t i = 0; i < c.headers.size(); ++i)
      EXPECT_EQ(header(c.headers[i].first), whole_headers[i]);
  }
}

}  // namespace
