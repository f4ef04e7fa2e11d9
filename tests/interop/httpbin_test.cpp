// Against httpbin: Basic and Digest authentication, redirects, cookies,
// chunked streams, odd statuses, form posts and the headers we send.
#include "interop/interop_support.h"

namespace {

using interop::httpbin_url;

// Runs the client against httpbin, whose JSON answers echo what it received, so the tests judge
// outgoing requests by searching the response body. Each test shapes its request in a configure
// callback, and reads what only the live request can tell in an inspect callback. Cookies and
// options live in the context that a test's fetches share, so the order of fetches matters in the
// cookie tests. All are skipped when httpbin's port is not set.
class Httpbin : public interop::Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    if (interop::port_of("BEXTA_HTTPBIN_PORT") == 0) GTEST_SKIP() << "httpbin is not running";
  }
};

TEST_F(Httpbin, BasicAuthentication) {
  auto right = fetch(httpbin_url("/basic-auth/ann/secret"), 0, credentials("ann", "secret"));
  EXPECT_EQ(right.code, BEXTA_COMPLETE);
  EXPECT_EQ(right.status, "200");
  EXPECT_NE(right.body.find("\"authenticated\":true"), std::string::npos) << right.body;

  std::string realm;
  auto wrong = fetch(httpbin_url("/basic-auth/ann/secret"), 0, credentials("ann", "guess"),
                     [&](bexta_request *req) {
                       // The value is copied into a string here because fetch destroys the request
                       // right after this callback.
                       const char *r = bextagi_get_info(ctx, req, BEXTA_INFO_REALM);
                       realm = r ? r : "";
                     });
  // A refused password shows as the call's own result, not as a completed exchange with status
  // 401.
  EXPECT_EQ(wrong.code, BEXTA_AUTH_REQUIRED);
  EXPECT_EQ(realm, "Fake Realm");
}

TEST_F(Httpbin, DigestAuthenticationWithTheChallengesCookie) {
  // httpbin sets a cookie with its challenge and wants it back with the answer.
  auto r = fetch(httpbin_url("/digest-auth/auth/ann/secret?require-cookie=true"), 0,
                 credentials("ann", "secret"));
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.status, "200") << r.body;
  EXPECT_NE(r.body.find("\"authenticated\":true"), std::string::npos) << r.body;

  auto wrong = fetch(httpbin_url("/digest-auth/auth/ann/secret"), 0, credentials("ann", "x"));
  EXPECT_EQ(wrong.code, BEXTA_AUTH_REQUIRED);
}

TEST_F(Httpbin, Redirects) {
  for (const char *path : {"/absolute-redirect/3", "/redirect/3?absolute=true"}) {
    auto r = fetch(httpbin_url(path));
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << path;
    EXPECT_EQ(r.status, "200") << path;
    // The echoed URL in the final body shows that the chain ended at /get.
    EXPECT_NE(r.body.find("/get"), std::string::npos) << path;
  }
  // Relative locations ("/relative-redirect/1", then "/get") are resolved
  // against the URL they came from.
  for (const char *path : {"/relative-redirect/3", "/redirect/3"}) {
    auto r = fetch(httpbin_url(path));
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << path;
    EXPECT_EQ(r.status, "200") << path;
    EXPECT_NE(r.body.find("/get"), std::string::npos) << path << ": " << r.body;
  }
}

// httpbin's chain of three redirects against the host's bound: followed
// and counted up to it, the call ended by the one past it.
TEST_F(Httpbin, TheHostsBoundOnRedirects) {
  // The chain has three redirects. A bound of 3 lets all through; with 2 the third ends the call
  // after two were followed; with 0 the first one does, and the count stays "0".
  struct bound_case {
    int32_t bound;
    bexta_status code;
    const char *followed;
  };
  for (const bound_case &c : {bound_case{3, BEXTA_COMPLETE, "3"}, bound_case{2, BEXTA_FAILED, "2"},
                              bound_case{0, BEXTA_FAILED, "0"}}) {
    SCOPED_TRACE(c.bound);
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, c.bound), 1);
    std::string followed;
    std::string address;
    auto r = fetch(httpbin_url("/redirect/3"), 0, nullptr, [&](bexta_request *req) {
      const char *n = bextagi_get_info(ctx, req, BEXTA_INFO_REDIRECTS);
      const char *a = bextagi_get_info(ctx, req, BEXTA_INFO_PEER_ADDRESS);
      // A null must not reach std::string, and "(null)" makes a missing value readable in the
      // failure message.
      followed = n ? n : "(null)";
      address = a ? a : "(null)";
    });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.reason, c.code == BEXTA_COMPLETE ? BEXTA_E_NONE : BEXTA_E_TOO_MANY_REPEATS);
    EXPECT_EQ(followed, c.followed);
    // The peer's address is expected after the failed calls too, not just the completed one.
    EXPECT_EQ(address, "127.0.0.1:" + std::to_string(interop::port_of("BEXTA_HTTPBIN_PORT")));
  }
}

TEST_F(Httpbin, GetFormJoinsTheQuery) {
  auto r = fetch(httpbin_url("/get?a=1"), 0, [&](bexta_request *req) {
    bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
    bexenae_add_entry(form, "q", -1, "2 3", -1, 0);
    bextasp_set_postdata(ctx, req, form);
    bexenfe_free_entryarr(form);
  });
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  // No method is set, so the form field joins a=1 in the URL's query. The space in "2 3" has to
  // survive encoding there and httpbin's decoding.
  EXPECT_NE(r.body.find("\"a\":\"1\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"q\":\"2 3\""), std::string::npos) << r.body;
}

