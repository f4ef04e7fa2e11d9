// Hostile input from the host through the shipped library: headers that would
// add a line, smuggle a request or frame the body a second way fail the
// exchange before a connection is made, over plain HTTP and TLS alike;
// credentials with control bytes are refused, and quoted strings of a Digest
// answer keep their quotation marks and backslashes inside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

script answer(const std::string &bytes) { return script().recv().send(bytes).close(); }

std::string ok(const std::string &body) { return http_response("HTTP/1.1 200 OK", "", body); }

// A context that reaches loopback servers directly.
template <typename Base = ::testing::Test>
class HostInputTest : public HostContextTest<Base> {
 protected:
  void SetUp() override {
    HostContextTest<Base>::SetUp();
    ASSERT_EQ(bextasnp_set_no_proxy(this->ctx, ""), 1);
    ASSERT_EQ(bextasp_set_proxy(this->ctx, " "), 1);
  }
  bexta_status exchange_with_headers(bexta_request *req, const entry_pairs &headers) {
    entryarr_ptr arr(entryarr_of(this->ctx->rtctx, headers));
    EXPECT_EQ(bextash_set_headers(this->ctx, req, arr.get()), 1);
    char *body = nullptr;
    int32_t length = 0;
    return bextamr_make_request(this->ctx, req, &body, &length, 0, 1);
  }
};

// The same checks over plain HTTP and TLS.
class HostileHostApi : public HostInputTest<::testing::TestWithParam<const char *>> {
 protected:
  std::string url_of(const scripted_server &server, const std::string &path) const {
    return std::string(GetParam()) + "://127.0.0.1:" + std::to_string(server.port()) + path;
  }
};

using HostInputApi = HostInputTest<>;

// Each header is refused on its own, beside an ordinary one.
TEST_P(HostileHostApi, HeadersThatBreakTheHeadAreRefusedBeforeAnythingIsSent) {
  const std::string nul("a\0b", 3);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"X-Trace", "a\r\nX-Injected: 1"},
      {"X-Trace", "a\nX-Injected: 1"},
      {"X-Trace", "a\rb"},
      {"X-Trace", "a\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"},
      {"X-Trace", "first\r\n second"},  // an obs-fold
      {"X-Trace", nul},
      {"X-Trace", "bell\x07"},
      {"X-Trace", "del\x7f"},
      {"X-Trace", "esc\x1b[0m"},
      {"X Trace", "1"},
      {"X-Trace:", "1"},
      {"", "1"},
      {"X-Trace\r\nX-Injected", "1"},
      {"X(Trace)", "1"},
      {"X-Tr\"ace", "1"},
      {std::string("X-Tr\0ace", 8), "1"},
      {"\xc3\xa9t\xc3\xa9", "1"},
      // The library frames every body it sends.
      {"Content-Length", "0"},
      {"content-length", "3"},
      {"Transfer-Encoding", "chunked"},
      {"TRANSFER-ENCODING", "identity"},
  };
  for (const auto &header : refused) {
    SCOPED_TRACE(testing::PrintToString(header));
    scripted_server server({answer(ok("leaked"))});
    bexta_request *req = bextacr_create_request(ctx, url_of(server, "/h").c_str());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(exchange_with_headers(req, {{"Accept", "*/*"}, header}), BEXTA_FAILED);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
    EXPECT_EQ(server.connections(), 0);
    bextadr_destroy_request(ctx, req);
  }
}

// What a well-formed header may hold goes out as it stands: a tab and bytes
// above 0x7F in a value, every token mark in a name, an empty value.
TEST_F(HostInputApi, HeadersWithinTheRulesGoOutUnchanged) {
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"X-Tab", "a\tb"},
      {"X-Latin", "caf\xc3\xa9"},
      {"!#$%&'*+-.^_`|~09azAZ", "marks"},
      {"X-Empty", ""},
  };
  for (const auto &header : sent) {
    SCOPED_TRACE(testing::PrintToString(header));
    scripted_server server({answer(ok("fine"))});
    bexta_request *req = bextacr_create_request(ctx, server.url("/h").c_str());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(exchange_with_headers(req, {header}), BEXTA_COMPLETE);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0],
              "GET /h HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                  header.first + ": " + header.second + "\r\n\r\n");
    bextadr_destroy_request(ctx, req);
  }
}

