// The routing decision: the no-proxy walk, the settings that route_request
// takes from the environment while the host has set none, and what a failed
// allocation on that road leaves behind.
#include <utility>
#include <vector>

#include "proxy_test_support.h"

namespace {

class Routing : public ProxyTest {};

struct match_case {
  const char *list;
  const char *host;
  int32_t port;
  bool direct;
};

const match_case kMatchCases[] = {
    {"localhost, .b.com:81", "localhost", 80, true},
    {"localhost, .b.com:81", "a.b.com", 81, true},
    {"localhost, .b.com:81", "a.b.com", 80, false},
    {"b.com", "ab.com", 80, true},  // a plain suffix, no dot boundary
    {"b.com", "B.COM", 80, false},  // letter case counts
    {"B.com", "b.com", 80, false},
    {"a.com:81,b.com", "b.com", 80, true},  // the port of one item is not the next one's
    {"a.com:81,b.com", "b.com", 8080, true},
    {"a.com:81,b.com", "a.com", 80, false},
    {"a.com:81,b.com", "a.com", 81, true},
    {"x.com:81 y.com", "y.com", 82, true},
    {"example.com", "example.com", 80, true},
    {"longer.example.com", "example.com", 80, false},
    {"example.com", "", 80, false},
    {"", "a.com", 80, false},        // an empty list has no item
    {", ,,", "a.com", 80, false},    // separators only: no item
    {"a.com,", "x.org", 80, false},  // a trailing separator adds no item
    {"a.com ", "x.org", 80, false},
    {"a.com,", "a.com", 80, true},
    {":8080", "any.host", 8080, true},  // empty host part: every host on that port
    {":8080", "any.host", 80, false},
    {"a.com:0", "a.com", 1234, true},  // port 0 is no port
    {"a.com:", "a.com", 1234, true},
    {"a.com:65617", "a.com", 81, true},  // the port is taken as 16 bits
    {"h:1:81", "h:1", 81, true},         // the port follows the last ':'
    {"h:1:81", "h:1", 1, false},
    {"a.com\tb.com", "b.com", 80, false},  // a tab separates nothing
    // An IPv6 address in brackets covers that address alone.
    {"[::1]", "::1", 8080, true},
    {"[::1]:8080", "::1", 8080, true},
    {"[::1]:8080", "::1", 80, false},
    {"[::1]", "fe80::1", 80, false},  // no ending of another address
    {"a.com,[::1]", "::1", 80, true},
};

TEST_F(Routing, NoProxyListDecidesByHostEndingAndPort) {
  for (const match_case &c : kMatchCases) {
    SCOPED_TRACE(std::string("list \"") + c.list + "\" host \"" + c.host + "\" port " +
                 std::to_string(c.port));
    clear_settings();
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, c.list), 1);
    test_request r(rt, c.host, c.port);
    EXPECT_EQ(no_proxy_match(ctx, &r.req), c.direct);
  }
}

TEST_F(Routing, WithoutListNothingMatches) {
  test_request r(rt, "a.com", 80);
  EXPECT_FALSE(no_proxy_match(ctx, &r.req));
}

TEST_F(Routing, ExplicitSettingsRouteThroughTheProxyUnlessListed) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "proxy.example:3128"), 1);
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "localhost, .b.com:81"), 1);
  test_env_set("http_proxy", "ignored.example:1");
  test_env_set("no_proxy", "a.b.com");
  struct {
    const char *host;
    int32_t port;
    int via_proxy;
  } const cases[] = {{"localhost", 80, 0}, {"a.b.com", 81, 0}, {"a.b.com", 80, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    test_request r(rt, c.host, c.port);
    r.req.conn.via_proxy = 7;
    EXPECT_EQ(route(r), c.via_proxy);
  }
  EXPECT_STREQ(ctx->proxy_host, "proxy.example");
  EXPECT_STREQ(ctx->no_proxy, "localhost, .b.com:81");
}

TEST_F(Routing, BlankProxyTextSendsEverythingDirectAndStopsTheLookup) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "  "), 1);
  test_env_set("http_proxy", "proxy.example:3128");
  test_request r(rt, "a.com", 80);
  EXPECT_EQ(route(r), 0);
  EXPECT_STREQ(ctx->proxy_host, "");
}

