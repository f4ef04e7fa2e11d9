// The request text built from a handle, byte for byte.
#include <string>
#include <vector>

#include "auth/auth.h"
#include "http/wire_fixture.h"

namespace {

class ComposeTest : public WireTest {
 protected:
  // The composed text, or "(raised)" when an allocation failure ended it.
  std::string compose() {
    char *text = framed(static_cast<char *>(nullptr), [&] { return compose_request(ctx, req); });
    if (!text) return "(raised)";
    std::string out(text);
    heap_free(rt, text);
    return out;
  }
  void set_headers(const entry_pairs &pairs) {
    bexen_entryarr *arr = entryarr_of(rt, pairs);
    ASSERT_EQ(bextash_set_headers(ctx, req, arr), 1);
    bexenfe_free_entryarr(arr);
  }
  void set_form(const entry_pairs &pairs) {
    bexen_entryarr *arr = entryarr_of(rt, pairs);
    ASSERT_EQ(bextasp_set_postdata(ctx, req, arr), 1);
    bexenfe_free_entryarr(arr);
  }
  // Puts a cookie for the handle's host and path into the jar.
  void store_cookie_for_request(const char *set_cookie) {
    req->resp.headers = entryarr_of(rt, {{"Set-Cookie", set_cookie}});
    framed(0, [&] {
      store_response_cookies(ctx, req);
      return 1;
    });
  }
  // Points the handle at another URL, as a redirect does.
  void redirect(const char *url) {
    release_owned(rt, &req->settings.url);
    copy_text(rt, &req->settings.url, url);
    ASSERT_EQ(parse_url(ctx, req), 1);
  }
  // The caller's headers as the text writes them, in iteration order.
  std::string header_lines() const {
    std::string out;
    bexen_cursor cursor{};
    for (bexen_entry *e = bexenfr_first(req->settings.headers, &cursor); e;
         e = bexennx_next(req->settings.headers, &cursor))
      out += std::string(e->name) + ": " + e->value + "\r\n";
    return out;
  }
};

const char kFormLines[] = "content-type: application/x-www-form-urlencoded\r\ncontent-length: ";

// The caller's origin-bound headers go only to the scheme, host and port the
// handle had when they were set; the caller's other headers go everywhere.
TEST_F(ComposeTest, OriginBoundHeadersFollowNoRedirectToAnotherOrigin) {
  struct origin_case {
    const char *redirected;
    bool at_origin;
  };
  const origin_case cases[] = {
      {"https://h.test/other", true}, {"https://H.TEST:443/x", true},
      {"http://h.test/", false},      {"https://h.test:8443/", false},
      {"https://h2.test/", false},    {"http://h.test:443/", false},
  };
  for (const origin_case &c : cases) {
    SCOPED_TRACE(c.redirected);
    ASSERT_NE(open("https://h.test/start"), nullptr);
    set_headers({{"Authorization", "Bearer t"}, {"X-Keep", "1"}});
    redirect(c.redirected);
    std::string text = compose();
    EXPECT_EQ(text.find("Authorization: Bearer t\r\n") != std::string::npos, c.at_origin);
    EXPECT_NE(text.find("X-Keep: 1\r\n"), std::string::npos);
  }
}

// ---- the worked shapes ----

TEST_F(ComposeTest, GetDirect) {
  ASSERT_NE(open("http://server/a"), nullptr);
  EXPECT_EQ(compose(), "GET /a HTTP/1.1\r\nHost: server:80\r\n\r\n");
}

TEST_F(ComposeTest, GetThroughTheProxyCarriesTheWholeUrl) {
  ASSERT_NE(open("http://server:8080/a?q"), nullptr);
  req->conn.via_proxy = 1;
  EXPECT_EQ(compose(), "GET http://server:8080/a?q HTTP/1.1\r\nHost: server:8080\r\n\r\n");
}

// An IPv6 address goes in brackets in Host; through a proxy the URL keeps them.
TEST_F(ComposeTest, AnIpv6HostIsWrittenInBrackets) {
  ASSERT_NE(open("http://[::1]:8080/a"), nullptr);
  EXPECT_EQ(compose(), "GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n");
  req->conn.via_proxy = 1;
  EXPECT_EQ(compose(), "GET http://[::1]:8080/a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n");
}

TEST_F(ComposeTest, PostFormHasContentLinesAndNoLineEndAfterTheBody) {
  ASSERT_NE(open("http://server/a"), nullptr);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  set_form({{"a", "1"}});
  EXPECT_EQ(compose(),
            std::string("POST /a HTTP/1.1\r\nHost: server:80\r\n") + kFormLines + "3\r\n\r\na=1");
}

// ---- form data by method ----

struct form_case {
  const char *name;
  const char *url;
  int method;
  entry_pairs form;  // one pair at most, so the order is known
  bool set_form;
  std::string expected;
};

TEST_F(ComposeTest, FormDataByMethod) {
  const std::string host = "Host: s:80\r\n";
  const std::vector<form_case> cases = {
      {"GET appends a query",
       "http://s/p",
       1,
       {{"b", "2 3"}},
       true,
       "GET /p?b=2+3 HTTP/1.1\r\n" + host + "\r\n"},
      {"GET onto an existing query",
       "http://s/p?x=1",
       1,
       {{"b", "2"}},
       true,
       "GET /p?x=1&b=2 HTTP/1.1\r\n" + host + "\r\n"},
      {"GET with an empty form has no '?'",
       "http://s/p",
       1,
       {},
       true,
       "GET /p HTTP/1.1\r\n" + host + "\r\n"},
      {"PUT like POST",
       "http://s/p",
       4,
       {{"k", "v"}},
       true,
       "PUT /p HTTP/1.1\r\n" + host + kFormLines + "3\r\n\r\nk=v"},
      {"POST with an empty form",
       "http://s/p",
       3,
       {},
       true,
       "POST /p HTTP/1.1\r\n" + host + kFormLines + "0\r\n\r\n"},
      {"POST without form", "http://s/p", 3, {}, false, "POST /p HTTP/1.1\r\n" + host + "\r\n"},
      {"HEAD sends no form",
       "http://s/p",
       2,
       {{"k", "v"}},
       true,
       "HEAD /p HTTP/1.1\r\n" + host + "\r\n"},
      {"OPTIONS sends no form",
       "http://s/p",
       0,
       {{"k", "v"}},
       true,
       "OPTIONS /p HTTP/1.1\r\n" + host + "\r\n"},
      {"DELETE sends no form",
       "http://s/p",
       5,
       {{"k", "v"}},
       true,
       "DELETE /p HTTP/1.1\r\n" + host + "\r\n"},
      {"TRACE sends no form",
       "http://s/p",
       6,
       {{"k", "v"}},
       true,
       "TRACE /p HTTP/1.1\r\n" + host + "\r\n"},
  };
  for (const form_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(open(c.url), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    if (c.set_form) set_form(c.form);
    // The ordinary shapes fit the estimate: the text is never grown.
    rt_mm_fail_nth(kMmRealloc, 1);
    EXPECT_EQ(compose(), c.expected);
    EXPECT_EQ(rt_mm_fail_remaining(kMmRealloc), 1);
    rt_mm_fail_nth(kMmRealloc, 0);
  }
}

TEST_F(ComposeTest, SeveralPairsJoinedInIterationOrder) {
  ASSERT_NE(open("http://s/p"), nullptr);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  set_form({{"alpha", "1"}, {"b", "x&y"}, {"gamma", ""}});
  std::string body;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(req->settings.form, &cursor); e;
       e = bexennx_next(req->settings.form, &cursor))
    body += std::string(body.empty() ? "" : "&") + e->name + "=" + e->value;
  EXPECT_EQ(body.size(), static_cast<size_t>(req->settings.post_length));
  EXPECT_EQ(compose(), "POST /p HTTP/1.1\r\nHost: s:80\r\n" + std::string(kFormLines) +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_GET), 1);
  EXPECT_EQ(compose(), "GET /p?" + body + " HTTP/1.1\r\nHost: s:80\r\n\r\n");
}

