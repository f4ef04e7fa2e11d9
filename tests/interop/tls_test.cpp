// Over TLS against real servers (nginx's files, whole, in pieces and kept
// alive, are checked for both schemes in nginx_test.cpp): nginx with the test
// CA's certificate (redirects between http and https, Secure cookies),
// httpbin behind nginx's TLS front (Basic, Digest, chunked), tunnels through
// tinyproxy and squid, and the misbehaving servers of
// scripts/tls-test-servers.py for the failures.
#include <algorithm>
#include <chrono>
#include <thread>

#include "interop/interop_support.h"
#include "support/test_env.h"
#include "support/test_socket.h"

namespace {

using interop::known_bytes;
using interop::log_count;
using interop::tls_url;

std::string tls_nginx(const std::string &path) { return tls_url("BEXTA_TLS_PORT", path); }
std::string tls_httpbin(const std::string &path) { return tls_url("BEXTA_TLS_HTTPBIN_PORT", path); }

class Tls : public interop::Session {
 protected:
  void SetUp() override {
    interop::unset_proxy_environment();
    Session::SetUp();
    if (interop::port_of("BEXTA_TLS_PORT") == 0) GTEST_SKIP() << "nginx over TLS is not running";
  }
  void TearDown() override {
    interop::unset_proxy_environment();
    Session::TearDown();
  }
};

// A handle destroyed in the middle of a body, and one used again for another
// exchange, end their sessions (the leak checks would see a lost one).
TEST_F(Tls, AbandonedBodyEndsItsSession) {
  bexta_request *req = bextacr_create_request(ctx, tls_nginx("/1m.bin").c_str());
  ASSERT_NE(req, nullptr);
  char *body = nullptr;
  int32_t length = 0;
  EXPECT_EQ(bextamr_make_request(ctx, req, &body, &length, 4096, 0), BEXTA_MORE_DATA);
  EXPECT_EQ(bextamr_make_request(ctx, req, &body, &length, 4096, 0), BEXTA_MORE_DATA);
  EXPECT_TRUE(std::string(body, 4096) == known_bytes(4096));
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

TEST_F(Tls, SchemeInCapitals) {
  auto page = fetch("HTTPS://localhost:" + std::to_string(interop::port_of("BEXTA_TLS_PORT")) +
                    "/index.html");
  EXPECT_EQ(page.body, "hello, bexta\n");
}

// nginx's files over the kept-alive connections, plain and over TLS, are in
// nginx_test.cpp; here a chunked stream through the TLS front.
TEST_F(Tls, ChunkedStreamDoesNotWaitForKeepAliveTimeOut) {
  // The TLS front keeps the connection open; thirty seconds only detects a hang.
  constexpr auto kHang = std::chrono::seconds(30);
  auto start = std::chrono::steady_clock::now();
  auto chunked = fetch(tls_httpbin("/stream/3"));
  EXPECT_EQ(chunked.code, BEXTA_COMPLETE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
}

TEST_F(Tls, RedirectsBetweenPlainAndSecure) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string plain_switch =
      "http://localhost:" + std::to_string(interop::port_of("BEXTA_NGINX_PORT")) + "/switch";
  for (const std::string &url : {tls_nginx("/switch"), plain_switch, tls_nginx("/old")}) {
    auto r = fetch(url);
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << url;
    EXPECT_EQ(r.status, "200") << url;
    EXPECT_EQ(r.body, "hello, bexta\n") << url;
  }
}

TEST_F(Tls, SecureCookiesGoOnlyOverTls) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string plain =
      "http://localhost:" + std::to_string(interop::port_of("BEXTA_NGINX_PORT"));
  ASSERT_EQ(fetch(tls_nginx("/set-secure-cookie")).body, "set\n");
  ASSERT_EQ(fetch(tls_nginx("/set-plain-cookie")).body, "set\n");
  EXPECT_EQ(fetch(plain + "/cookies").body, "[open=1;]");
  auto secure = fetch(tls_nginx("/cookies")).body;
  EXPECT_NE(secure.find("locked=1"), std::string::npos) << secure;
  EXPECT_NE(secure.find("open=1"), std::string::npos) << secure;
  // Along a redirect, each hop by its own scheme.
  auto to_plain = fetch(tls_nginx("/switch-to-cookies")).body;
  EXPECT_EQ(to_plain, "[open=1;]");
  auto to_secure = fetch(plain + "/switch-to-cookies").body;
  EXPECT_NE(to_secure.find("locked=1"), std::string::npos) << to_secure;
}

TEST_F(Tls, BasicDigestAndChunkedThroughTheTlsFront) {
  REQUIRE_SERVER("BEXTA_TLS_HTTPBIN_PORT");
  auto basic = fetch(tls_httpbin("/basic-auth/ann/secret"), 0, credentials("ann", "secret"));
  EXPECT_EQ(basic.status, "200");
  EXPECT_NE(basic.body.find("\"authenticated\":true"), std::string::npos) << basic.body;
  auto digest = fetch(tls_httpbin("/digest-auth/auth/ann/secret?require-cookie=true"), 0,
                      credentials("ann", "secret"));
  EXPECT_EQ(digest.status, "200") << digest.body;
  EXPECT_NE(digest.body.find("\"authenticated\":true"), std::string::npos) << digest.body;
  auto wrong = fetch(tls_httpbin("/digest-auth/auth/ann/secret"), 0, credentials("ann", "x"));
  EXPECT_EQ(wrong.code, BEXTA_AUTH_REQUIRED);
  auto whole = fetch(tls_httpbin("/stream/5"));
  EXPECT_EQ(whole.code, BEXTA_COMPLETE);
  auto pieces = fetch(tls_httpbin("/stream/5"), 64);
  EXPECT_EQ(pieces.code, BEXTA_COMPLETE);
  EXPECT_EQ(pieces.body, whole.body);
  EXPECT_EQ(std::count(whole.body.begin(), whole.body.end(), '\n'), 5) << whole.body;
}

TEST_F(Tls, CredentialsStayWithTheSecureOrigin) {
  REQUIRE_SERVER("BEXTA_TLS_HTTPBIN_PORT");
  const std::string plain_headers =
      "http://localhost:" + std::to_string(interop::port_of("BEXTA_HTTPBIN_PORT")) + "/headers";
  auto r = fetch(tls_httpbin("/redirect-to?url=" + plain_headers), 0, credentials("ann", "secret"));
  EXPECT_EQ(r.status, "200") << r.body;
  EXPECT_EQ(r.body.find("Authorization"), std::string::npos) << r.body;
  auto same = fetch(tls_httpbin("/headers"), 0, credentials("ann", "secret"));
  EXPECT_NE(same.body.find("Authorization"), std::string::npos) << same.body;
}

// "https://HOST:<port of the variable>PATH".
std::string tls_url_for(const char *host, const char *port_variable, const char *path) {
  return std::string("https://") + host + ":" + std::to_string(interop::port_of(port_variable)) +
         path;
}

// A server, the name the URL gives it and the path asked for. The names
// under localhost are all the loopback address (the resolver's rule for
// localhost).
struct tls_server_case {
  const char *port_variable;
  const char *host;
  const char *path;
};

// Every platform accepts these, big certificates and chains included.
TEST_F(Tls, CertificatesAcceptedEverywhere) {
  const tls_server_case cases[] = {
      {"BEXTA_TLS_PORT", "127.0.0.1", "/index.html"},  // the address as an iPAddress entry
      {"BEXTA_TLS_BIG_CERT_PORT", "localhost", "/"},   // a 68 KB certificate
      {"BEXTA_TLS_WILD_PORT", "x.a.localhost", "/"},   // *.a.localhost
      {"BEXTA_TLS_WILD_PORT", "X.A.LocalHost", "/"},
      {"BEXTA_TLS_CN_ONLY_PORT", "localhost", "/"},  // no subjectAltName: the common name
  };
  for (const tls_server_case &c : cases) {
    SCOPED_TRACE(std::string(c.port_variable) + " " + c.host);
    if (interop::port_of(c.port_variable) == 0) GTEST_SKIP() << c.port_variable << " is not set";
    for (int32_t piece : {0, 1000}) {
      auto r = fetch(tls_url_for(c.host, c.port_variable, c.path), piece);
      EXPECT_EQ(r.code, BEXTA_COMPLETE) << "piece " << piece << ", reason " << r.reason;
      EXPECT_EQ(r.status, "200") << "piece " << piece;
      EXPECT_EQ(r.body, "hello, bexta\n") << "piece " << piece;
    }
  }
}

// A DNS name goes out as SNI, an address literal does not.
TEST_F(Tls, ServerNameGoesOutForNamesOnly) {
  REQUIRE_SERVER("BEXTA_TLS_SNI_PORT");
  const std::string port = "port=" + std::to_string(interop::port_of("BEXTA_TLS_SNI_PORT")) + " ";
  struct sni_case {
    const char *host;
    const char *sent;  // as the server logs it
  };
  for (const sni_case &c :
       {sni_case{"localhost", "sni=localhost "}, sni_case{"127.0.0.1", "sni=- "}}) {
    SCOPED_TRACE(c.host);
    int before = log_count("BEXTA_TLS_ODD_LOG", port + c.sent);
    auto r = fetch(tls_url_for(c.host, "BEXTA_TLS_SNI_PORT", "/"));
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << "reason " << r.reason;
    EXPECT_EQ(log_count("BEXTA_TLS_ODD_LOG", port + c.sent), before + 1);
  }
}

// Each row a server that must be refused: 0, its reason, and no request
// reached it. Stalls would show as time-outs.
TEST_F(Tls, FailuresGiveZero) {
  constexpr int32_t kStallLimitMs = 10000;
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, kStallLimitMs), 1);
  struct failure_case {
    tls_server_case server;
    int32_t reason;
  };
  const failure_case cases[] = {
      {{"BEXTA_TLS_UNTRUSTED_PORT", "localhost", "/"}, BEXTA_E_TLS_UNTRUSTED},
      {{"BEXTA_TLS_WRONG_NAME_PORT", "localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_WRONG_NAME_PORT", "127.0.0.1", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_EXPIRED_PORT", "localhost", "/"}, BEXTA_E_TLS_EXPIRED},
      {{"BEXTA_TLS_PLAIN_HTTP_PORT", "localhost", "/"}, BEXTA_E_TLS_HANDSHAKE},
      {{"BEXTA_TLS_HANDSHAKE_CLOSE_PORT", "localhost", "/"}, BEXTA_E_TLS_HANDSHAKE},
      {{"BEXTA_TLS_MID_BODY_CLOSE_PORT", "localhost", "/"}, BEXTA_E_SHORT_BODY},
      {{"BEXTA_TLS_BROKEN_RECORD_PORT", "localhost", "/"}, BEXTA_E_TLS_PROTOCOL},
      // A stream that ends inside a record has lost data: a body to the
      // close cut so is no complete body.
      {{"BEXTA_TLS_MID_RECORD_CLOSE_PORT", "localhost", "/"}, BEXTA_E_TLS_PROTOCOL},
      // Protocol versions before TLS 1.2.
      {{"BEXTA_TLS_TLS1_0_PORT", "localhost", "/"}, BEXTA_E_TLS_HANDSHAKE},
      {{"BEXTA_TLS_TLS1_1_PORT", "localhost", "/"}, BEXTA_E_TLS_HANDSHAKE},
      // Bytes that no record starts with, right after the handshake or
      // behind the first records of a body.
      {{"BEXTA_TLS_AFTER_HANDSHAKE_PORT", "localhost", "/plain-http"}, BEXTA_E_TLS_PROTOCOL},
      {{"BEXTA_TLS_AFTER_HANDSHAKE_PORT", "localhost", "/noise"}, BEXTA_E_TLS_PROTOCOL},
      {{"BEXTA_TLS_AFTER_HANDSHAKE_PORT", "localhost", "/long-record"}, BEXTA_E_TLS_PROTOCOL},
      {{"BEXTA_TLS_AFTER_HANDSHAKE_PORT", "localhost", "/old-version"}, BEXTA_E_TLS_PROTOCOL},
      {{"BEXTA_TLS_AFTER_HANDSHAKE_PORT", "localhost", "/unknown-type"}, BEXTA_E_TLS_PROTOCOL},
      // Names: an address only against iPAddress entries, a wildcard only
      // as the whole left-most label and over one label of at least three.
      {{"BEXTA_TLS_IP_AS_DNS_PORT", "127.0.0.1", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_WILD_ONE_LABEL_PORT", "x.localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_WILD_PORT", "a.localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_WILD_PORT", "y.x.a.localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_WILD_PARTIAL_PORT", "foo.a.localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      {{"BEXTA_TLS_CN_BESIDE_SAN_PORT", "localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      // "localhost\0.other.invalid" is not localhost.
      {{"BEXTA_TLS_NUL_IN_NAME_PORT", "localhost", "/"}, BEXTA_E_TLS_NAME_MISMATCH},
      // Chains to the trusted CA that are too weak or not for servers.
      {{"BEXTA_TLS_RSA1024_PORT", "localhost", "/"}, BEXTA_E_TLS_UNTRUSTED},
      {{"BEXTA_TLS_SHA1_PORT", "localhost", "/"}, BEXTA_E_TLS_UNTRUSTED},
      {{"BEXTA_TLS_CLIENT_AUTH_PORT", "localhost", "/"}, BEXTA_E_TLS_UNTRUSTED},
      // A 468 KB chain.
      {{"BEXTA_TLS_BIG_CHAIN_PORT", "localhost", "/"}, BEXTA_E_TLS_HANDSHAKE},
  };
  for (const failure_case &c : cases) {
    const tls_server_case &s = c.server;
    SCOPED_TRACE(std::string(s.port_variable) + " " + s.host + s.path);
    if (interop::port_of(s.port_variable) == 0) GTEST_SKIP() << s.port_variable << " is not set";
    const std::string port = "port=" + std::to_string(interop::port_of(s.port_variable)) + " ";
    const int served = log_count("BEXTA_TLS_ODD_LOG", port);
    for (int32_t piece : {0, 1000}) {
      auto r = fetch(tls_url_for(s.host, s.port_variable, s.path), piece);
      EXPECT_EQ(r.code, BEXTA_FAILED) << "piece " << piece;
      EXPECT_EQ(r.reason, c.reason) << "piece " << piece;
    }
    EXPECT_EQ(log_count("BEXTA_TLS_ODD_LOG", port), served) << "a refused server got a request";
  }
  // The untrusted, wrong-name and expired servers are nginx: its log would
  // show any request that reached it.
  EXPECT_EQ(log_count("BEXTA_TLS_REFUSED_LOG", ""), 0) << "a refused server got a request";
}

// The I/O time-out holds inside the handshake and inside a body over TLS.
TEST_F(Tls, StalledServersTimeOut) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 300), 1);
  for (const char *variable : {"BEXTA_TLS_STALL_HANDSHAKE_PORT", "BEXTA_TLS_STALL_BODY_PORT"}) {
    SCOPED_TRACE(variable);
    if (interop::port_of(variable) == 0) GTEST_SKIP() << variable << " is not set";
    for (int32_t piece : {0, 65536}) {
      auto r = fetch(tls_url(variable, "/"), piece);
      EXPECT_EQ(r.code, BEXTA_FAILED) << "piece " << piece;
      EXPECT_EQ(r.reason, BEXTA_E_TIMEOUT) << "piece " << piece;
    }
  }
}

TEST_F(Tls, BodyToTheCloseEndsWithTheStream) {
  for (const char *variable : {"BEXTA_TLS_CLOSE_NOTIFY_PORT", "BEXTA_TLS_PEER_CLOSE_PORT"}) {
    SCOPED_TRACE(variable);
    if (interop::port_of(variable) == 0) GTEST_SKIP() << variable << " is not set";
    auto whole = fetch(tls_url(variable, "/"));
    EXPECT_EQ(whole.code, BEXTA_COMPLETE);
    EXPECT_TRUE(whole.body == known_bytes(3000)) << whole.body.size() << " bytes";
    auto pieces = fetch(tls_url(variable, "/"), 1024);
    EXPECT_EQ(pieces.code, BEXTA_COMPLETE);
    EXPECT_TRUE(pieces.body == known_bytes(3000)) << pieces.body.size() << " bytes";
  }
}

// Tunnels through both proxies, set by the host and taken from the settings.
class TlsProxy : public Tls {
 protected:
  struct proxy_case {
    const char *port_variable;
    const char *log_variable;
  };
  static constexpr proxy_case kProxies[] = {{"BEXTA_PROXY_PORT", "BEXTA_PROXY_LOG"},
                                            {"BEXTA_SQUID_PORT", "BEXTA_SQUID_LOG"}};
  static std::string address(const proxy_case &p) {
    return "127.0.0.1:" + std::to_string(interop::port_of(p.port_variable));
  }
  // A fresh client context, which looks the settings up anew.
  void reopen_context() {
    release_context(ctx);
    ctx = bextari_initialize();
    ASSERT_NE(ctx, nullptr);
  }
  int tunnels(const proxy_case &p) { return log_count(p.log_variable, "CONNECT localhost:"); }
  // The count once the proxy has written what it will of earlier tunnels: a
  // proxy may log a tunnel more than once, the last line after it closed.
  int settled_tunnels(const proxy_case &p) {
    constexpr auto kQuiet = std::chrono::milliseconds(150);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int count = tunnels(p);
    for (;;) {
      std::this_thread::sleep_for(kQuiet);
      int now = tunnels(p);
      if (now == count || std::chrono::steady_clock::now() > give_up) return now;
      count = now;
    }
  }
  // Fetches the path over TLS and tells whether the proxy opened a tunnel;
  // squid logs a tunnel once it has closed, a moment after the exchange.
  bool tunnelled(const proxy_case &p, const char *path = "/index.html", int32_t piece = 0,
                 const std::string &expected = "hello, bexta\n") {
    int before = settled_tunnels(p);
    auto r = fetch(tls_nginx(path), piece);
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_TRUE(r.body == expected) << path;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (tunnels(p) == before && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return tunnels(p) > before;
  }
};

TEST_F(TlsProxy, SetByTheHostOrTakenFromTheEnvironment) {
  for (const proxy_case &p : kProxies) {
    SCOPED_TRACE(p.port_variable);
    if (interop::port_of(p.port_variable) == 0) continue;
    ASSERT_EQ(bextasp_set_proxy(ctx, address(p).c_str()), 1);
    EXPECT_TRUE(tunnelled(p));
    EXPECT_TRUE(tunnelled(p, "/100k.bin", 4096, known_bytes(100000)));
    reopen_context();
    for (const char *name : {"https_proxy", "HTTPS_PROXY"}) {
      test_env_set(name, address(p).c_str());
      EXPECT_TRUE(tunnelled(p)) << name;
      test_env_unset(name);
      reopen_context();
    }
  }
  // Where the proxy must not be used it is one nobody listens on: a request
  // that went to it would fail. (A proxy's log can show a tunnel late, so
  // counting its lines cannot tell that none was opened.)
  const std::string nobody = "127.0.0.1:" + std::to_string(testnet::closed_port());
  ASSERT_EQ(bextasp_set_proxy(ctx, nobody.c_str()), 1);
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "localhost"), 1);
  EXPECT_EQ(fetch(tls_nginx("/index.html")).code, BEXTA_COMPLETE);
  reopen_context();
  // http_proxy is for plain URLs only.
  test_env_set("http_proxy", nobody.c_str());
  reopen_context();
  EXPECT_EQ(fetch(tls_nginx("/index.html")).code, BEXTA_COMPLETE);
  test_env_unset("http_proxy");
  reopen_context();
}

TEST_F(TlsProxy, RefusedTunnelGivesZeroAndTheProxysStatus) {
  REQUIRE_SERVER("BEXTA_SQUID_PORT");
  // squid opens tunnels to the TLS test ports only.
  ASSERT_EQ(bextasp_set_proxy(ctx, address(kProxies[1]).c_str()), 1);
  auto r = fetch("https://localhost:" + std::to_string(interop::port_of("BEXTA_NGINX_PORT")) + "/");
  EXPECT_EQ(r.code, BEXTA_FAILED);
  EXPECT_EQ(r.status, "403");
  EXPECT_EQ(r.reason, BEXTA_E_PROXY_TUNNEL_REFUSED);
}

}  // namespace
