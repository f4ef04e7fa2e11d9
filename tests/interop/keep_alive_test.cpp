// Kept-alive connections and resumed TLS sessions against real servers:
// nginx logs the connection and the session reuse of every request
// (scripts/with-interop-servers.sh writes them to BEXTA_NGINX_CONN_LOG),
// through tinyproxy and squid too, and nginx on the IPv6 loopback.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interop/interop_support.h"

namespace {

using interop::nginx_url;

// What nginx logged for the requests whose URI holds a marker.
struct logged {
  std::set<std::string> connections;
  std::vector<std::string> session_reuse;  // "r" resumed, "." full handshake, "" plain
};

logged read_log(const std::string &marker) {
  logged out;
  const char *path = std::getenv("BEXTA_NGINX_CONN_LOG");
  if (!path) return out;
  std::ifstream log(path);
  for (std::string line; std::getline(log, line);) {
    if (line.find(marker) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string connection, reuse;
    fields >> connection >> reuse;
    out.connections.insert(connection);
    out.session_reuse.push_back(reuse == "-" ? "" : reuse);
  }
  return out;
}

// nginx logs a request once its response has gone out, a moment after the
// client may have read it: the log is read until it has the lines expected.
logged nginx_saw(const std::string &marker, size_t expected) {
  constexpr int kTries = 100;
  logged out = read_log(marker);
  for (int i = 0; i < kTries && out.session_reuse.size() < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = read_log(marker);
  }
  return out;
}

class KeepAlive : public interop::Session {
 protected:
  void SetUp() override {
    interop::unset_proxy_environment();
    Session::SetUp();
    if (interop::port_of("BEXTA_NGINX_PORT") == 0 || !std::getenv("BEXTA_NGINX_CONN_LOG"))
      GTEST_SKIP() << "nginx is not running";
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 1), 1);
  }
  // n requests for base + marker + a number, each complete with the index.
  void fetch_many(const std::string &base, const std::string &marker, int n) {
    for (int i = 0; i < n; ++i) {
      auto r = fetch(base + "?" + marker + "=" + std::to_string(i));
      ASSERT_EQ(r.code, BEXTA_COMPLETE) << marker << " " << i << " reason " << r.reason;
      ASSERT_EQ(r.body, "hello, bexta\n");
    }
  }
};

constexpr int kHundred = 100;

TEST_F(KeepAlive, AHundredRequestsToNginxOverOneConnection) {
  fetch_many(nginx_url("/index.html"), "plain-kept", kHundred);
  logged seen = nginx_saw("plain-kept=", kHundred);
  EXPECT_EQ(seen.session_reuse.size(), static_cast<size_t>(kHundred));
  EXPECT_EQ(seen.connections.size(), 1u);
}

TEST_F(KeepAlive, AHundredRequestsOverOneTlsConnection) {
  REQUIRE_SERVER("BEXTA_TLS_PORT");
  fetch_many(interop::tls_url("BEXTA_TLS_PORT", "/index.html"), "tls-kept", kHundred);
  logged seen = nginx_saw("tls-kept=", kHundred);
  EXPECT_EQ(seen.session_reuse.size(), static_cast<size_t>(kHundred));
  EXPECT_EQ(seen.connections.size(), 1u);
}

// Without the option every request has its own connection, as ever.
TEST_F(KeepAlive, WithoutTheOptionEachRequestConnectsAnew) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 0), 1);
  fetch_many(nginx_url("/index.html"), "not-kept", 3);
  EXPECT_EQ(nginx_saw("not-kept=", 3).connections.size(), 3u);
}

// New connections to an origin the context has spoken TLS with resume its
// session: nginx logs "r" for a resumed handshake.
TEST_F(KeepAlive, NewTlsConnectionsResumeTheSession) {
  REQUIRE_SERVER("BEXTA_TLS_PORT");
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 0), 1);
  fetch_many(interop::tls_url("BEXTA_TLS_PORT", "/index.html"), "tls-resumed", 3);
  logged seen = nginx_saw("tls-resumed=", 3);
  ASSERT_EQ(seen.session_reuse.size(), 3u);
  EXPECT_EQ(seen.connections.size(), 3u);
  EXPECT_EQ(seen.session_reuse[0], ".");
#ifdef _WIN32
  // Schannel decides whether to offer the session again; Wine's offers none.
  return;
#endif
  EXPECT_EQ(seen.session_reuse[1], "r");
  EXPECT_EQ(seen.session_reuse[2], "r");
}

// Through a forward proxy a plain request reuses the connection to the
// proxy, and an https one its tunnel, for the same origin only.
TEST_F(KeepAlive, ThroughTinyproxyAndSquid) {
  for (const char *variable : {"BEXTA_PROXY_PORT", "BEXTA_SQUID_PORT"}) {
    SCOPED_TRACE(variable);
    int port = interop::port_of(variable);
    if (port == 0) continue;
    release_context(ctx);
    ctx = bextari_initialize();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 1), 1);
    ASSERT_EQ(bextasp_set_proxy(ctx, ("127.0.0.1:" + std::to_string(port)).c_str()), 1);
    std::string tag = std::string(variable) == "BEXTA_PROXY_PORT" ? "tiny" : "squid";
    fetch_many(nginx_url("/index.html"), tag + "-plain", 10);
    EXPECT_EQ(nginx_saw(tag + "-plain=", 10).session_reuse.size(), 10u);
    if (interop::port_of("BEXTA_TLS_PORT") == 0) continue;
    fetch_many(interop::tls_url("BEXTA_TLS_PORT", "/index.html"), tag + "-tunnel", 10);
    EXPECT_EQ(nginx_saw(tag + "-tunnel=", 10).connections.size(), 1u)
        << "one tunnel for the origin";
  }
}

// nginx listens on [::1] too: an IPv6 URL reaches it.
TEST_F(KeepAlive, NginxOnTheIpv6Loopback) {
  if (!std::getenv("BEXTA_NGINX_IPV6")) GTEST_SKIP() << "no IPv6 loopback for nginx";
  std::string url =
      "http://[::1]:" + std::to_string(interop::port_of("BEXTA_NGINX_PORT")) + "/index.html";
  fetch_many(url, "six", 3);
  EXPECT_EQ(nginx_saw("six=", 3).connections.size(), 1u);
}

}  // namespace