// ---- headers ----

TEST_F(ComposeTest, CallersHostHeaderInAnyCaseSuppressesTheLibrarysHost) {
  for (const char *name : {"Host", "host", "HOST", "hOsT"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(open("http://server/a"), nullptr);
    set_headers({{"Accept", "*/*"}, {name, "elsewhere"}, {"X-Y", "z"}});
    std::string text = compose();
    EXPECT_EQ(text, "GET /a HTTP/1.1\r\n" + header_lines() + "\r\n");
    EXPECT_EQ(text.find("server"), std::string::npos);
  }
}

TEST_F(ComposeTest, HeaderNamedLikeHostButLongerDoesNotSuppressIt) {
  ASSERT_NE(open("http://server/a"), nullptr);
  set_headers({{"Hostname", "x"}});
  EXPECT_EQ(compose(), "GET /a HTTP/1.1\r\nHost: server:80\r\nHostname: x\r\n\r\n");
}

TEST_F(ComposeTest, CallersAuthorizationAndCookieDoNotReplaceTheLibrarys) {
  ASSERT_NE(open("http://server/a"), nullptr);
  store_cookie_for_request("jar=1");
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pw"), 1);
  set_headers({{"Authorization", "Mine"}, {"Cookie", "mine=1"}});
  EXPECT_EQ(compose(), "GET /a HTTP/1.1\r\nHost: server:80\r\n" + header_lines() +
                           "Authorization: Basic dXNlcjpwdw==\r\nCookie: jar=1;\r\n\r\n");
}

// ---- credentials ----

TEST_F(ComposeTest, BasicGoesWithTheFirstRequest) {
  for (uint8_t state : {kAuthNone, kAuthNoDigestDue}) {
    ASSERT_NE(open("http://Server:81/a"), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "Aladdin", "open sesame"), 1);
    req->auth.state = state;
    EXPECT_EQ(compose(),
              "GET /a HTTP/1.1\r\nHost: Server:81\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  }
}

TEST_F(ComposeTest, LongCredentialsGrowTheTemporaryText) {
  ASSERT_NE(open("http://s/"), nullptr);
  std::string user(150, 'u'), password(120, 'p');
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, user.c_str(), password.c_str()), 1);
  std::string text = compose();
  char *expected = nullptr;
  framed(0, [&] { return basic_credentials(ctx, (user + ":" + password).c_str(), &expected); });
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(text,
            "GET / HTTP/1.1\r\nHost: s:80\r\nAuthorization: " + std::string(expected) + "\r\n\r\n");
  heap_free(rt, expected);
}

