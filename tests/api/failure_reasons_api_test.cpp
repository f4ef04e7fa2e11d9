// Exchanges that fail, seen from the host: the code and the reason each
// kind of failure gives, the time-outs with their bounds, and a handle that
// serves a new exchange after a time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"
#include "support/scripted_server.h"
#include "support/test_socket.h"

namespace {

constexpr int32_t kShortLimitMs = 200;
// Far above any scheduling delay, far below a wait without a limit.
constexpr long kGenerousBoundMs = 5000;

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

std::string url_at(uint16_t port, const std::string &path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A listener whose queue of connections waiting to be accepted is full, so
// that a further connect is not answered; the sockets that fill it are kept.
struct full_listener {
  testnet::handle listener = testnet::kNone;
  std::vector<testnet::handle> queued;
  uint16_t port = 0;
  bool full = false;

  full_listener() {
    listener = testnet::listen_loopback(&port, 0);
    for (int i = 0; i < kMaxQueued && !full; ++i) {
      testnet::handle s = testnet::connect_for(port, kProbeMs);
      if (s == testnet::kNone)
        full = true;
      else
        queued.push_back(s);
    }
  }
  ~full_listener() {
    for (testnet::handle s : queued) testnet::close(s);
    testnet::close(listener);
  }
  static constexpr int kMaxQueued = 64;
  static constexpr int kProbeMs = 300;
};

struct failure_case {
  const char *what;
  std::function<std::vector<script>()> scripts;  // none: no scripted server
  std::string url;                               // used without a server
  int32_t connect_limit_ms;
  int32_t io_limit_ms;
  int32_t piece_size;
  int32_t reason;
};

class FailureReasons : public HostContextTest<> {
 protected:
  void SetUp() override {
    HostContextTest::SetUp();
    // No proxy from the environment: every request goes straight to its server.
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
  }
  bexta_status make(bexta_request *req, int32_t piece_size) {
    body = reinterpret_cast<char *>(this);
    length = -1;
    return bextamr_make_request(ctx, req, &body, &length, piece_size, 0);
  }
  char *body = nullptr;
  int32_t length = 0;
};

}  // namespace

TEST_F(FailureReasons, EachFailureGivesItsReason) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const failure_case cases[] = {
      {"accepts and never answers", [] { return std::vector<script>{script().recv().hold()}; }, "",
       0, kShortLimitMs, 0, BEXTA_E_TIMEOUT},
      {"the head, then silence",
       [&] { return std::vector<script>{script().recv().send(head).hold()}; }, "", 0, kShortLimitMs,
       0, BEXTA_E_TIMEOUT},
      {"part of the body, then silence, in pieces",
       [&] { return std::vector<script>{script().recv().send(head + "0123456789").hold()}; }, "", 0,
       kShortLimitMs, 50, BEXTA_E_TIMEOUT},
      {"a name that does not resolve", nullptr, "http://no-such-host.invalid/", 0, 0, 0,
       BEXTA_E_RESOLVE},
      {"a refused port", nullptr, url_at(testnet::closed_port()), kShortLimitMs, kShortLimitMs, 0,
       BEXTA_E_CONNECT},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<scripted_server> server;
    if (c.scripts) server.reset(new scripted_server(c.scripts()));
    bexta_request *req =
        bextacr_create_request(ctx, server ? server->url().c_str() : c.url.c_str());
    ASSERT_NE(req, nullptr);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_CONNECT_TIMEOUT_MS, c.connect_limit_ms), 1);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, c.io_limit_ms), 1);
    auto start = clock_type::now();
    EXPECT_EQ(make(req, c.piece_size), BEXTA_FAILED);
    long took = ms_since(start);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(length, 0);
    const char *text = nullptr;
    EXPECT_EQ(bextale_last_error(ctx, &text), c.reason) << (text ? text : "(null)");
    if (c.reason == BEXTA_E_TIMEOUT) {
      EXPECT_GE(took, kShortLimitMs / 2);
      EXPECT_LT(took, kGenerousBoundMs);
    }
    // The failed exchange let go of its connection: the server sees the close.
    if (server) {
      EXPECT_TRUE(server->wait_done());
      EXPECT_FALSE(server->hold_timed_out());
    }
    EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  }
}

TEST_F(FailureReasons, AHandleServesANewExchangeAfterATimeOut) {
  scripted_server server(
      {script().recv().hold(),
       script().recv().send(http_response("HTTP/1.1 200 OK", "", "fine")).close()});
  bexta_request *req = bextacr_create_request(ctx, server.url("/again").c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, kShortLimitMs), 1);
  EXPECT_EQ(make(req, 0), BEXTA_FAILED);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_TIMEOUT);
  EXPECT_EQ(make(req, 0), BEXTA_COMPLETE);
  EXPECT_EQ(std::string(body, static_cast<size_t>(length)), "fine");
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_NONE);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// A time-out while a body comes in pieces ends the exchange at the next
// fetch; the pieces already handed out stay the host's.
TEST_F(FailureReasons, ATimeOutBetweenPieces) {
  scripted_server server(
      {script().recv().send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789").hold()});
  bexta_request *req = bextacr_create_request(ctx, server.url().c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, kShortLimitMs), 1);
  EXPECT_EQ(make(req, 10), BEXTA_MORE_DATA);
  EXPECT_EQ(std::string(body, static_cast<size_t>(length)), "0123456789");
  auto start = clock_type::now();
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, req, &body, &length, 10), BEXTA_FAILED);
  EXPECT_LT(ms_since(start), kGenerousBoundMs);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_TIMEOUT);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// A server that sends a byte well within the I/O time-out, again and again:
