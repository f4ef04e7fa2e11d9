// The host's bound on the redirects of one call, the count of those
// followed, and the address of the peer a connection was made to.
#include <string>
#include <vector>

#include "http/exchange_fixture.h"

namespace {

const std::string kDigest =
    http_response("HTTP/1.1 401 No", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "");

using RedirectLimitTest = ExchangeTest;

// n redirects from /0 on, each to the next path, then a 200 at /n; each on a
// connection of its own.
std::vector<script> chain(int redirects) {
  std::vector<script> out;
  for (int i = 0; i < redirects; ++i)
    out.push_back(script().recv().send(redirect_to("/" + std::to_string(i + 1))).close());
  out.push_back(script().recv().send(ok_response("landed")).close());
  return out;
}

}  // namespace

TEST_F(RedirectLimitTest, ACallFollowsNoMoreRedirectsThanTheHostAllows) {
  struct limit_case {
    const char *what;
    int32_t limit;  // -1: the option left alone
    int redirects;  // in the chain before the 200
    bexta_status code;
    int32_t reason;
    int followed;
  };
  const limit_case cases[] = {
      {"the default follows three", -1, 3, 1, BEXTA_E_NONE, 3},
      {"the default follows twenty", -1, 20, 1, BEXTA_E_NONE, 20},
      {"the default refuses the twenty-first", -1, 21, 0, BEXTA_E_TOO_MANY_REPEATS, 20},
      {"0 with no redirect", 0, 0, 1, BEXTA_E_NONE, 0},
      {"0 refuses the first", 0, 1, 0, BEXTA_E_TOO_MANY_REPEATS, 0},
      {"2 follows two", 2, 2, 1, BEXTA_E_NONE, 2},
      {"2 refuses the third", 2, 3, 0, BEXTA_E_TOO_MANY_REPEATS, 2},
      {"20 follows twenty", 20, 20, 1, BEXTA_E_NONE, 20},
  };
  for (const limit_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server(chain(c.redirects));
    ASSERT_NE(open(server.url("/0")), nullptr);
    if (c.limit >= 0) {
      ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, c.limit), 1);
    }
    EXPECT_EQ(make(), c.code);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
    EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), std::to_string(c.followed));
    // The redirect not followed leaves the request at the URL last sent.
    std::string last = server.url("/" + std::to_string(c.followed));
    EXPECT_EQ(info(BEXTA_INFO_URL), last);
    EXPECT_EQ(req->settings.url, last);
    EXPECT_EQ(server.connections(), c.followed + 1);
    EXPECT_EQ(req->conn.sock, 0u);
    if (c.code == 1) {
      EXPECT_EQ(got(), "landed");
    }
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, kMostRedirects), 1);
  }
}

TEST_F(RedirectLimitTest, LimitsOutOfRangeAreRefused) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 5), 1);
  for (int32_t value : {-1, kMostRedirects + 1, INT32_MAX}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, value), 0);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
    EXPECT_EQ(max_redirects_of(ctx), 5);
  }
}

// Answered challenges are no redirects: they count against the bound on
// all repeats only.
TEST_F(RedirectLimitTest, AChallengeIsNoRedirect) {
  scripted_server server({script().recv().send(kDigest).close(),
                          script().recv().send(redirect_to("/1")).close(),
                          script().recv().send(ok_response("landed")).close()});
  ASSERT_NE(open(server.url("/0")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 1), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "landed");
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "1");
  EXPECT_EQ(server.connections(), 3);
}

// A kept-alive connection that brought the redirect one too many closes; the
// count starts again with each call.
TEST_F(RedirectLimitTest, TheRefusedRedirectsConnectionCloses) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, 1), 1);
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_MAX_REDIRECTS, 1), 1);
  scripted_server server(
      {script().recv().send(redirect_to("/1")).recv().send(redirect_to("/2")).hold(),
       script().recv().send(ok_response("fresh")).close()});
  ASSERT_NE(open(server.url("/0")), nullptr);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_TOO_MANY_REPEATS);
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "1");
  EXPECT_EQ(pool_idle_count(rt), 0u);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "fresh");
  EXPECT_EQ(info(BEXTA_INFO_REDIRECTS), "0");
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
  EXPECT_EQ(server.connections(), 2);
  release_context_state(rt);
}
