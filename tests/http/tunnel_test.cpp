// The tunnel through a proxy for secure URLs: the CONNECT request as sent,
// the proxy's reply read up to its empty line and not one byte further, and
// the replies that refuse the tunnel.
#include <string>
#include <vector>

#include "http/wire_fixture.h"

namespace {

constexpr char kTarget[] = "target.example";
constexpr int32_t kTargetPort = 8443;
const std::string kConnect =
    "CONNECT target.example:8443 HTTP/1.1\r\nHost: target.example:8443\r\n\r\n";

class TunnelTest : public WireTest {
 protected:
  // Connects to the server as the proxy of a secure request for the target.
  void connect_as_proxy(const scripted_server &server) {
    connect_to(server);
    release_owned(rt, &req->settings.host);
    copy_text(rt, &req->settings.host, kTarget);
    req->settings.port = kTargetPort;
    req->settings.secure = 1;
  }
  int tunnel() {
    return framed(-1, [&] { return open_tunnel(ctx, req); });
  }
};

TEST_F(TunnelTest, OpensAndLeavesWhatFollowsTheReplyOnTheSocket) {
  const char *const replies[] = {
      "HTTP/1.1 200 Connection established\r\n\r\n",
      "HTTP/1.0 200 OK\r\nProxy-Agent: test\r\nVia: 1.1 p\r\n\r\n",
      "HTTP/1.1 204 Fine\r\n\r\n",
      // Lines that end in a bare LF are a reply too.
      "HTTP/1.1 200 Connection established\n\n",
      "HTTP/1.0 200 OK\nProxy-Agent: test\n\n",
      "HTTP/1.1 200 OK\r\nVia: 1.1 p\n\r\n",
  };
  for (const char *reply : replies) {
    SCOPED_TRACE(reply);
    scripted_server server({script().recv().send(std::string(reply) + "server bytes").hold()});
    connect_as_proxy(server);
    EXPECT_EQ(tunnel(), 1);
    char rest[32] = {};
    // What follows belongs to the server: the first bytes of its TLS records.
    std::string seen;
    while (seen.size() < 12) {
      int32_t n = plat_recv(req->conn.sock, rest, sizeof rest, 0);
      if (n <= 0) break;
      seen.append(rest, static_cast<size_t>(n));
    }
    EXPECT_EQ(seen, "server bytes");
    close_connection(req);
    ASSERT_TRUE(server.wait_done());
    EXPECT_EQ(server.received().at(0), kConnect);
  }
}

TEST_F(TunnelTest, AnIpv6TargetIsNamedInBrackets) {
  scripted_server server({script().recv().send("HTTP/1.1 200 OK\r\n\r\n").hold()});
  connect_as_proxy(server);
  release_owned(rt, &req->settings.host);
  copy_text(rt, &req->settings.host, "2001:db8::1");
  EXPECT_EQ(tunnel(), 1);
  close_connection(req);
  ASSERT_TRUE(server.wait_done());
  EXPECT_EQ(server.received().at(0),
            "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n\r\n");
}

TEST_F(TunnelTest, RefusalsAndBrokenRepliesFail) {
  struct refusal {
    std::string reply;
    const char *status;  // what the request shows afterwards
  };
  const std::vector<refusal> cases = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "403"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "407"},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", "502"},
      {"HTTP/1.1 101 Switching\r\n\r\n", "101"},
      {"HTTP/1.1 407 Proxy Authentication Required\n\n", "407"},
      {"HTTP/1.1 200 OK\n", ""},    // a bare LF, closed before the empty line
      {"HTTP/1.1 200 OK\r\n", ""},  // closed before the empty line
      {"", ""},                     // closed without a word
      {"garbage\r\n\r\n", ""},      // no status line
      {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 28), ""},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", ""},  // endless
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    scripted_server server({script().recv().send(c.reply).close()});
    connect_as_proxy(server);
    req->resp.status[0] = '\0';
    EXPECT_EQ(tunnel(), 0);
    EXPECT_STREQ(req->resp.status, c.status);
    close_connection(req);
  }
}

TEST_F(TunnelTest, HostThatWouldBreakTheRequestLineSendsNothing) {
  for (const char *host : {"a b", "a\r\nX: y", "", "a\tb"}) {
    SCOPED_TRACE(host);
    scripted_server server({script().hold(2000)});
    connect_as_proxy(server);
    release_owned(rt, &req->settings.host);
    copy_text(rt, &req->settings.host, host);
    EXPECT_EQ(tunnel(), 0);
    close_connection(req);
    ASSERT_TRUE(server.wait_done());
    EXPECT_EQ(server.received().at(0), "");
  }
}

// The whole exchange: a refused tunnel ends it with 0 and the proxy's status,
// before any TLS.
TEST_F(TunnelTest, RefusedTunnelEndsTheExchange) {
  scripted_server server({script().recv().send("HTTP/1.1 403 Forbidden\r\n\r\n").close()});
  ASSERT_EQ(bextasp_set_proxy(ctx, ("127.0.0.1:" + std::to_string(server.port())).c_str()), 1);
  ASSERT_NE(open("https://target.example:8443/page"), nullptr);
  char *body = nullptr;
  int32_t length = -1;
  EXPECT_EQ(bextamr_make_request(ctx, req, &body, &length, 0, 1), BEXTA_FAILED);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_PROXY_TUNNEL_REFUSED);
  EXPECT_EQ(body, nullptr);
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "403");
  ASSERT_TRUE(server.wait_done());
  EXPECT_EQ(server.received().at(0), kConnect);
}

}  // namespace
