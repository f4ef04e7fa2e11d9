// Secure exchanges with servers that never finish a TLS handshake: the call
// fails with the handshake's reason, and what reached the server is the
// client's handshake alone, never a byte of the request.
#include <memory>
#include <string>
#include <vector>

#include "http/exchange_fixture.h"

namespace {

class TlsExchangeTest : public ExchangeTest {};

TEST_F(TlsExchangeTest, HandshakeFailuresSendNoRequest) {
  struct handshake_case {
    const char *what;
    script server_side;
    int32_t reason;
    bool listens;  // the server records what the client sends
  };
  const std::vector<handshake_case> cases = {
      {"plain HTTP on the TLS port", script().send(ok_response("plain")).hold(5000),
       BEXTA_E_TLS_HANDSHAKE, true},
      {"closed mid-handshake", script().pause(100).close(), BEXTA_E_TLS_HANDSHAKE, false},
      {"silent", script().hold(5000), BEXTA_E_TIMEOUT, true},
  };
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 300), 1);
  for (const handshake_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({c.server_side});
    ASSERT_NE(open("https://127.0.0.1:" + std::to_string(server.port()) + "/secret"), nullptr);
    EXPECT_EQ(make(0, 1), BEXTA_FAILED);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
    EXPECT_EQ(body, nullptr);
    drop();
    ASSERT_TRUE(server.wait_done());
    EXPECT_FALSE(server.hold_timed_out());
    if (!c.listens) continue;
    std::string seen = server.received().at(0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.substr(0, 2), "\x16\x03");  // a TLS handshake record
    EXPECT_EQ(seen.find("/secret"), std::string::npos);
  }
}

// Each allocation on the secure road (the provider, the session) may fail:
// the call gives 0 and, with the provider released, nothing is left behind.
TEST_F(TlsExchangeTest, EveryFailedAllocationEndsTheCallWithZero) {
  std::unique_ptr<scripted_server> server;
  bexta_status code = 1;
  sweep_alloc_failures({[&] {
                          server.reset(new scripted_server({script().pause(50).close()}));
                          ASSERT_NE(open("https://127.0.0.1:" + std::to_string(server->port())),
                                    nullptr);
                        },
                        [&] { code = make(); },
                        [&](bool) {
                          EXPECT_EQ(code, 0);
                          EXPECT_EQ(body, nullptr);
                        },
                        [&] {
                          drop();
                          release_context_state(rt);
                          server.reset();
                        }});
}

}  // namespace
