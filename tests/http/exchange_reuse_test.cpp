// Kept-alive connections against the scripted server: which responses leave
// a connection fit for the next request of the route, the one retry when a
// reused connection has gone stale, and the pool's bound.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/exchange_fixture.h"
#include "runtime/last_error.h"

namespace {

constexpr int kHoldMs = 3000;

class ReuseTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 1), 1);
    // A connection wrongly kept would otherwise wait for ever.
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, kHoldMs), 1);
  }
  // A second request for the route, from a new handle; its body.
  std::string second(const std::string &url) {
    EXPECT_NE(open(url), nullptr);
    EXPECT_EQ(make(0, 1), BEXTA_COMPLETE) << bextale_last_error(ctx, nullptr);
    return got();
  }
};

struct reuse_case {
  const char *what;
  std::string first;   // the first response, as the server sends it
  bool server_closes;  // after the first response
  int32_t piece;       // the first exchange's piece size (0: whole)
  uint8_t method;
  bool reused;
};

const std::string kSecond = ok_response("second");

std::vector<reuse_case> reuse_cases() {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              chunked_stream("chunked body", 5, "X-Trailer: t\r\n");
  return {
      {"a known length, HTTP/1.1", ok_response("first"), false, 0, BEXTA_METHOD_GET, true},
      {"a known length in pieces, read to its end", ok_response("0123456789"), false, 5,
       BEXTA_METHOD_GET, true},
      {"the last chunk and its trailer", chunked, false, 0, BEXTA_METHOD_GET, true},
      {"a response to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", false, 0,
       BEXTA_METHOD_HEAD, true},
      {"a response to HEAD with a body after all", ok_response("not sent"), false, 0,
       BEXTA_METHOD_HEAD, false},
      {"HTTP/1.0 with Connection: keep-alive",
       http_response("HTTP/1.0 200 OK", "Connection: keep-alive\r\n", "first"), false, 0,
       BEXTA_METHOD_GET, true},
      {"Connection: close", http_response("HTTP/1.1 200 OK", "Connection: close\r\n", "first"),
       false, 0, BEXTA_METHOD_GET, false},
      {"Connection: Keep-Alive, CLOSE",
       http_response("HTTP/1.1 200 OK", "Connection: Keep-Alive, CLOSE\r\n", "first"), false, 0,
       BEXTA_METHOD_GET, false},
      {"HTTP/1.0 without keep-alive", http_response("HTTP/1.0 200 OK", "", "first"), false, 0,
       BEXTA_METHOD_GET, false},
      {"a body to the close", "HTTP/1.1 200 OK\r\n\r\nto the close", true, 0, BEXTA_METHOD_GET,
       false},
      {"bytes beyond the response", ok_response("first") + "surplus", false, 0, BEXTA_METHOD_GET,
       false},
      {"bytes beyond the last chunk", chunked + "surplus", false, 0, BEXTA_METHOD_GET, false},
      {"a body left unread (the next exchange made before its end)", ok_response("0123456789"),
       false, 4, BEXTA_METHOD_GET, false},
  };
}

TEST_F(ReuseTest, ACleanEndKeepsTheConnectionForTheRoute) {
  for (const reuse_case &c : reuse_cases()) {
    SCOPED_TRACE(c.what);
    script kept = script().recv().send(c.first);
    if (c.server_closes) {
      kept.close();
    } else {
      kept.recv().send(kSecond).hold(kHoldMs);
    }
    scripted_server server({kept, script().recv().send(kSecond).hold(kHoldMs)});
    ASSERT_NE(open(server.url("/first")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    bexta_status code = make(c.piece);
    // A piece call reads on to the end unless the case leaves the body unread.
    bool leave_unread = c.piece == 4;
    while (code == BEXTA_MORE_DATA && !leave_unread) code = fetch(c.piece);
    ASSERT_NE(code, BEXTA_FAILED);
    if (leave_unread) {
      // The same handle makes its next exchange: the rest of the body is lost.
      ASSERT_EQ(make(0, 1), BEXTA_COMPLETE);
      EXPECT_EQ(got(), "second");
    } else {
      EXPECT_EQ(second(server.url("/second")), "second");
    }
    EXPECT_EQ(server.connections(), c.reused ? 1 : 2);
    drop();
    release_context_state(rt);
  }
}

TEST_F(ReuseTest, WithoutTheOptionEveryExchangeClosesItsConnection) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 0), 1);
  scripted_server server({script().recv().send(ok_response("first")).recv().hold(kHoldMs),
                          script().recv().send(kSecond).hold(kHoldMs)});
  ASSERT_NE(open(server.url("/first")), nullptr);
  ASSERT_EQ(make(0, 1), BEXTA_COMPLETE);
  EXPECT_EQ(second(server.url("/second")), "second");
  EXPECT_EQ(server.connections(), 2);
}