TEST_F(ComposeTest, DigestAnswerWhileAChallengeIsAnswered) {
  ASSERT_NE(open("http://s/dir/index.html"), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "Mufasa", "Circle Of Life"), 1);
  copy_text(rt, &req->auth.realm, "testrealm@host.com");
  copy_text(rt, &req->auth.nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  req->auth.state = kAuthDigestDue;
  EXPECT_EQ(compose(),
            "GET /dir/index.html HTTP/1.1\r\nHost: s:80\r\nAuthorization: Digest "
            "username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "response=\"670fd8c2df070c60b045671b8b24ff02\", uri=\"/dir/index.html\"\r\n\r\n");
}

// Form pairs on a GET join whatever query the target has, straight and
// through the proxy; an empty form leaves the target as it is.
TEST_F(ComposeTest, GetFormJoinsTheQuery) {
  struct query_case {
    const char *target;
    entry_pairs form;
    const char *sent;
  };
  const query_case cases[] = {
      {"/p", {{"q", "2"}}, "/p?q=2"},
      {"/p?a=1", {{"q", "2"}}, "/p?a=1&q=2"},
      {"/p?a=1&b=", {{"q", "2"}}, "/p?a=1&b=&q=2"},
      {"/p?", {{"q", "2"}}, "/p?q=2"},
      {"/p", {}, "/p"},
      {"/p?a=1", {}, "/p?a=1"},
      {"/p?", {}, "/p?"},
  };
  for (bool proxied : {false, true}) {
    for (const query_case &c : cases) {
      SCOPED_TRACE(std::string(c.target) + (proxied ? " via the proxy" : ""));
      ASSERT_NE(open(std::string("http://s") + c.target), nullptr);
      req->conn.via_proxy = proxied ? 1 : 0;
      set_form(c.form);
      std::string target = (proxied ? "http://s" : "") + std::string(c.sent);
      EXPECT_EQ(compose(), "GET " + target + " HTTP/1.1\r\nHost: s:80\r\n\r\n");
    }
  }
}

