// A hostile server through the shipped library: redirects to targets that a
// proxy or a server would read otherwise are refused with nothing sent, and
// cookies holding control bytes never reach a later request. Every byte is
// accounted for on loopback servers that record what they receive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

script answer(const std::string &bytes) { return script().recv().send(bytes).close(); }

std::string ok(const std::string &body) { return http_response("HTTP/1.1 200 OK", "", body); }

// Location values that would send the request, its credentials and cookies
// somewhere else than where the library believes: {O} is the origin, {T}
// the port of another server that would answer.
const char *const kRefusedLocations[] = {
    "http://{O}@127.0.0.1:{T}/next",  // a proxy takes {O} for user information
    "http://user:pw@127.0.0.1:{T}/next",
    "http://127.0.0.1:{T}x/next",  // read up to the first non-digit, the port was {T}
    "http://127.0.0.1:/next",
    "http://127.0.0.1:0/next",
    "http://127.0.0.1:65536/next",
    "//{O}@127.0.0.1:{T}/next",  // the same, as a network-path reference
    "//127.0.0.1:{T}x/next",
    "http:///next",
    "http://:{T}/next",
};

enum route { kDirect, kProxied };

class HostileServerApi : public HostContextTest<::testing::TestWithParam<route>> {
 protected:
  void SetUp() override {
    HostContextTest::SetUp();
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
  }
  bool proxied() const { return GetParam() == kProxied; }

  // The server the requests reach: the origin, or the proxy that stands in
  // for the origin "origin.test".
  std::string start_url(const scripted_server &first) const {
    return proxied() ? "http://origin.test/start" : first.url("/start");
  }
  std::string origin_of(const scripted_server &first) const {
    return proxied() ? "origin.test:80" : "127.0.0.1:" + std::to_string(first.port());
  }

  bexta_status exchange(const scripted_server &first, bool credentials) {
    if (proxied()) {
      std::string proxy = "127.0.0.1:" + std::to_string(first.port());
      EXPECT_EQ(bextasp_set_proxy(ctx, proxy.c_str()), 1);
    }
    bexta_request *req = bextacr_create_request(ctx, start_url(first).c_str());
    EXPECT_NE(req, nullptr);
    if (!req) return 0;
    if (credentials) {
      EXPECT_EQ(bextasai_set_auth_info(ctx, req, "user", "secret"), 1);
    }
    char *body = nullptr;
    int32_t length = 0;
    bexta_status code = bextamr_make_request(ctx, req, &body, &length, 0, 1);
    bextadr_destroy_request(ctx, req);
    return code;
  }
};

TEST_P(HostileServerApi, RefusedRedirectTargetsGetNothing) {
  for (const char *form : kRefusedLocations) {
    scripted_server other({answer(ok("leaked")), answer(ok("leaked"))});
    std::string location = fill_in(form, "{T}", std::to_string(other.port()));
    // Direct, {O} is the server's own address, written when it sends.
    location = fill_in(location, "{O}", proxied() ? "origin.test:80" : "127.0.0.1:{PORT}");
    SCOPED_TRACE(location);
    scripted_server first(
        {answer(redirect_to(location, "Set-Cookie: sid=1; path=/\r\n")), answer(ok("leaked"))});
    EXPECT_EQ(exchange(first, true), 0);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_REDIRECT_REFUSED);
    // One request, to the server that sent the redirect, and nothing after it.
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(other.connections(), 0);
  }
}

// "://host/path" names no scheme and no authority: it is a relative path,
// which stays with the origin (a browser reads it so too).
TEST_P(HostileServerApi, SchemeLessColonSlashesStayWithTheOrigin) {
  scripted_server other({answer(ok("leaked"))});
  std::string location = "://127.0.0.1:" + std::to_string(other.port()) + "/next";
  scripted_server first({answer(redirect_to(location)), answer(ok("arrived"))});
  EXPECT_EQ(exchange(first, true), BEXTA_COMPLETE);
  EXPECT_EQ(other.connections(), 0);
  std::vector<std::string> sent = first.received();
  ASSERT_EQ(sent.size(), 2u);
  std::string target = proxied() ? "http://origin.test/" + location : "/" + location;
  EXPECT_EQ(sent[1].compare(0, sent[1].find("\r\n"), "GET " + target + " HTTP/1.1"), 0) << sent[1];
}

// Each control byte but tab (and the zero byte, which ends any head) in a
// cookie's name or value: that cookie stays out of the jar, and the next
// request carries the other cookies of the response in a head of its own.
TEST_P(HostileServerApi, ControlBytesInCookiesNeverReachALaterRequest) {
  for (int c = 1; c < 0x80; ++c) {
    if ((c >= 0x20 && c < 0x7f) || c == '\t') continue;
    const std::string b(1, static_cast<char>(c));
    for (const std::string &bad :
         {"inj=a" + b + "X-Injected: 1", "in" + b + "j=1", "inj=" + b + b + "GET /smuggled"}) {
      SCOPED_TRACE(testing::Message() << "byte " << c << " in " << testing::PrintToString(bad));
      const std::string cookies = "Set-Cookie: before=1; path=/\r\nSet-Cookie: " + bad +
                                  "; path=/\r\n"
                                  "Set-Cookie: after=2; path=/\r\n";
      std::string next = proxied() ? "http://origin.test/next" : "http://127.0.0.1:{PORT}/next";
      scripted_server first({answer(redirect_to(next, cookies)), answer(ok("arrived"))});
      EXPECT_EQ(exchange(first, false), BEXTA_COMPLETE);
      std::vector<std::string> sent = first.received();
      ASSERT_EQ(sent.size(), 2u);
      std::string target = proxied() ? "http://origin.test/next" : "/next";
      EXPECT_EQ(sent[1], "GET " + target + " HTTP/1.1\r\nHost: " + origin_of(first) +
                             "\r\nCookie: before=1;after=2;\r\n\r\n");
    }
  }
}

// The ways servers delete a cookie (Go and Twisted send Max-Age=0 and no
// date): the cookie is not sent again, the others of the jar are.
TEST_P(HostileServerApi, CookiesDeletedByMaxAgeStayDeleted) {
  const char *const deletions[] = {
      "a=; Path=/; Max-Age=0",
      "a=deleted; Max-Age=0; Path=/",
      "a=x; path=/; max-age=-1",
      "a=; Path=/; Max-Age=0; Expires=Wed, 09-Jun-2100 10:18:14 GMT",
  };
  for (const char *deletion : deletions) {
    SCOPED_TRACE(deletion);
    const std::string set = "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/\r\n";
    std::string next = proxied() ? "http://origin.test/next" : "http://127.0.0.1:{PORT}/next";
    std::string again = proxied() ? "http://origin.test/again" : "http://127.0.0.1:{PORT}/again";
    scripted_server first(
        {answer(redirect_to(next, set)),
         answer(redirect_to(again, std::string("Set-Cookie: ") + deletion + "\r\n")),
         answer(ok("arrived"))});
    EXPECT_EQ(exchange(first, false), BEXTA_COMPLETE);
    std::vector<std::string> sent = first.received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[1].find("\r\nCookie: a=1;b=2;\r\n"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("\r\nCookie: b=2;\r\n"), std::string::npos) << sent[2];
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileServerApi, ::testing::Values(kDirect, kProxied),
                         [](const ::testing::TestParamInfo<route> &i) {
                           return std::string(i.param == kDirect ? "Direct" : "ThroughAProxy");
                         });

}  // namespace