// A hundred requests, each from its own handle, over one connection.
TEST_F(ReuseTest, AHundredRequestsOverOneConnection) {
  constexpr int kRequests = 100;
  script many;
  for (int i = 0; i < kRequests; ++i) many.recv().send(ok_response("n" + std::to_string(i)));
  scripted_server server({many.hold(kHoldMs)});
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(second(server.url("/" + std::to_string(i))), "n" + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1);
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_NE(server.received()[0].find(request_text(server, "/99")), std::string::npos);
  // The peer of a reused connection is the one it was made for.
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_PEER),
               ("127.0.0.1:" + std::to_string(server.port())).c_str());
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_PEER_ADDRESS),
               ("127.0.0.1:" + std::to_string(server.port())).c_str());
  release_context_state(rt);
}

// Routes differ by host (letter case aside), port and scheme: another route
// never takes the connection.
TEST_F(ReuseTest, OnlyTheSameRouteTakesTheConnection) {
  scripted_server a(
      {script().recv().send(ok_response("a")).recv().send(ok_response("A")).hold(kHoldMs)});
  scripted_server b({script().recv().send(ok_response("b")).hold(kHoldMs)});
  EXPECT_EQ(second("http://localhost:" + std::to_string(a.port()) + "/"), "a");
  EXPECT_EQ(second(b.url("/")), "b");
  EXPECT_EQ(second("http://LOCALHOST:" + std::to_string(a.port()) + "/"), "A");
  EXPECT_EQ(a.connections(), 1);
  EXPECT_EQ(b.connections(), 1);
  release_context_state(rt);
}

// A redirect to the same route and a Digest answer go over the connection
// that brought the redirect or the challenge, once its short body is read;
// a body whose end is not known that way closes it.
TEST_F(ReuseTest, RepeatsWithinACallTakeTheConnectionAgain) {
  struct repeat_case {
    const char *what;
    std::string first;
    bool credentials;
    int connections;
  };
  const std::string digest = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n";
  const std::vector<repeat_case> cases = {
      {"a redirect with a short body",
       http_response("HTTP/1.1 302 Found", "Location: /next\r\n", "moved"), false, 1},
      {"a redirect with its body in the head's read and after it",
       http_response("HTTP/1.1 301 Moved", "Location: /next\r\n", std::string(9000, 'm')), false,
       1},
      {"a Digest challenge", http_response("HTTP/1.1 401 No", digest, "denied"), true, 1},
      {"a redirect with a chunked body",
       "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_stream("moved", 5),
       false, 2},
      {"a redirect with bytes beyond its body",
       http_response("HTTP/1.1 302 Found", "Location: /next\r\n", "moved") + "extra", false, 2},
      {"a redirect that closes",
       http_response("HTTP/1.1 302 Found", "Location: /next\r\nConnection: close\r\n", "moved"),
       false, 2},
  };
  for (const repeat_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(c.first).recv().send(kSecond).hold(kHoldMs),
                            script().recv().send(kSecond).hold(kHoldMs)});
    ASSERT_NE(open(server.url("/first")), nullptr);
    if (c.credentials) {
      ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
    }
    EXPECT_EQ(make(0, 1), BEXTA_COMPLETE);
    EXPECT_EQ(got(), "second");
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_NONE);
    EXPECT_EQ(server.connections(), c.connections);
    drop();
    release_context_state(rt);
  }
}

struct stale_case {
  const char *what;
  std::vector<script> scripts;
  int pause_ms;  // between the two requests
  bexta_status code;
  int connections;
};

// A reused connection that fails before the first byte of its response is
// replaced once by a new one; the host never sees it, and a new connection
// that fails is not tried again.
TEST_F(ReuseTest, AStaleConnectionIsRetriedOnceOnANewOne) {
  const std::string first = ok_response("first");
  std::vector<stale_case> cases = {
      {"closed while idle, just before reuse",
       {script().recv().send(first).pause(50).close(), script().recv().send(kSecond)},
       300,
       BEXTA_COMPLETE,
       2},
      {"closed after reading the request",
       {script().recv().send(first).recv().close(), script().recv().send(kSecond)},
       0,
       BEXTA_COMPLETE,
       2},
      {"the new connection closes too: no second retry",
       {script().recv().send(first).recv().close(), script().recv().close(),
        script().recv().send(kSecond)},
       0,
       BEXTA_FAILED,
       2},
  };
  for (const stale_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server(c.scripts);
    ASSERT_NE(open(server.url("/first")), nullptr);
    ASSERT_EQ(make(0, 1), BEXTA_COMPLETE);
    testnet::sleep_ms(c.pause_ms);
    ASSERT_NE(open(server.url("/second")), nullptr);
    EXPECT_EQ(make(0, 1), c.code);
    if (c.code == BEXTA_COMPLETE) {
      EXPECT_EQ(got(), "second");
    } else {
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_NO_RESPONSE);
    }
    drop();
    release_context_state(rt);
    EXPECT_EQ(server.connections(), c.connections);
    // The request the retry sent is the one the stale connection took.
    std::vector<std::string> seen = server.received();
    size_t first_length = request_text(server, "/first").size();
    if (seen.size() == 2 && seen[0].size() > first_length) {
      EXPECT_EQ(seen[0].substr(first_length), seen[1]);
    }
  }
}