// The Digest answer names the request target as the request line carries
// it, the form's pairs and, through a proxy, the whole URL included: a
// server compares the two.
TEST_F(ComposeTest, DigestUriIsTheTargetAsSent) {
  struct uri_case {
    bool proxied;
    const char *uri;
    const char *response;
  };
  const uri_case cases[] = {{false, "/dir?a=1&q=2", "f67facf19487774f009e9f143492266c"},
                            {true, "http://s/dir?a=1&q=2", "bf8e99e275f1abbc5160b6635a984112"}};
  for (const uri_case &c : cases) {
    SCOPED_TRACE(c.uri);
    ASSERT_NE(open("http://s/dir?a=1"), nullptr);
    req->conn.via_proxy = c.proxied ? 1 : 0;
    set_form({{"q", "2"}});
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "Mufasa", "Circle Of Life"), 1);
    copy_text(rt, &req->auth.realm, "r");
    copy_text(rt, &req->auth.nonce, "n");
    req->auth.state = kAuthDigestDue;
    std::string text = compose();
    EXPECT_EQ(text.rfind("GET " + std::string(c.uri) + " HTTP/1.1\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("response=\"" + std::string(c.response) + "\", uri=\"" + c.uri + "\""),
              std::string::npos)
        << text;
  }
}

// Credentials were given for one origin; once the handle points elsewhere
// (a redirect), they stay at home.
TEST_F(ComposeTest, AuthorizationOnlyForTheOriginOfTheCredentials) {
  struct row {
    const char *from;
    const char *to;
    bool sent;
  };
  for (row r : {row{"http://server:8080/a", "http://SERVER:8080/other", true},
                row{"http://server:8080/a", "http://server:8081/a", false},
                row{"http://server:8080/a", "http://evil/a", false},
                row{"http://server:8080/a", "http://server/a", false},
                // The scheme is part of the origin, the port alone is not.
                row{"http://server:8080/a", "https://server:8080/a", false},
                row{"https://server:8080/a", "http://server:8080/a", false},
                row{"https://server/a", "HTTPS://server:443/b", true}}) {
    SCOPED_TRACE(r.to);
    ASSERT_NE(open(r.from), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pw"), 1);
    redirect(r.to);
    req->auth.state = kAuthNoDigestDue;  // as a followed redirect leaves it
    std::string text = compose();
    EXPECT_EQ(text.find("Authorization:") != std::string::npos, r.sent) << text;
  }
}

TEST_F(ComposeTest, DigestIsNotComputedForAnotherOrigin) {
  ASSERT_NE(open("http://server/a"), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pw"), 1);
  redirect("http://other/a");
  req->auth.state = kAuthDigestDue;
  EXPECT_EQ(compose(), "GET /a HTTP/1.1\r\nHost: other:80\r\n\r\n");
}

// ---- long pieces ----

// Inside a tunnel the server gets the request as if it came direct.
TEST_F(ComposeTest, SecureRequestThroughTheProxyNamesOnlyThePath) {
  ASSERT_NE(open("https://server:8443/p?q=1"), nullptr);
  req->conn.via_proxy = 1;
  EXPECT_EQ(compose(), "GET /p?q=1 HTTP/1.1\r\nHost: server:8443\r\n\r\n");
}

TEST_F(ComposeTest, LongHostThroughTheProxyGivesTheWholeText) {
  for (size_t length : {30u, 200u, 5000u}) {
    SCOPED_TRACE(length);
    std::string host(length, 'h');
    ASSERT_NE(open("http://" + host + "/p"), nullptr);
    req->conn.via_proxy = 1;
    EXPECT_EQ(compose(), "GET http://" + host + "/p HTTP/1.1\r\nHost: " + host + ":80\r\n\r\n");
  }
}

// ---- allocation failures ----

TEST_F(ComposeTest, AllocationFailureSweepLeaksNothing) {
  for (uint8_t state : {kAuthNone, kAuthDigestDue}) {
    SCOPED_TRACE(state);
    ASSERT_NE(open("http://" + std::string(300, 'h') + "/p"), nullptr);
    req->conn.via_proxy = 1;
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
    set_form({{"a", "1"}, {"b", "2"}});
    set_headers({{"Accept", "*/*"}});
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, std::string(120, 'u').c_str(), "pw"), 1);
    copy_text(rt, &req->auth.realm, "r");
    copy_text(rt, &req->auth.nonce, "n");
    req->auth.state = state;
    store_cookie_for_request("c=1");
    std::string whole = compose();
    ASSERT_NE(whole, "(raised)");
    for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
      int raised = 0;
      sweep_alloc_failures({[] {},
                            [&] {
                              std::string text = compose();
                              raised += text == "(raised)";
                              EXPECT_TRUE(text == "(raised)" || text == whole);
                            }},
                           op);
      EXPECT_GE(raised, op == kMmAlloc ? 3 : 1);  // credentials, cookie, text; its growth
    }
    drop();
    release_cookie_jar(ctx);
  }
}

}  // namespace