// The request line carries the URL as the request keeps it: no fragment, no
// blanks after it, spaces %-encoded; a control byte refuses the URL.
TEST_F(HostInputApi, UrlsReachTheRequestLineWhole) {
  struct url_case {
    const char *path;
    const char *line;  // null: refused at creation
  };
  const url_case cases[] = {
      {"/echo?h=1#frag", "GET /echo?h=1 HTTP/1.1\r\n"},
      {"/trail  \t", "GET /trail HTTP/1.1\r\n"},
      {"/a b?c d", "GET /a%20b?c%20d HTTP/1.1\r\n"},
      {"/a\r\nX-Injected: 1", nullptr},
      {"/a\tb", nullptr},
      {"/a\x7f", nullptr},
  };
  for (const url_case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.path)));
    scripted_server server({answer(ok("fine"))});
    bexta_request *req = bextacr_create_request(ctx, server.url(c.path).c_str());
    if (!c.line) {
      EXPECT_EQ(req, nullptr);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_URL);
      continue;
    }
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(exchange_with_headers(req, {}), BEXTA_COMPLETE);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].rfind(c.line, 0), 0u) << server.received()[0];
    bextadr_destroy_request(ctx, req);
  }
}

// The host's Authorization, Cookie, Proxy-Authorization and Host speak for
// it to the server it set them for: a redirect to another origin leaves them
// behind (the Host line then names the new target), one back to that origin
// takes them again, and the other headers go everywhere.
class OriginBoundHeaders : public HostInputTest<> {
 protected:
  const entry_pairs headers = {{"Authorization", "Bearer secret"},
                               {"Cookie", "sid=1"},
                               {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                               {"Host", "named.test"},
                               {"X-Keep", "1"}};
  const std::vector<std::string> bound = {
      "Authorization: Bearer secret", "Cookie: sid=1",
      "Proxy-Authorization: Basic cHJveHk6cHc=", "Host: named.test"};

  static bool holds_line(const std::string &request, const std::string &line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
  }
  // At the origin every header of the host's is sent; elsewhere none of the
  // bound ones, and the library's Host line names the target.
  void expect_at_origin(const std::string &request, bool at_origin, const std::string &host) {
    for (const std::string &line : bound)
      EXPECT_EQ(holds_line(request, line), at_origin) << line << " in " << request;
    EXPECT_TRUE(holds_line(request, "X-Keep: 1")) << request;
    if (!at_origin) {
      EXPECT_TRUE(holds_line(request, "Host: " + host)) << request;
    }
  }
  bexta_status run(const std::string &url) {
    bexta_request *req = bextacr_create_request(ctx, url.c_str());
    EXPECT_NE(req, nullptr);
    if (!req) return 0;
    bexta_status code = exchange_with_headers(req, headers);
    bextadr_destroy_request(ctx, req);
    return code;
  }
};

TEST_F(OriginBoundHeaders, StayBehindOnARedirectToAnotherPort) {
  scripted_server other({answer(ok("other"))});
  const std::string away = "http://127.0.0.1:" + std::to_string(other.port()) + "/away";
  scripted_server first(
      {answer(http_response("HTTP/1.1 301 Moved", "Location: /same\r\n", "")),
       answer(http_response("HTTP/1.1 302 Found", "Location: " + away + "\r\n", ""))});
  EXPECT_EQ(run(first.url("/start")), BEXTA_COMPLETE);
  std::vector<std::string> at_first = first.received();
  ASSERT_EQ(at_first.size(), 2u);
  expect_at_origin(at_first[0], true, "");
  expect_at_origin(at_first[1], true, "");  // the same origin
  ASSERT_EQ(other.received().size(), 1u);
  expect_at_origin(other.received()[0], false, "127.0.0.1:" + std::to_string(other.port()));
}

// Through a proxy origins are names: away to another host and back again.
TEST_F(OriginBoundHeaders, ComeBackWithTheirOrigin) {
  scripted_server proxy(
      {answer(http_response("HTTP/1.1 302 Found", "Location: http://b.test/away\r\n", "")),
       answer(http_response("HTTP/1.1 302 Found", "Location: http://A.test/back\r\n", "")),
       answer(ok("home"))});
  ASSERT_EQ(bextasp_set_proxy(ctx, ("127.0.0.1:" + std::to_string(proxy.port())).c_str()), 1);
  EXPECT_EQ(run("http://a.test/start"), BEXTA_COMPLETE);
  std::vector<std::string> sent = proxy.received();
  ASSERT_EQ(sent.size(), 3u);
  expect_at_origin(sent[0], true, "");
  expect_at_origin(sent[1], false, "b.test:80");
  expect_at_origin(sent[2], true, "");  // host names ignore letter case
}

// Every control byte, tab included, in the user name or the password is
// refused, and the credentials set before stay; the exchange then answers
// with those.
TEST_F(HostInputApi, CredentialsWithControlBytesAreRefused) {
  bexta_request *req = bextacr_create_request(ctx, "http://127.0.0.1:1/");
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "secret"), 1);
  for (int c = 1; c < 0x80; ++c) {
    if (c >= 0x20 && c < 0x7f) continue;
    const std::string b(1, static_cast<char>(c));
    for (const std::string &bad : {"alice" + b + "X-Injected: 1", b, "pw" + b}) {
      SCOPED_TRACE(testing::Message() << "byte " << c << " in " << testing::PrintToString(bad));
      EXPECT_EQ(bextasai_set_auth_info(ctx, req, bad.c_str(), "pw"), 0);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
      EXPECT_EQ(bextasai_set_auth_info(ctx, req, "alice", bad.c_str()), 0);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
    }
  }
  bextadr_destroy_request(ctx, req);
  // What stayed is "user:secret".
  scripted_server server({answer(ok("in"))});
  req = bextacr_create_request(ctx, server.url("/").c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "secret"), 1);
  EXPECT_EQ(bextasai_set_auth_info(ctx, req, "user\r\nX: 1", "x"), 0);
  EXPECT_EQ(exchange_with_headers(req, {}), BEXTA_COMPLETE);
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_NE(server.received()[0].find("\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"),
            std::string::npos)
      << server.received()[0];
  bextadr_destroy_request(ctx, req);
}

