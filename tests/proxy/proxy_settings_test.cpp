// The two setting exports: how a proxy text is taken apart, what is refused,
// and that a failed allocation or release leaves the earlier setting whole.
#include "proxy_test_support.h"

namespace {

class ProxySettings : public ProxyTest {};

struct proxy_case {
  const char *text;
  const char *host;
  int32_t port;
};

const proxy_case kProxyCases[] = {
    {"scheme://host:81/x", "host", 81},
    {"host:82", "host", 82},
    {"host", "host", 80},
    {"host:", "host", 0},
    {"  \t\nhttp://p.example:3128", "p.example", 3128},
    {"http://p.example/some/path", "p.example", 80},
    {"p.example: 8080", "p.example", 8080},  // blanks before the digits, as atoi
    {"p.example:+81", "p.example", 81},
    {"p.example:81abc", "p.example", 81},
    {"p.example:x81", "p.example", 0},
    {"a:b:82", "a", 0},        // cut at the first ':'
    {"host  ", "host  ", 80},  // trailing blanks stay in the host
    {"   ", "", 80},           // blanks only: an empty host, no proxy
    {"p.example:99999999999999999999", "p.example", INT32_MAX},
    {"p.example:-99999999999999999999", "p.example", INT32_MIN},
    {"a://b://c:83", "b", 0},  // only the first "://" is a scheme
    {"/x:84", "", 80},         // the host part ends at the first '/'
    // An IPv6 address in brackets is stored without them.
    {"[::1]:3128", "::1", 3128},
    {"http://[fe80::2]/", "fe80::2", 80},
    {"[::1]x", "[", 0},  // no address in brackets: cut at the first ':' as ever
};

TEST_F(ProxySettings, TakesHostAndPortApart) {
  for (const proxy_case &c : kProxyCases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(bextasp_set_proxy(ctx, c.text), 1);
    ASSERT_NE(ctx->proxy_host, nullptr);
    EXPECT_STREQ(ctx->proxy_host, c.host);
    EXPECT_EQ(ctx->proxy_port, c.port);
  }
}

struct credentials_case {
  const char *text;
  const char *host;
  int32_t port;
  const char *user;  // null: no credentials
  const char *password;
};

// User information before the host, each part %-decoded: never the host.
TEST_F(ProxySettings, TakesCredentialsOutOfTheAuthority) {
  const credentials_case cases[] = {
      {"http://user:secret@proxy:3128", "proxy", 3128, "user", "secret"},
      {"user:secret@proxy", "proxy", 80, "user", "secret"},
      {"http://127.0.0.1:8080@proxy:3128", "proxy", 3128, "127.0.0.1", "8080"},
      {"http://a%40b:p%3Aw%25%41@h:1/x", "h", 1, "a@b", "p:w%A"},
      {"u@h", "h", 80, "u", ""},
      {"u:p@x@h:2", "h", 2, "u", "p@x"},  // the host follows the last '@'
      {"u::p@h", "h", 80, "u", ":p"},
      {"%zz:%4@h", "h", 80, "%zz", "%4"},  // no escape: the bytes stay
      {":pw@h", "h", 80, nullptr, nullptr},
      {"@h", "h", 80, nullptr, nullptr},
      {"h/path@x", "h", 80, nullptr, nullptr},  // past the authority
      {"host:82", "host", 82, nullptr, nullptr},
  };
  for (const credentials_case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(bextasp_set_proxy(ctx, c.text), 1);
    EXPECT_STREQ(ctx->proxy_host, c.host);
    EXPECT_EQ(ctx->proxy_port, c.port);
    EXPECT_STREQ(rt->proxy_user, c.user);
    EXPECT_STREQ(rt->proxy_password, c.password);
  }
}

// Decoded credentials go into a header line: a control byte is refused, and
// the earlier proxy stays.
TEST_F(ProxySettings, RefusesCredentialsWithControlBytes) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "old:1"), 1);
  for (const char *text : {"http://u%0d%0aX-A:%20b:p@h:2", "u:p%0a@h", "u%09:p@h", "u:%00@h"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(bextasp_set_proxy(ctx, text), 0);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
    EXPECT_STREQ(ctx->proxy_host, "old");
    EXPECT_EQ(rt->proxy_user, nullptr);
  }
}

