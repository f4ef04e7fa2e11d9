// Authentication against real servers: Apache httpd's mod_auth_digest in its
// default configuration, httpbin's Digest endpoints with qop (MD5, SHA-256,
// a nonce renewed as stale), and proxies that ask for credentials (squid
// with basic_ncsa_auth, tinyproxy's BasicAuth), plain and through CONNECT,
// with the credentials taken from the proxy text and from the environment.
// The servers' logs show what reached them.
#include <cstdlib>
#include <string>

#include "interop/interop_support.h"
#include "support/test_env.h"

namespace {

using interop::log_count;

std::string env_text(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// ---- Apache httpd, mod_auth_digest as Debian ships it (qop="auth", MD5) ----

class ApacheDigest : public interop::Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    REQUIRE_SERVER("BEXTA_APACHE_PORT");
  }
  static std::string url(const std::string &path) {
    return interop::local_url("BEXTA_APACHE_PORT", path);
  }
};

TEST_F(ApacheDigest, AnswersTheDefaultChallenge) {
  struct apache_case {
    std::string path;
    const char *password;
    bexta_status code;
    const char *status;
  };
  const apache_case cases[] = {
      {"/digest/index.html", "secret", BEXTA_COMPLETE, "200"},
      // The uri must be the request line's target, query and all.
      {"/digest/index.html?x=1&y=two", "secret", BEXTA_COMPLETE, "200"},
      {"/digest/index.html", "wrong", BEXTA_AUTH_REQUIRED, "401"},
  };
  for (const apache_case &c : cases) {
    SCOPED_TRACE(c.path + " " + c.password);
    auto r = fetch(url(c.path), 0, credentials("ann", c.password));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.status, c.status);
    if (c.code == BEXTA_COMPLETE) {
      EXPECT_EQ(r.body, "secret page\n");
    }
  }
  EXPECT_GT(log_count("BEXTA_APACHE_LOG", "ann \"GET /digest/index.html?x=1&y=two HTTP/1.1\" 200"),
            0);
}

// The GET form's pairs are part of the target the answer names.
TEST_F(ApacheDigest, AnswersWithTheFormQuery) {
  auto r = fetch(url("/digest/index.html?a=1"), 0, [&](bexta_request *req) {
    credentials("ann", "secret")(req);
    bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
    bexenae_add_entry(form, "q", -1, "form pair", -1, 0);
    bextasp_set_postdata(ctx, req, form);
    bexenfe_free_entryarr(form);
  });
  EXPECT_EQ(r.status, "200") << r.body;
}

// Waiting for the challenge, the password never goes out in Basic form.
TEST_F(ApacheDigest, CredentialsOnChallengeOnly) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_AUTH_ON_CHALLENGE, 1), 1);
  auto r = fetch(url("/digest/index.html?waited"), 0, credentials("ann", "secret"));
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(log_count("BEXTA_APACHE_LOG", "?waited HTTP/1.1\" 401 auth=[-]"), 1);
  EXPECT_EQ(log_count("BEXTA_APACHE_LOG", "?waited HTTP/1.1\" 200 auth=[Digest "), 1);
}

// ---- httpbin's Digest endpoints with qop ----

class HttpbinDigest : public interop::Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    REQUIRE_SERVER("BEXTA_HTTPBIN_PORT");
  }
};

TEST_F(HttpbinDigest, QopAuthInEachAlgorithm) {
  for (const char *path :
       {"/digest-auth/auth/ann/secret/MD5", "/digest-auth/auth/ann/secret/SHA-256",
        "/digest-auth/auth/ann/secret/SHA-256?require-cookie=true"}) {
    SCOPED_TRACE(path);
    auto r = fetch(interop::httpbin_url(path), 0, credentials("ann", "secret"));
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_EQ(r.status, "200") << r.body;
    EXPECT_NE(r.body.find("\"authenticated\":true"), std::string::npos) << r.body;
    auto wrong = fetch(interop::httpbin_url(path), 0, credentials("ann", "guess"));
    EXPECT_EQ(wrong.code, BEXTA_AUTH_REQUIRED);
  }
}

