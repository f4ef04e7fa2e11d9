// Where a body ends and what the caller is told when it ends too early: a
// close before the announced length, chunked streams handed out while they
// still arrive, header names in any letter case, a body longer than 2 GiB in
// pieces, and heads around their size limit.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange_fixture.h"
#include "support/test_socket.h"

namespace {

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

class BodyEndTest : public ExchangeTest {};

// The server sends the head and the first bytes of the body, then closes.
// With a Content-Length that is lost data: the read that meets the close
// fails, pieces handed out before it stay handed out. Without a length, and
// for a chunked stream whose last chunk came, the close is the end.
TEST_F(BodyEndTest, ACloseBeforeTheAnnouncedEndFails) {
  const std::string content = pattern(2500);
  const std::string with_length = ok_response(content);
  const std::string to_close = "HTTP/1.0 200 OK\r\n\r\n" + content;
  const std::string chunks = kChunkedHead + chunked_stream(content, 700);
  struct cut_case {
    const char *what;
    std::string response;
    size_t sent;  // bytes of the response before the close
    int32_t piece_size;
    std::vector<piece> expected;
  };
  const size_t head = with_length.size() - content.size();
  const size_t chunk_head = kChunkedHead.size();
  const std::vector<cut_case> cases = {
      {"length, close right after the head", with_length, head, 0, {{0, 0}}},
      {"length, close mid-body", with_length, head + 1234, 0, {{0, 0}}},
      {"length, one byte short", with_length, with_length.size() - 1, 0, {{0, 0}}},
      {"length, all of it", with_length, with_length.size(), 0, {{1, 2500}}},
      {"length in pieces, close right after the head", with_length, head, 1000, {{0, 0}}},
      {"length in pieces, close in the second piece",
       with_length,
       head + 1500,
       1000,
       {{2, 1000}, {0, 0}}},
      {"length in pieces, close in the last piece",
       with_length,
       with_length.size() - 1,
       1000,
       {{2, 1000}, {2, 1000}, {0, 0}}},
      {"length in pieces, all of it",
       with_length,
       with_length.size(),
       1000,
       {{2, 1000}, {2, 1000}, {1, 500}}},
      {"no length, close right after the head",
       to_close,
       to_close.size() - content.size(),
       0,
       {{1, 0}}},
      {"no length, close mid-body", to_close, to_close.size() - 1000, 0, {{1, 1500}}},
      {"no length in pieces, close mid-body",
       to_close,
       to_close.size() - 1000,
       1000,
       {{2, 1000}, {1, 500}}},
      {"chunked, close right after the head", chunks, chunk_head, 0, {{0, 0}}},
      {"chunked, close mid-chunk", chunks, chunk_head + 1000, 0, {{0, 0}}},
      {"chunked, close before the last chunk", chunks, chunks.size() - 5, 0, {{0, 0}}},
      {"chunked, close before the empty line", chunks, chunks.size() - 2, 0, {{1, 2500}}},
      {"chunked in pieces, close mid-chunk", chunks, chunk_head + 1500, 1000, {{2, 1000}, {0, 0}}},
      {"chunked in pieces, all of it",
       chunks,
       chunks.size(),
       1000,
       {{2, 1000}, {2, 1000}, {1, 500}}},
  };
  for (const cut_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(c.response.substr(0, c.sent)).close()});
    ASSERT_NE(open(server.url("/cut")), nullptr);
    std::string all;
    std::vector<piece> pieces = drain(c.piece_size, &all);
    EXPECT_EQ(pieces, c.expected);
    if (pieces.back().code == 0) {
      EXPECT_EQ(body, nullptr);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_SHORT_BODY);
    } else {
      EXPECT_EQ(all, content.substr(0, all.size()));
    }
    EXPECT_EQ(req->conn.sock, 0u);
  }
}

// What a malformed or cut response gives as the reason of the failure.
TEST_F(BodyEndTest, MalformedResponsesGiveTheirReason) {
  struct reason_case {
    const char *what;
    std::string response;
    int32_t piece_size;
    int32_t reason;
  };
  const std::vector<reason_case> cases = {
      {"nothing at all", "", 0, BEXTA_E_NO_RESPONSE},
      {"a head cut short", "HTTP/1.1 200 OK\r\nX: 1\r\n", 0, BEXTA_E_NO_RESPONSE},
      {"not HTTP", "FTP/1.0 200 OK\r\n\r\n", 0, BEXTA_E_BAD_HEAD},
      {"a header line without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", 0, BEXTA_E_BAD_HEAD},
      {"a coding other than chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", 0,
       BEXTA_E_BAD_HEAD},
      {"a negative chunk size", kChunkedHead + "-5\r\nhello\r\n0\r\n\r\n", 0, BEXTA_E_BAD_CHUNKED},
      {"a trailer line without a colon", kChunkedHead + "0\r\nbroken\r\n\r\n", 7,
       BEXTA_E_BAD_CHUNKED},
      {"a chunk past what a whole body holds", kChunkedHead + "80000000\r\nabc", 0,
       BEXTA_E_BAD_CHUNKED},
      {"a complete body", ok_response("fine"), 0, BEXTA_E_NONE},
  };
  for (const reason_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(c.response).close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    std::vector<piece> pieces = drain(c.piece_size);
    EXPECT_EQ(pieces.back().code, c.reason == BEXTA_E_NONE ? 1 : 0);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
  }
}