// A quotation mark or a backslash in the user name, or in a realm the server
// sent, stays inside its quoted string in the Digest answer.
TEST_F(HostInputApi, DigestAnswerEscapesQuotesAndBackslashes) {
  scripted_server server(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 401 Unauthorized",
                               "WWW-Authenticate: Digest realm=x\"y, nonce=\"n1\"\r\n", ""))
           .close(),
       answer(ok("in"))});
  bexta_request *req = bextacr_create_request(ctx, server.url("/d").c_str());
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "a\"b\\c", "pw"), 1);
  EXPECT_EQ(exchange_with_headers(req, {}), BEXTA_COMPLETE);
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("\r\nAuthorization: Digest username=\"a\\\"b\\\\c\", realm=\"x\\\"y\", "
                         "nonce=\"n1\", response=\"6ce10a06bbc7a788aa2d2155160fb61c\", "
                         "uri=\"/d\"\r\n"),
            std::string::npos)
      << sent[1];
  bextadr_destroy_request(ctx, req);
}

// A form whose pairs grow past what an entry holds once encoded goes out
// whole, as the body of a POST and as the query of a GET.
TEST_F(HostInputApi, FormsLongerThanAnEntryGoOutWhole) {
  const std::string value(30000, '&');
  std::string encoded;
  for (size_t i = 0; i < value.size(); ++i) encoded += "%26";
  struct form_case {
    int32_t method;
    std::string expected;  // the start of the request
  };
  const form_case cases[] = {
      {BEXTA_METHOD_POST, "POST /f HTTP/1.1\r\n"},
      {BEXTA_METHOD_GET, "GET /f?"},
  };
  for (const form_case &c : cases) {
    SCOPED_TRACE(c.expected);
    scripted_server server({answer(ok("got it"))});
    bexta_request *req = bextacr_create_request(ctx, server.url("/f").c_str());
    ASSERT_NE(req, nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    entryarr_ptr form(entryarr_of(ctx->rtctx, {{"big", value}}));
    ASSERT_EQ(bextasp_set_postdata(ctx, req, form.get()), 1);
    EXPECT_EQ(exchange_with_headers(req, {}), BEXTA_COMPLETE);
    ASSERT_EQ(server.received().size(), 1u);
    const std::string sent = server.received()[0];
    EXPECT_EQ(sent.compare(0, c.expected.size(), c.expected), 0);
    EXPECT_NE(sent.find("big=" + encoded), std::string::npos);
    bextadr_destroy_request(ctx, req);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, HostileHostApi, ::testing::Values("http", "https"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param);
                         });

}  // namespace