TEST_F(Routing, RefusedEmptyProxyTextLeavesTheLookupInForce) {
  EXPECT_EQ(bextasp_set_proxy(ctx, ""), 0);
  test_env_set("http_proxy", "http://proxy.example:3128/");
  test_request r(rt, "a.com", 80);
  EXPECT_EQ(route(r), 1);
  EXPECT_STREQ(ctx->proxy_host, "proxy.example");
  EXPECT_EQ(ctx->proxy_port, 3128);
}

// Until a setting is found, each request asks again; once stored, it serves
// every later request and the environment is no longer read.
TEST_F(Routing, MissingSettingsAreLookedUpAgainForEveryRequest) {
  test_request r(rt, "a.com", 80);
  long before = live_blocks();
  EXPECT_EQ(route(r), 0);
  EXPECT_EQ(route(r), 0);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  EXPECT_EQ(ctx->no_proxy, nullptr);
  EXPECT_EQ(live_blocks(), before);

  test_env_set("http_proxy", "proxy.example:3128");
  EXPECT_EQ(route(r), 1);
  EXPECT_STREQ(ctx->proxy_host, "proxy.example");
  EXPECT_EQ(ctx->no_proxy, nullptr);

  test_env_set("no_proxy", "a.com");
  EXPECT_EQ(route(r), 0);
  EXPECT_STREQ(ctx->no_proxy, "a.com");

  test_env_set("http_proxy", "other.example:1");
  test_env_set("no_proxy", "x.org");
  EXPECT_EQ(route(r), 0);
  EXPECT_STREQ(ctx->proxy_host, "proxy.example");
  EXPECT_STREQ(ctx->no_proxy, "a.com");
}

TEST_F(Routing, EnvironmentValueIsStoredAsTheExportStoresIt) {
  test_env_set("http_proxy", "  http://p.example:81/any/path");
  test_env_set("no_proxy", "  , x.org");
  test_request r(rt, "a.com", 80);
  EXPECT_EQ(route(r), 1);
  EXPECT_STREQ(ctx->proxy_host, "p.example");
  EXPECT_EQ(ctx->proxy_port, 81);
  EXPECT_STREQ(ctx->no_proxy, ", x.org");
}

// Credentials in a setting are the proxy's, for its scheme; ones that cannot
// go into a header are left out and the proxy is used without them.
TEST_F(Routing, SettingsCarryTheirProxysCredentials) {
  test_env_set("http_proxy", "http://pu:p%40ss@plain.example:1");
  test_env_set("https_proxy", "http://su:ss@tls.example:2");
  test_request plain(rt, "a.com", 80);
  test_request secure(rt, "a.com", 443, true);
  ASSERT_EQ(route(plain), 1);
  ASSERT_EQ(route(secure), 1);
  const char *user = nullptr;
  const char *password = nullptr;
  ASSERT_TRUE(proxy_credentials_for(ctx, &plain.req, &user, &password));
  EXPECT_STREQ(user, "pu");
  EXPECT_STREQ(password, "p@ss");
  ASSERT_TRUE(proxy_credentials_for(ctx, &secure.req, &user, &password));
  EXPECT_STREQ(user, "su");
  EXPECT_STREQ(password, "ss");
  EXPECT_STREQ(ctx->proxy_host, "plain.example");
  EXPECT_STREQ(rt->secure_proxy_host, "tls.example");

  clear_settings();
  test_env_set("http_proxy", "http://u%0a:p@plain.example:3");
  ASSERT_EQ(route(plain), 1);
  EXPECT_STREQ(ctx->proxy_host, "plain.example");
  EXPECT_EQ(ctx->proxy_port, 3);
  EXPECT_FALSE(proxy_credentials_for(ctx, &plain.req, &user, &password));
  // A request that goes direct has no proxy credentials.
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "a.com"), 1);
  ASSERT_EQ(route(plain), 0);
  EXPECT_FALSE(proxy_credentials_for(ctx, &plain.req, &user, &password));
}