// HEAD has no body, whatever its Content-Length says, and is not cut short.
TEST_F(BodyEndTest, AResponseToHeadIsNotShort) {
  scripted_server server({script().recv().send(ok_response(pattern(5000)).substr(0, 70)).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(length, 0);
}

// A chunked stream read in pieces is handed out as it arrives: the first
// piece comes while the server is still sending, and the computed length
// and the trailer join the headers with the last piece.
TEST_F(BodyEndTest, ChunkedPiecesArriveBeforeTheStreamEnds) {
  scripted_server server({script()
                              .recv()
                              .send(kChunkedHead + "5\r\nhello\r\n3\r\nab")
                              .hold(3000)
                              .send("c\r\n0\r\nX-T: t\r\n\r\n")
                              .close()});
  ASSERT_NE(open(server.url("/stream")), nullptr);
  EXPECT_EQ(make(5), 2);
  EXPECT_EQ(got(), "hello");
  EXPECT_EQ(header("Content-Length"), "(none)");
  drop();  // the server's hold ends with the close
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(BodyEndTest, ChunkedTrailerAndLengthComeWithTheLastPiece) {
  const std::string content = pattern(3000);
  scripted_server server({script()
                              .recv()
                              .send(kChunkedHead + chunked_stream(content, 1024, "X-Sum: 7\r\n"))
                              .hold(5000)});
  ASSERT_NE(open(server.url("/stream")), nullptr);
  std::string all;
  std::vector<piece> pieces = drain(1000, &all);
  EXPECT_EQ(pieces, (std::vector<piece>{{2, 1000}, {2, 1000}, {2, 1000}, {1, 0}}));
  EXPECT_EQ(all, content);
  EXPECT_EQ(header("Content-Length"), "3000");
  EXPECT_EQ(header("X-Sum"), "7");
  EXPECT_FALSE(server.hold_timed_out());
}

// Of two Content-Length lines the last counts, whatever its letter case, as
// a lookup of the header finds it.
TEST_F(BodyEndTest, TheLastContentLengthCounts) {
  scripted_server server({script()
                              .recv()
                              .send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: "
                                    "3\r\n\r\nabcde")
                              .hold(5000)});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "abc");
  EXPECT_EQ(req->resp.content_length, 3);
  EXPECT_STREQ(bextaghv_get_header_val(ctx, req, "Content-Length"), "3");
}

// A piece size far beyond the body needs no block of that size.
TEST_F(BodyEndTest, AHugePieceSizeForAShortChunkedBody) {
  scripted_server server({script().recv().send(kChunkedHead + chunked_stream("hello", 3)).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(INT32_MAX), 1);
  EXPECT_EQ(got(), "hello");
}

// Header names ignore letter case: a Transfer-Encoding in any case frames
// the body and is no entry of the headers, the coding's name in any case is
// chunked, and a Set-Cookie in any case is stored.
class LetterCaseTest : public BodyEndTest {
 protected:
  // Runs the exchange with the header line whole and in pieces; the cookie
  // rows then make a second request, which must carry the cookie.
  void run_rows(const std::vector<const char *> &lines, bool chunked) {
    const std::string content = pattern(2500);
    for (const char *line : lines) {
      for (int32_t piece_size : {0, 1000}) {
        SCOPED_TRACE(std::string(line) + " in pieces of " + std::to_string(piece_size));
        std::string response = chunked ? "HTTP/1.1 200 OK\r\n" + std::string(line) + "\r\n\r\n" +
                                             chunked_stream(content, 999)
                                       : ok_response(content, std::string(line) + "; Path=/\r\n");
        scripted_server server({script().recv().send(response).close(),
                                script().recv().send(ok_response("again")).close()});
        ASSERT_NE(open(server.url("/case")), nullptr);
        std::string all;
        drain(piece_size, &all);
        EXPECT_EQ(all, content);
        if (chunked) {
          EXPECT_EQ(header("Content-Length"), "2500");
          EXPECT_EQ(header("Transfer-Encoding"), "(none)");
          continue;
        }
        EXPECT_EQ(make(), 1);
        server.wait_done();
        std::string cookie = std::string(line).substr(std::string("Set-Cookie: ").size());
        ASSERT_EQ(server.received().size(), 2u);
        EXPECT_NE(server.received()[1].find("Cookie: " + cookie + ";\r\n"), std::string::npos)
            << server.received()[1];
        release_cookie_jar(ctx);
      }
    }
  }
};

TEST_F(LetterCaseTest, TransferEncodingAndItsCoding) {
  run_rows({"transfer-encoding: chunked", "TRANSFER-ENCODING: chunked",
            "Transfer-Encoding: Chunked", "Transfer-Encoding: CHUNKED"},
           true);
}

TEST_F(LetterCaseTest, SetCookie) {
  run_rows({"set-cookie: lower=1", "SET-COOKIE: upper=1"}, false);
}

// A response head up to the limit is read; one past it fails the exchange,
// and an endless head is not read much past the limit.
TEST_F(BodyEndTest, HeadsAroundTheLimit) {
  const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  const std::string line = "X-Fill: " + std::string(990, 'f') + "\r\n";
  for (bool over : {false, true}) {
    SCOPED_TRACE(over ? "just over" : "just under");
    std::string head = start;
    while (head.size() + line.size() + 2 <= kHeadLimit) head += line;
    // The last line brings the head, with its empty line, to the limit or one
    // byte past it.
    size_t rest = kHeadLimit - head.size() - 2 + (over ? 1 : 0);
    head += "X-End: " + std::string(rest - 9, 'e') + "\r\n\r\n";
    ASSERT_EQ(head.size(), kHeadLimit + (over ? 1 : 0));
    scripted_server server({script().recv().send(head + "ok").close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    EXPECT_EQ(make(), over ? 0 : 1);
    EXPECT_EQ(got(), over ? "" : "ok");
    EXPECT_EQ(bextale_last_error(ctx, nullptr), over ? BEXTA_E_HEAD_TOO_LARGE : BEXTA_E_NONE);
  }
}

// A server that sends head lines for ever: it gets to send no more than the
// limit and what the sockets hold before the exchange fails and closes.
TEST_F(BodyEndTest, AnEndlessHeadStopsNearTheLimit) {
  uint16_t port = 0;
  testnet::handle listener = testnet::listen_loopback(&port);
  std::atomic<size_t> sent{0};
  std::thread server([&] {
    testnet::handle s = testnet::accept_for(listener, 10000);
    if (s == testnet::kNone) return;
    char request[4096];
    testnet::recv_for(s, request, sizeof request, 10000);
    const std::string line = "X-Endless: " + std::string(1000, 'e') + "\r\n";
    std::string batch = "HTTP/1.1 200 OK\r\n";
    while (batch.size() < 64 * 1024) batch += line;
    // Stops once the client has closed, or long after any sane limit.
    while (sent < (size_t{256} << 20) && testnet::send_all(s, batch)) sent += batch.size();
    testnet::close(s);
  });
  ASSERT_NE(open("http://127.0.0.1:" + std::to_string(port) + "/"), nullptr);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_HEAD_TOO_LARGE);
  drop();
  server.join();
  testnet::close(listener);
  // The limit plus whatever the two sockets' buffers took in.
  EXPECT_LT(sent.load(), size_t{64} << 20);
}

// A body longer than 2 GiB, read in pieces, is delivered whole: the rest of
// the body is counted in 64 bits, while content_length keeps its 32-bit
// value. The server generates the bytes as it sends them.
TEST_F(BodyEndTest, PiecesDeliverABodyOverTwoGigabytes) {
  constexpr uint64_t kTotal = (uint64_t{1} << 31) + 1000000;
  constexpr size_t kBatch = 1 << 20;
  constexpr int32_t kPiece = 1 << 20;
  std::string batch(kBatch, '\0');
  for (size_t i = 0; i < kBatch; ++i) batch[i] = static_cast<char>(i % 251);
  uint16_t port = 0;
  testnet::handle listener = testnet::listen_loopback(&port);
  std::thread server([&] {
    testnet::handle s = testnet::accept_for(listener, 10000);
    if (s == testnet::kNone) return;
    char request[4096];
    testnet::recv_for(s, request, sizeof request, 10000);
    bool ok = testnet::send_all(
        s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n");
    for (uint64_t left = kTotal; ok && left > 0; left -= std::min<uint64_t>(left, kBatch))
      ok = testnet::send_all(s, left >= kBatch ? batch : batch.substr(0, left));
    testnet::close(s);
  });
  ASSERT_NE(open("http://127.0.0.1:" + std::to_string(port) + "/big"), nullptr);
  uint64_t received = 0;
  bool in_order = true;
  bexta_status code = make(kPiece);
  EXPECT_EQ(req->resp.content_length, INT32_MAX);
  for (;;) {
    // Each piece starts where the generator's pattern stands.
    if (length > 0 && static_cast<unsigned char>(body[0]) != (received % kBatch) % 251)
      in_order = false;
    received += static_cast<uint64_t>(length);
    if (code != 2) break;
    code = fetch(kPiece);
  }
  server.join();
  testnet::close(listener);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(in_order);
}

}  // namespace