// After one success the endpoint calls the nonce stale: the handle's next
// call answers the renewed challenge within the call.
TEST_F(HttpbinDigest, AStaleNonceIsRenewedWithinTheCall) {
  bexta_request *req = bextacr_create_request(
      ctx, interop::httpbin_url("/digest-auth/auth/ann/secret/SHA-256/1").c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "ann", "secret"), 1);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    char *body = nullptr;
    int32_t length = 0;
    EXPECT_EQ(bextamr_make_request(ctx, req, &body, &length, 0, 0), BEXTA_COMPLETE);
    const char *status = bextagi_get_info(ctx, req, BEXTA_INFO_STATUS);
    EXPECT_STREQ(status, "200");
  }
  bextadr_destroy_request(ctx, req);
}

// ---- proxies that ask for credentials ----

// nginx is the origin; its credentials log shows the Authorization and
// Proxy-Authorization lines of every request it got.
class ProxyCredentials : public interop::Session {
 protected:
  void SetUp() override {
    interop::unset_proxy_environment();
    Session::SetUp();
    REQUIRE_SERVER("BEXTA_NGINX_PORT");
    REQUIRE_SERVER("BEXTA_TLS_PORT");
  }
  void TearDown() override {
    interop::unset_proxy_environment();
    Session::TearDown();
  }
  // "http://user:password@127.0.0.1:port" for the proxy of the variable.
  static std::string proxy_text(const char *port_variable, const std::string &user_info) {
    return "http://" + user_info + "127.0.0.1:" + std::to_string(interop::port_of(port_variable));
  }
  static std::string page(const std::string &marker) {
    return interop::nginx_url("/index.html?" + marker);
  }
  static std::string tls_page(const std::string &marker) {
    return interop::tls_url("BEXTA_TLS_PORT", "/index.html?" + marker);
  }
  // The requests of the marker reached the origin, and none carried an
  // Authorization or Proxy-Authorization line.
  static void expect_origin_got_no_credentials(const std::string &marker) {
    int lines = interop::log_count_once_written("BEXTA_NGINX_CREDENTIALS_LOG", "?" + marker + " ");
    EXPECT_GT(lines, 0) << marker;
    EXPECT_EQ(log_count("BEXTA_NGINX_CREDENTIALS_LOG",
                        "?" + marker + " HTTP/1.1\" authorization=[-] proxy=[-]"),
              lines)
        << marker;
  }
  // Through the proxy set, a plain page and a secure one each come whole,
  // and neither reached the origin with credentials.
  void expect_plain_and_secure_pass(const std::string &plain_marker,
                                    const std::string &secure_marker) {
    auto plain = fetch(page(plain_marker));
    EXPECT_EQ(plain.status, "200");
    EXPECT_EQ(plain.body, "hello, bexta\n");
    auto secure = fetch(tls_page(secure_marker));
    EXPECT_EQ(secure.code, BEXTA_COMPLETE) << secure.reason;
    EXPECT_EQ(secure.status, "200");
    EXPECT_EQ(secure.body, "hello, bexta\n");
    expect_origin_got_no_credentials(plain_marker);
    expect_origin_got_no_credentials(secure_marker);
  }
};

// squid with basic_ncsa_auth and a password file: the user and a password
// with ':' and '@' in it, %-escaped in the proxy text.
class SquidAuth : public ProxyCredentials {
 protected:
  void SetUp() override {
    ProxyCredentials::SetUp();
    if (IsSkipped()) return;
    REQUIRE_SERVER("BEXTA_SQUID_AUTH_PORT");
    right = proxy_text("BEXTA_SQUID_AUTH_PORT", env_text("BEXTA_SQUID_AUTH_USERINFO") + "@");
    wrong = proxy_text("BEXTA_SQUID_AUTH_PORT", "proxyuser:guess@");
    none = proxy_text("BEXTA_SQUID_AUTH_PORT", "");
  }
  std::string right, wrong, none;
};

TEST_F(SquidAuth, PlainAndSecureWithTheProxyTextsCredentials) {
  ASSERT_EQ(bextasp_set_proxy(ctx, right.c_str()), 1);
  expect_plain_and_secure_pass("squid-plain", "squid-secure");
}

TEST_F(SquidAuth, CredentialsFromTheEnvironment) {
  test_env_set("http_proxy", right.c_str());
  test_env_set("https_proxy", right.c_str());
  expect_plain_and_secure_pass("squid-env", "squid-env-secure");
}

