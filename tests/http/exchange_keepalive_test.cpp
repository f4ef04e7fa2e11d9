// Servers that keep HTTP/1.1 connections open after their response: every
// kind of response whose end is known comes back without waiting for a close,
// with the same codes and bytes as when the server closes.
#include <cstdio>
#include <string>
#include <vector>

#include "http/exchange_fixture.h"

namespace {

// Plays one table of canned responses to the client twice, first from a server that holds the
// connection open and then from one that closes it, and expects the same codes and bytes both
// times. Each row's text goes out unchanged, drain collects the pieces, and on the held server
// wait_done and hold_timed_out show whether the client let go in time. A redirect followed by a
// Digest challenge gets the same check. The last test covers the opposite case, a body that ends
// only with the close.
constexpr int kHoldMs = 5000;
// The method code of HEAD for bextasm_set_method; rows with 1 are GET requests.
constexpr uint8_t kHead = 2;

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Inside this namespace the name hides the fixture's chunked_stream, so the calls below come here.
// Sizes are in upper-case hex and a trailer line always follows: 2500 bytes in parts of 999 become
// chunks headed 3E7, 3E7 and 1F6. part must be above 0, or the loop would not advance.
std::string chunked_stream(const std::string &content, size_t part) {
  std::string stream;
  for (size_t at = 0; at < content.size(); at += part) {
    std::string data = content.substr(at, part);
    char size[16];
    std::snprintf(size, sizeof size, "%zX", data.size());
    stream += std::string(size) + "\r\n" + data + "\r\n";
  }
  return stream + "0\r\nX-Done: yes\r\n\r\n";
}

struct kept_case {
  const char *what;
  std::string response;
  uint8_t method;
  int32_t piece_size;
  // One entry per call that drain makes; it goes on only after code 2, so any other code is the
  // last entry.
  std::vector<piece> expected;
  std::string body;
};

std::vector<kept_case> kept_cases() {
  const std::string big = pattern(2500);
  const std::string even = pattern(2000);
  // Code 1 ends a body, and code 4 reports a challenge without its body. A full piece gives 2 even
  // when it holds the last byte, so 2000 bytes by 1000 need a third, empty call, while 2500 end
  // with a short piece of 500.
  return {
      {"a head alone (401 Basic)",
       http_response("HTTP/1.1 401 No", "WWW-Authenticate: Basic realm=\"r\"\r\n", "denied"),
       1,
       0,
       {{4, 0}},
       ""},
      {"a Content-Length body", ok_response(big), 1, 0, {{1, 2500}}, big},
      {"pieces ending short", ok_response(big), 1, 1000, {{2, 1000}, {2, 1000}, {1, 500}}, big},
      {"pieces ending even", ok_response(even), 1, 1000, {{2, 1000}, {2, 1000}, {1, 0}}, even},
      {"a body larger than one step",
       ok_response(pattern(20000)),
       1,
       0,
       {{1, 20000}},
       pattern(20000)},
      {"a chunked body", kChunkedHead + chunked_stream(big, 999), 1, 0, {{1, 2500}}, big},
      {"a chunked body in pieces",
       kChunkedHead + chunked_stream(big, 999),
       1,
       1000,
       {{2, 1000}, {2, 1000}, {1, 500}},
       big},
      {"a chunked body past one collection step",
       kChunkedHead + chunked_stream(pattern(30000), 7000),
       1,
       0,
       {{1, 30000}},
       pattern(30000)},
      {"a response to HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
       kHead,
       0,
       {{1, 0}},
       ""},
      {"a response to HEAD for a resource larger than any buffer",
       "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n",
       kHead,
       0,
       {{1, 0}},
       ""},
      {"a response to HEAD in pieces",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
       kHead,
       10,
       {{1, 0}},
       ""},
      // A response to HEAD has no body even when it names the chunked coding.
      {"a chunked response to HEAD", kChunkedHead, kHead, 0, {{1, 0}}, ""},
      {"Content-Length 0", ok_response(""), 1, 0, {{1, 0}}, ""},
      {"Content-Length 0 in pieces", ok_response(""), 1, 100, {{1, 0}}, ""},
      {"204 with Content-Length 0",
       "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
       1,
       0,
       {{1, 0}},
       ""},
      // A 204 or a 304 ends at its head whatever the head announces (RFC 9112
      // section 6.3), and so does a response to HEAD whatever its coding.
      {"204 without Content-Length", "HTTP/1.1 204 No Content\r\n\r\n", 1, 0, {{1, 0}}, ""},
      {"204 in pieces", "HTTP/1.1 204 No Content\r\n\r\n", 1, 100, {{1, 0}}, ""},
      {"204 announcing a length",
       "HTTP/1.1 204 No Content\r\nContent-Length: 50\r\n\r\n",
       1,
       0,
       {{1, 0}},
       ""},
      {"304 without Content-Length",
       "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n",
       1,
       0,
       {{1, 0}},
       ""},
      {"304 with the resource's Content-Length in pieces",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 2500\r\n\r\n",
       1,
       1000,
       {{1, 0}},
       ""},
      {"304 naming the chunked coding",
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
       1,
       0,
       {{1, 0}},
       ""},
      {"a response to HEAD naming a coding not read",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
       kHead,
       0,
       {{1, 0}},
       ""},
      {"an interim head first",
       "HTTP/1.1 100 Continue\r\n\r\n" + ok_response("final"),
       1,
       0,
       {{1, 5}},
       "final"},
  };
}

class KeptOpenTest : public ExchangeTest {};

TEST_F(KeptOpenTest, EveryKnownEndIsSeenWithoutAClose) {
  for (const kept_case &c : kept_cases()) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(c.response).hold(kHoldMs)});
    ASSERT_NE(open(server.url("/kept")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    std::string all;
    EXPECT_EQ(drain(c.piece_size, &all), c.expected);
    EXPECT_EQ(all, c.body);
    // The client has given up the socket itself, which lets the server's hold end before its
    // limit.
    EXPECT_EQ(req->conn.sock, 0u);
    EXPECT_TRUE(server.wait_done());
    EXPECT_FALSE(server.hold_timed_out());
  }
}