// An environment value too long for the lookup's buffer counts as empty and
// is not stored: the request goes direct and the next one asks again.
TEST_F(Routing, OverlongSettingIsNotStored) {
  std::string long_value(300, 'p');
  test_env_set("http_proxy", long_value.c_str());
  test_request r(rt, "a.com", 80);
  EXPECT_EQ(route(r), 0);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  test_env_set("http_proxy", "p.example");
  EXPECT_EQ(route(r), 1);
}

// Secure URLs take the host's proxy, else their own settings, never
// "http_proxy"; the no-proxy list serves both.
TEST_F(Routing, SecureUrlsTakeTheirOwnSettings) {
  struct secure_case {
    const char *what;
    const char *host_proxy;  // set with the export, or null
    std::vector<std::pair<const char *, const char *>> environment;
    const char *proxy;  // the secure request's proxy, or null for direct
    int32_t port;
  };
  const secure_case cases[] = {
      {"nothing set", nullptr, {}, nullptr, 0},
      {"http_proxy only", nullptr, {{"http_proxy", "plain.example:1"}}, nullptr, 0},
      {"https_proxy", nullptr, {{"https_proxy", "tls.example:2"}}, "tls.example", 2},
      {"HTTPS_PROXY", nullptr, {{"HTTPS_PROXY", "upper.example:3"}}, "upper.example", 3},
#ifndef _WIN32  // Windows' environment has one variable for both spellings
      {"https_proxy before HTTPS_PROXY",
       nullptr,
       {{"https_proxy", "lower.example:4"}, {"HTTPS_PROXY", "upper.example:3"}},
       "lower.example",
       4},
#endif
      {"both settings",
       nullptr,
       {{"http_proxy", "plain.example:1"}, {"https_proxy", "tls.example:2"}},
       "tls.example",
       2},
      {"the host's proxy", "host.example:5", {{"https_proxy", "tls.example:2"}}, "host.example", 5},
  };
  for (const secure_case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_settings();
    for (const char *name : kNames) test_env_unset(name);
    for (const auto &[name, value] : c.environment) test_env_set(name, value);
    if (c.host_proxy) {
      ASSERT_EQ(bextasp_set_proxy(ctx, c.host_proxy), 1);
    }
    // A plain request first: its "http_proxy" must not become the secure one's.
    test_request plain(rt, "a.com", 80);
    route(plain);
    test_request secure(rt, "a.com", 443, true);
    EXPECT_EQ(route(secure), c.proxy ? 1 : 0);
    int32_t port = 0;
    const char *proxy = proxy_for(ctx, &secure.req, &port);
    if (c.proxy) {
      EXPECT_STREQ(proxy, c.proxy);
      EXPECT_EQ(port, c.port);
    }
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, "a.com"), 1);
    EXPECT_EQ(route(secure), 0);
  }
}

// A redirect to the other scheme keeps the call's route: the connection goes
// to the proxy there is, whichever scheme it was taken for.
TEST_F(Routing, RedirectToTheOtherSchemeKeepsTheProxy) {
  test_env_set("https_proxy", "tls.example:2");
  test_request r(rt, "a.com", 443, true);
  ASSERT_EQ(route(r), 1);
  r.req.settings.secure = 0;
  int32_t port = 0;
  EXPECT_STREQ(proxy_for(ctx, &r.req, &port), "tls.example");
  EXPECT_EQ(port, 2);
}

TEST_F(Routing, AllocationFailuresLeakNothing) {
  test_env_set("http_proxy", "proxy.example:3128");
  test_env_set("no_proxy", "localhost");
  test_request r(rt, "a.com", 80);
  int result = 0;
  sweep_alloc_failures({[] {}, [&] { result = route(r); },
                        [&](bool failed) {
                          if (failed) {
                            EXPECT_EQ(result, -1);
                            // The settings are read in turn; none after the failed one.
                            if (!ctx->proxy_host) {
                              EXPECT_EQ(ctx->no_proxy, nullptr);
                            }
                            EXPECT_EQ(r.req.conn.via_proxy, 0);
                            return;
                          }
                          EXPECT_EQ(result, 1);
                          EXPECT_STREQ(ctx->proxy_host, "proxy.example");
                          EXPECT_EQ(ctx->proxy_port, 3128);
                          EXPECT_STREQ(ctx->no_proxy, "localhost");
                        },
                        [&] { clear_settings(); }});
}

}  // namespace