// Refused or missing credentials: the 407 is a plain request's response; a
// CONNECT ends with the proxy's reason and its status.
TEST_F(SquidAuth, RefusedAndMissingCredentials) {
  struct refusal_case {
    const std::string *proxy;
    int32_t plain_reason;
  };
  const refusal_case cases[] = {{&wrong, BEXTA_E_PROXY_AUTH}, {&none, BEXTA_E_NONE}};
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(*c.proxy);
    ASSERT_EQ(bextasp_set_proxy(ctx, c.proxy->c_str()), 1);
    auto plain = fetch(page("squid-refused"));
    EXPECT_EQ(plain.code, BEXTA_COMPLETE);
    EXPECT_EQ(plain.status, "407");
    EXPECT_EQ(plain.reason, c.plain_reason);
    auto secure = fetch(tls_page("squid-refused"));
    EXPECT_EQ(secure.code, BEXTA_FAILED);
    EXPECT_EQ(secure.status, "407");
    EXPECT_EQ(secure.reason, BEXTA_E_PROXY_AUTH);
  }
  EXPECT_EQ(interop::nginx_log_count("squid-refused"), 0);
}

// tinyproxy's BasicAuth. It refuses wrong credentials with a 401 of its own
// (with a WWW-Authenticate challenge) rather than a 407.
class TinyproxyAuth : public ProxyCredentials {
 protected:
  void SetUp() override {
    ProxyCredentials::SetUp();
    if (IsSkipped()) return;
    REQUIRE_SERVER("BEXTA_PROXY_AUTH_PORT");
  }
};

TEST_F(TinyproxyAuth, RightWrongAndMissingCredentials) {
  std::string user_info = env_text("BEXTA_PROXY_AUTH_USERINFO") + "@";
  ASSERT_EQ(bextasp_set_proxy(ctx, proxy_text("BEXTA_PROXY_AUTH_PORT", user_info).c_str()), 1);
  expect_plain_and_secure_pass("tinyproxy-plain", "tinyproxy-secure");

  ASSERT_EQ(bextasp_set_proxy(ctx, proxy_text("BEXTA_PROXY_AUTH_PORT", "").c_str()), 1);
  auto missing = fetch(page("tinyproxy-refused"));
  EXPECT_EQ(missing.code, BEXTA_COMPLETE);
  EXPECT_EQ(missing.status, "407");
  auto missing_tunnel = fetch(tls_page("tinyproxy-refused"));
  EXPECT_EQ(missing_tunnel.code, BEXTA_FAILED);
  EXPECT_EQ(missing_tunnel.reason, BEXTA_E_PROXY_AUTH);

  ASSERT_EQ(bextasp_set_proxy(ctx, proxy_text("BEXTA_PROXY_AUTH_PORT", "tiny:guess@").c_str()), 1);
  auto wrong = fetch(page("tinyproxy-refused"));
  EXPECT_EQ(wrong.code, BEXTA_AUTH_REQUIRED);
  EXPECT_EQ(wrong.status, "401");
  // Its 401 to a CONNECT is a refused tunnel like any status but 2xx or 407.
  auto wrong_tunnel = fetch(tls_page("tinyproxy-refused"));
  EXPECT_EQ(wrong_tunnel.code, BEXTA_FAILED);
  EXPECT_EQ(wrong_tunnel.status, "401");
  EXPECT_EQ(wrong_tunnel.reason, BEXTA_E_PROXY_TUNNEL_REFUSED);
  EXPECT_EQ(interop::nginx_log_count("tinyproxy-refused"), 0);
}

#ifdef _WIN32
// The registry's setting carries the credentials as the environment's does.
TEST_F(TinyproxyAuth, CredentialsFromTheRegistry) {
  std::string text =
      proxy_text("BEXTA_PROXY_AUTH_PORT", env_text("BEXTA_PROXY_AUTH_USERINFO") + "@");
  std::string add =
      "reg add \"HKLM\\SOFTWARE\\VESKAR\" /v http_proxy /t REG_SZ /d " + text + " /f > NUL 2>&1";
  ASSERT_EQ(std::system(add.c_str()), 0);
  auto r = fetch(page("tinyproxy-registry"));
  std::system("reg delete \"HKLM\\SOFTWARE\\VESKAR\" /v http_proxy /f > NUL 2>&1");
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(r.body, "hello, bexta\n");
  expect_origin_got_no_credentials("tinyproxy-registry");
}
#endif

}  // namespace