// The same responses from a server that closes give the same results.
TEST_F(KeptOpenTest, AClosingServerGivesTheSameResults) {
  // Reading the same rows keeps the expectations of the two tests from drifting apart.
  for (const kept_case &c : kept_cases()) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(c.response).close()});
    ASSERT_NE(open(server.url("/closed")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    std::string all;
    EXPECT_EQ(drain(c.piece_size, &all), c.expected);
    EXPECT_EQ(all, c.body);
  }
}

TEST_F(KeptOpenTest, RedirectAndChallengeHeadsAreNotWaitedOn) {
  // The target is built first because the origin's Location header needs its URL. Its two scripts
  // serve two connections: the challenge, then the answered request.
  scripted_server target(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 401 No",
                               "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "denied"))
           .hold(kHoldMs),
       script().recv().send(ok_response("through")).hold(kHoldMs)});
  scripted_server origin(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 302 Found", "Location: " + target.url("/t") + "\r\n",
                               "moved"))
           .hold(kHoldMs)});
  ASSERT_NE(open(origin.url("/o")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  // The credentials follow their origin: given again for the target.
  release_owned(rt, &req->auth.host);
  // auth.host is an owned string, so the old copy is released before the new one is stored. Host
  // and port must both name the target, or its Digest challenge would not be answered.
  copy_text(rt, &req->auth.host, "127.0.0.1");
  req->auth.port = target.port();
  // One call runs three exchanges: the 302, the 401 and the answered request.
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "through");
  EXPECT_EQ(target.connections(), 2);
  EXPECT_TRUE(origin.wait_done());
  EXPECT_TRUE(target.wait_done());
  EXPECT_FALSE(origin.hold_timed_out());
  EXPECT_FALSE(target.hold_timed_out());
}

// With neither a length nor a chunked coding, only the close marks the end. A reader that took the
// 300 ms pause for the end would return just the first 13 bytes.
TEST_F(KeptOpenTest, AnUnknownLengthStillReadsToTheClose) {
  scripted_server server({script()
                              .recv()
                              .send("HTTP/1.1 200 OK\r\n\r\nuntil the end")
                              .pause(300)
                              .send(" of the stream")
                              .close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "until the end of the stream");
}

}  // namespace
