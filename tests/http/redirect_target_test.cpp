// Relative redirect targets: each is resolved against the URL it came from
// and then followed as an absolute target is, with the credentials going
// only back to their own origin and the same bound on repeats.
#include <string>
#include <vector>

#include "http/exchange_fixture.h"

namespace {

std::string port_of(const scripted_server &server) { return std::to_string(server.port()); }

using RedirectTargetTest = ExchangeTest;

}  // namespace

// Through a proxy the scripted server stands for every origin, so the
// targets may name any host, and the request line shows the resolved URL.
TEST_F(RedirectTargetTest, RelativeTargetsAreResolvedAndFollowed) {
  struct target_case {
    const char *what;
    const char *location;
    const char *followed;  // the URL the second request names
    bool credentials;      // the second request carries Authorization
  };
  const target_case cases[] = {
      {"an absolute path", "/abs/path", "http://origin.test:81/abs/path", true},
      {"a relative path", "next", "http://origin.test:81/a/b/next", true},
      {"dot segments", "../up/./here/../there", "http://origin.test:81/a/up/there", true},
      {"above the root", "../../../../top", "http://origin.test:81/top", true},
      {"a fragment", "/frag?k=v#part", "http://origin.test:81/frag?k=v", true},
      {"a query only", "?only=1", "http://origin.test:81/a/b/start?only=1", true},
      {"a fragment only", "#f", "http://origin.test:81/a/b/start?x=1", true},
      {"another host and port", "//other.test:82/t/p", "http://other.test:82/t/p", false},
      {"another port", "//origin.test:82/t", "http://origin.test:82/t", false},
      {"the same origin spelt out", "//ORIGIN.test:81/same", "http://ORIGIN.test:81/same", true},
      {"an authority without a path", "//other.test", "http://other.test", false},
  };
  for (const target_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server proxy({script().recv().send(redirect_to(c.location)).close(),
                           script().recv().send(ok_response("landed")).close()});
    ASSERT_EQ(bextasp_set_proxy(ctx, ("127.0.0.1:" + port_of(proxy)).c_str()), 1);
    ASSERT_NE(open("http://origin.test:81/a/b/start?x=1"), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "secret"), 1);
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), "landed");
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_NONE);
    EXPECT_STREQ(req->settings.url, c.followed);
    std::vector<std::string> seen = proxy.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rfind("GET " + std::string(c.followed) + " HTTP/1.1\r\n", 0), 0u) << seen[1];
    EXPECT_EQ(seen[1].find("Authorization: Basic ") != std::string::npos, c.credentials) << seen[1];
  }
}

// Straight to the server: the resolved target's path is what it is asked for.
TEST_F(RedirectTargetTest, RelativeTargetStraightToTheServer) {
  scripted_server server({script().recv().send(redirect_to("../c/./d?e#f")).close(),
                          script().recv().send(ok_response("here")).close()});
  ASSERT_NE(open(server.url("/a/b")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "here");
  ASSERT_TRUE(server.wait_done());
  EXPECT_EQ(server.received().at(1), request_text(server, "/c/d?e"));
}

// What a Location holds that a request target cannot: spaces and the other
// bytes are %-encoded as browsers do, dot segments go from absolute targets
// as from relative ones, fragments never reach the request line. Through a
// proxy (the whole URL on the request line) and straight to the server.
TEST_F(RedirectTargetTest, TargetsAreSentAsRequestTargets) {
  struct target_case {
    const char *location;  // {O}: the origin's host and port
    const char *target;    // of the second request, straight to the server
  };
  const target_case cases[] = {
      {"/a b/c d?e f", "/a%20b/c%20d?e%20f"},
      {"http://{O}/sp ace", "/sp%20ace"},
      {"/trail  ", "/trail"},
      {"/q?\"<>\\^`{|}", "/q?%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},
      {"/already%20encoded", "/already%20encoded"},
      {"http://{O}/a/../echo", "/echo"},
      {"http://{O}/a/./b/../../c/.", "/c/"},
      {"http://{O}/echo?h=1#frag", "/echo?h=1"},
      {"http://{O}/echo#a b", "/echo"},
      {"/x#frag", "/x"},
  };
  for (bool proxied : {false, true}) {
    for (const target_case &c : cases) {
      SCOPED_TRACE(std::string(c.location) + (proxied ? " through a proxy" : ""));
      // The server writes its own port where {PORT} stands.
      const std::string location =
          fill_in(c.location, "{O}", proxied ? "origin.test:81" : "127.0.0.1:{PORT}");
      scripted_server server({script().recv().send(redirect_to(location)).close(),
                              script().recv().send(ok_response("landed")).close()});
      ASSERT_EQ(bextasp_set_proxy(ctx, proxied ? ("127.0.0.1:" + port_of(server)).c_str() : " "),
                1);
      ASSERT_NE(open(proxied ? "http://origin.test:81/start" : server.url("/start")), nullptr);
      EXPECT_EQ(make(), 1);
      EXPECT_EQ(got(), "landed");
      std::vector<std::string> seen = server.received();
      ASSERT_EQ(seen.size(), 2u);
      std::string target =
          proxied ? std::string("http://origin.test:81") + c.target : std::string(c.target);
      EXPECT_EQ(seen[1].rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u) << seen[1];
    }
  }
}

TEST_F(RedirectTargetTest, RelativeTargetsAreRefusedLikeAbsoluteOnes) {
  struct refused_case {
    const char *what;
    std::string location;
    int32_t reason;
  };
  const std::vector<refused_case> cases = {
      {"a control byte in a relative path",
       "/a\x01"
       "b",
       BEXTA_E_REDIRECT_REFUSED},
      {"a tab in a query only", "?a\tb", BEXTA_E_REDIRECT_REFUSED},
      {"another scheme", "ftp://127.0.0.1/x", BEXTA_E_REDIRECT_REFUSED},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.what);
    scripted_server server({script().recv().send(redirect_to(c.location)).close(),
                            script().recv().send(ok_response("never")).close()});
    ASSERT_NE(open(server.url("/start")), nullptr);
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
  }
}

TEST_F(RedirectTargetTest, ARelativeLoopEndsAtTheRepeatBound) {
  std::vector<script> scripts;
  for (int i = 0; i <= kRepeatLimit; ++i)
    scripts.push_back(script().recv().send(redirect_to("./")).close());
  scripted_server server(scripts);
  ASSERT_NE(open(server.url("/loop/")), nullptr);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_TOO_MANY_REPEATS);
  EXPECT_TRUE(server.wait_done());
  EXPECT_EQ(server.connections(), kRepeatLimit + 1);
  for (const std::string &text : server.received())
    EXPECT_EQ(text.rfind("GET /loop/ HTTP/1.1\r\n", 0), 0u) << text;
}