// only the limit on the whole call ends it, whole or between pieces, and the
// connection closes.
TEST_F(FailureReasons, ATricklingServerCannotHoldACallPastItsTotalLimit) {
  constexpr int kTrickles = 100;
  constexpr int kTrickleGapMs = 50;
  constexpr int32_t kPiece = 20;
  for (int32_t piece_size : {0, kPiece}) {
    SCOPED_TRACE(piece_size);
    script trickle;
    // A first piece at once, then the trickle.
    trickle.recv().send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                        std::string(kPiece, 'y'));
    for (int i = 0; i < kTrickles; ++i) trickle.pause(kTrickleGapMs).send("x");
    scripted_server server({trickle});
    bexta_request *req = bextacr_create_request(ctx, server.url().c_str());
    ASSERT_NE(req, nullptr);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 1000), 1);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_TOTAL_TIMEOUT_MS, kShortLimitMs), 1);
    auto start = clock_type::now();
    bexta_status code = make(req, piece_size);
    // Each call has its own limit: pieces come until one call runs out.
    while (code == BEXTA_MORE_DATA)
      code = bextafmd_fetch_more_data(ctx, req, &body, &length, kPiece);
    EXPECT_EQ(code, BEXTA_FAILED);
    EXPECT_LT(ms_since(start), kTrickles * kTrickleGapMs);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_CALL_TIMEOUT);
    EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  }
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_TOTAL_TIMEOUT_MS, 0), 1);
}

// The same within one step of many socket reads: a TLS handshake whose
// first record comes a byte at a time.
TEST_F(FailureReasons, ATricklingHandshakeCannotHoldACallPastItsTotalLimit) {
  constexpr int kTrickles = 100;
  constexpr int kTrickleGapMs = 50;
  // A handshake record's header announcing 16 KiB, then its bytes one by one.
  script trickle;
  trickle.send(std::string("\x16\x03\x03\x40\x00", 5));
  for (int i = 0; i < kTrickles; ++i) trickle.pause(kTrickleGapMs).send("x");
  scripted_server server({trickle});
  std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  bexta_request *req = bextacr_create_request(ctx, url.c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 1000), 1);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_TOTAL_TIMEOUT_MS, kShortLimitMs), 1);
  auto start = clock_type::now();
  EXPECT_EQ(make(req, 0), BEXTA_FAILED);
  EXPECT_LT(ms_since(start), kTrickles * kTrickleGapMs);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_CALL_TIMEOUT);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_TOTAL_TIMEOUT_MS, 0), 1);
}

TEST_F(FailureReasons, ConnectTimeOut) {
  full_listener target;
  if (!target.full) GTEST_SKIP() << "the loopback listener took every connection offered";
  bexta_request *req = bextacr_create_request(ctx, url_at(target.port).c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_CONNECT_TIMEOUT_MS, kShortLimitMs), 1);
  auto start = clock_type::now();
  EXPECT_EQ(make(req, 0), BEXTA_FAILED);
  long took = ms_since(start);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_CONNECT_TIMEOUT);
  EXPECT_GE(took, kShortLimitMs / 2);
  EXPECT_LT(took, kGenerousBoundMs);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// A server that takes the connection and reads nothing: a request larger
// than the sockets can hold stops moving, and the send gives up.
TEST_F(FailureReasons, SendTimeOut) {
  constexpr int kPairs = 800;
  const std::string value(30000, 'v');
  scripted_server server({script().pause(2000)});
  bexta_request *req = bextacr_create_request(ctx, server.url().c_str());
  ASSERT_NE(req, nullptr);
  bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
  ASSERT_NE(form, nullptr);
  for (int i = 0; i < kPairs; ++i)
    ASSERT_EQ(bexenae_add_entry(form, ("k" + std::to_string(i)).c_str(), -1, value.c_str(), -1, 0),
              0);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  ASSERT_EQ(bextasp_set_postdata(ctx, req, form), 1);
  EXPECT_EQ(bexenfe_free_entryarr(form), 0);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, kShortLimitMs), 1);
  auto start = clock_type::now();
  EXPECT_EQ(make(req, 0), BEXTA_FAILED);
  EXPECT_LT(ms_since(start), kGenerousBoundMs);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_TIMEOUT);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}