TEST_F(Httpbin, CookiesAreKeptAndSentBack) {
  // /cookies/set stores the cookie and answers with a relative redirect to
  // /cookies, which is followed.
  EXPECT_EQ(fetch(httpbin_url("/cookies/set?flavour=oat")).code, BEXTA_COMPLETE);
  // A new request that sets no cookie itself: what httpbin echoes came from the context.
  auto r = fetch(httpbin_url("/cookies"));
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_NE(r.body.find("\"flavour\":\"oat\""), std::string::npos) << r.body;
}

// Deleting is a Set-Cookie with an empty value, Max-Age=0 and a past date;
// the cookie is not sent again.
TEST_F(Httpbin, DeletedCookiesStayDeleted) {
  EXPECT_EQ(fetch(httpbin_url("/cookies/set?flavour=oat&kept=1")).code, BEXTA_COMPLETE);
  auto deleted = fetch(httpbin_url("/cookies/delete?flavour"));
  EXPECT_EQ(deleted.code, BEXTA_COMPLETE);
  EXPECT_EQ(deleted.body.find("flavour"), std::string::npos) << deleted.body;
  auto r = fetch(httpbin_url("/cookies"));
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body.find("flavour"), std::string::npos) << r.body;
  // The second cookie shows that the deletion removed one cookie and did not empty the whole
  // store.
  EXPECT_NE(r.body.find("\"kept\":\"1\""), std::string::npos) << r.body;
}

// A 204 has no body: the call ends at its head, also where nginx's TLS front
// keeps the connection open after it. The I/O time-out turns a wait for the
// close into a failure.
TEST_F(Httpbin, NoContentEndsAtItsHead) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 10000), 1);
  std::vector<std::string> urls = {httpbin_url("/status/204")};
  // The TLS front is optional: without its port the test still covers the plain server.
  if (interop::port_of("BEXTA_TLS_HTTPBIN_PORT") != 0)
    urls.push_back(interop::tls_url("BEXTA_TLS_HTTPBIN_PORT", "/status/204"));
  for (const std::string &url : urls) {
    for (int32_t piece : {0, 1000}) {
      SCOPED_TRACE(url + " in pieces of " + std::to_string(piece));
      auto r = fetch(url, piece);
      // Exactly one call, in piece mode too: a BEXTA_MORE_DATA before the end would add a second
      // entry.
      EXPECT_EQ(r.codes, std::vector<bexta_status>{BEXTA_COMPLETE});
      EXPECT_EQ(r.status, "204");
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(Httpbin, ChunkedStreamWholeAndInPieces) {
  auto whole = fetch(httpbin_url("/stream/5"));
  EXPECT_EQ(whole.code, BEXTA_COMPLETE);
  size_t lines = 0;
  // The comparison adds 1 for each newline; /stream/5 sends five JSON lines, each ended by one.
  for (char c : whole.body) lines += c == '\n';
  EXPECT_EQ(lines, 5u) << whole.body;
  auto pieces = fetch(httpbin_url("/stream/5"), 64);
  EXPECT_EQ(pieces.code, BEXTA_COMPLETE);
  // These are two separate responses, so only their sizes are compared.
  EXPECT_EQ(pieces.body.size(), whole.body.size());
}

TEST_F(Httpbin, UnusualStatusIsDelivered) {
  auto r = fetch(httpbin_url("/status/418"));
  // An error status is still a completed exchange: code tells how the call went, status what the
  // server said.
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.status, "418");
  EXPECT_NE(r.body.find("teapot"), std::string::npos);
}

TEST_F(Httpbin, PostsFormFields) {
  auto r = fetch(httpbin_url("/post"), 0, [&](bexta_request *req) {
    bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
    bexenae_add_entry(form, "city", -1, "S\xC3\xA3o Paulo", -1, 0);
    // Both signs have a meaning in form encoding: a plus sent bare would be decoded as a space and
    // come back as "1 1=2".
    bexenae_add_entry(form, "sum", -1, "1+1=2", -1, 0);
    bextasp_set_postdata(ctx, req, form);
    bexenfe_free_entryarr(form);
    // Without this the fields would go into the query, as in GetFormJoinsTheQuery.
    bextasm_set_method(ctx, req, BEXTA_METHOD_POST);
  });
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_NE(r.body.find("\"sum\":\"1+1=2\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"city\":\"S\\u00e3o Paulo\""), std::string::npos) << r.body;
}

TEST_F(Httpbin, SendsHostAndOurHeaders) {
  auto r = fetch(httpbin_url("/headers"), 0, [&](bexta_request *req) {
    bexen_entryarr *headers = bexence_create_entryarr(ctx->rtctx);
    bexenae_add_entry(headers, "X-Bexta-Test", -1, "yes", -1, 0);
    bextash_set_headers(ctx, req, headers);
    bexenfe_free_entryarr(headers);
  });
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  // The port belongs in Host because it is not the scheme's default.
  std::string host =
      "\"Host\":\"127.0.0.1:" + std::to_string(interop::port_of("BEXTA_HTTPBIN_PORT")) + "\"";
  EXPECT_NE(r.body.find(host), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"X-Bexta-Test\":\"yes\""), std::string::npos) << r.body;
}

}  // namespace