TEST_F(ProxySettings, RefusesMissingOrEmptyTextAndChangesNothing) {
  EXPECT_EQ(bextasp_set_proxy(ctx, nullptr), 0);
  EXPECT_EQ(bextasp_set_proxy(ctx, ""), 0);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  EXPECT_EQ(bextasp_set_proxy(nullptr, "host"), 0);
  EXPECT_EQ(bextasnp_set_no_proxy(ctx, nullptr), 0);
  EXPECT_EQ(bextasnp_set_no_proxy(nullptr, "a"), 0);
  EXPECT_EQ(ctx->no_proxy, nullptr);

  ASSERT_EQ(bextasp_set_proxy(ctx, "kept:81"), 1);
  EXPECT_EQ(bextasp_set_proxy(ctx, ""), 0);
  EXPECT_STREQ(ctx->proxy_host, "kept");
  EXPECT_EQ(ctx->proxy_port, 81);
}

TEST_F(ProxySettings, SecondSettingReplacesTheFirst) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "first:81"), 1);
  long after_first = live_blocks();
  ASSERT_EQ(bextasp_set_proxy(ctx, "second"), 1);
  EXPECT_STREQ(ctx->proxy_host, "second");
  EXPECT_EQ(ctx->proxy_port, 80);
  EXPECT_EQ(live_blocks(), after_first);

  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "a.com"), 1);
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, " \t b.com, c.com "), 1);
  EXPECT_STREQ(ctx->no_proxy, "b.com, c.com ");
  EXPECT_EQ(live_blocks(), after_first + 1);
}

TEST_F(ProxySettings, BlankNoProxyListIsStoredEmpty) {
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "  "), 1);
  ASSERT_NE(ctx->no_proxy, nullptr);
  EXPECT_STREQ(ctx->no_proxy, "");
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
  EXPECT_STREQ(ctx->no_proxy, "");
}

// Each allocation of an export failing in turn, with and without an earlier
// setting to replace: 0, nothing leaked, and the earlier setting in place.
TEST_F(ProxySettings, AllocationFailuresKeepTheEarlierSetting) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "replacing" : "first setting");
    bexta_status result = 0;
    sweep_alloc_failures({[&] {
                            if (earlier) bextasp_set_proxy(ctx, "old:1");
                          },
                          [&] { result = bextasp_set_proxy(ctx, "http://new.example:81/"); },
                          [&](bool failed) {
                            EXPECT_EQ(result, failed ? 0 : 1);
                            if (!failed) {
                              EXPECT_STREQ(ctx->proxy_host, "new.example");
                              EXPECT_EQ(ctx->proxy_port, 81);
                            } else if (earlier) {
                              EXPECT_STREQ(ctx->proxy_host, "old");
                              EXPECT_EQ(ctx->proxy_port, 1);
                            } else {
                              EXPECT_EQ(ctx->proxy_host, nullptr);
                            }
                          },
                          [&] { clear_settings(); }});
    sweep_alloc_failures({[&] {
                            if (earlier) bextasnp_set_no_proxy(ctx, "old");
                          },
                          [&] { result = bextasnp_set_no_proxy(ctx, " new"); },
                          [&](bool failed) {
                            EXPECT_EQ(result, failed ? 0 : 1);
                            const char *expected = failed ? (earlier ? "old" : nullptr) : "new";
                            if (expected) {
                              EXPECT_STREQ(ctx->no_proxy, expected);
                            } else {
                              EXPECT_EQ(ctx->no_proxy, nullptr);
                            }
                          },
                          [&] { clear_settings(); }});
  }
}

// A failed release of the earlier text: 0, the context still holds the
// earlier (unreleased) text, and the new copy is not leaked.
TEST_F(ProxySettings, ReleaseFailureKeepsTheEarlierSetting) {
  ASSERT_EQ(bextasp_set_proxy(ctx, "old:1"), 1);
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "old"), 1);
  char *old_host = ctx->proxy_host;
  char *old_list = ctx->no_proxy;
  long before = live_blocks();
  rt_mm_fail_nth(kMmRelease, 1);
  EXPECT_EQ(bextasp_set_proxy(ctx, "new:2"), 0);
  rt_mm_fail_nth(kMmRelease, 1);
  EXPECT_EQ(bextasnp_set_no_proxy(ctx, "new"), 0);
  rt_mm_fail_nth(kMmRelease, 0);
  EXPECT_EQ(ctx->proxy_host, old_host);
  EXPECT_STREQ(ctx->proxy_host, "old");
  EXPECT_EQ(ctx->proxy_port, 1);
  EXPECT_EQ(ctx->no_proxy, old_list);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