// A source of a short body that counts its start-overs.
struct source_state {
  bool restartable;
  size_t at;
  int restarts;
};
constexpr char kSourceBody[] = "abcdef";

int32_t BEXTA_CALL give_body(void *user, char *buffer, int32_t room) {
  auto *state = static_cast<source_state *>(user);
  if (!buffer) {
    ++state->restarts;
    state->at = 0;
    return state->restartable ? 0 : -1;
  }
  size_t left = sizeof kSourceBody - 1 - state->at;
  size_t n = left < static_cast<size_t>(room) ? left : static_cast<size_t>(room);
  std::memcpy(buffer, kSourceBody + state->at, n);
  state->at += n;
  return static_cast<int32_t>(n);
}

// A body from a source that cannot start over is not sent again: the stale
// connection's failure ends the call, with no new connection; one that can
// start over is asked to and goes again.
TEST_F(ReuseTest, AStaleConnectionIsRetriedWithASourceOnlyWhenItStartsOver) {
  for (bool restartable : {false, true}) {
    SCOPED_TRACE(restartable ? "a source that starts over" : "a source that cannot");
    scripted_server server({script().recv().send(ok_response("first")).recv().close(),
                            script().recv().send(kSecond).hold(kHoldMs)});
    ASSERT_NE(open(server.url("/first")), nullptr);
    ASSERT_EQ(make(0, 1), BEXTA_COMPLETE);
    ASSERT_NE(open(server.url("/upload")), nullptr);
    source_state state{restartable, 0, 0};
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
    ASSERT_EQ(bextasbs_set_body_source(ctx, req, give_body, &state, sizeof kSourceBody - 1), 1);
    if (restartable) {
      EXPECT_EQ(make(0, 1), BEXTA_COMPLETE);
      EXPECT_EQ(got(), "second");
      EXPECT_EQ(server.connections(), 2);
    } else {
      EXPECT_EQ(make(0, 1), BEXTA_FAILED);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BODY_SOURCE);
      EXPECT_EQ(server.connections(), 1);
    }
    EXPECT_EQ(state.restarts, 1);
    drop();
    release_context_state(rt);
  }
}

// The pool holds a bounded number of idle connections: the oldest closes
// first, and releasing the context's state closes the rest.
TEST_F(ReuseTest, ThePoolIsBoundedAndClosesTheOldestFirst) {
  std::vector<std::unique_ptr<scripted_server>> servers;
  for (uint32_t i = 0; i <= kPoolIdleLimit; ++i) {
    servers.emplace_back(
        new scripted_server({script().recv().send(ok_response("x")).hold(kHoldMs)}));
    EXPECT_EQ(second(servers.back()->url("/")), "x");
  }
  drop();
  EXPECT_EQ(pool_idle_count(rt), kPoolIdleLimit);
  EXPECT_TRUE(servers[0]->wait_done(kHoldMs / 2)) << "the oldest should have been closed";
  EXPECT_FALSE(servers[1]->wait_done(100));
  release_context_state(rt);
  EXPECT_EQ(pool_idle_count(rt), 0u);
  for (auto &server : servers) {
    EXPECT_TRUE(server->wait_done(kHoldMs / 2));
    EXPECT_FALSE(server->hold_timed_out());
  }
}

// Every failed allocation on the road through the pool (its record, the
// second exchange on the kept connection, a TLS-less route's key) ends that
// call with 0, and nothing is left behind once the pool is released.
TEST_F(ReuseTest, EveryFailedAllocationEndsTheCallWithZero) {
  std::unique_ptr<scripted_server> server;
  bexta_status first = 9;
  bexta_status again = 9;
  sweep_alloc_failures(
      {[&] {
         server.reset(new scripted_server(
             {script().recv().send(ok_response("one")).recv().send(kSecond).hold(kHoldMs),
              script().recv().send(kSecond).hold(kHoldMs)}));
         ASSERT_NE(open(server->url("/a")), nullptr);
         again = 9;
       },
       [&] {
         first = make(0, 1);
         if (first == BEXTA_COMPLETE) again = make(0, 1);
       },
       [&](bool failed) {
         if (failed) {
           EXPECT_TRUE(first == 0 || again == 0);
         } else {
           EXPECT_EQ(first, BEXTA_COMPLETE);
           EXPECT_EQ(again, BEXTA_COMPLETE);
           EXPECT_EQ(got(), "second");
           EXPECT_EQ(server->connections(), 1);
         }
       },
       [&] {
         drop();
         release_context_state(rt);
         server.reset();
       }});
}

}  // namespace
