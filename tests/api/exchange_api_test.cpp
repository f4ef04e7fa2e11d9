// A host written in the plain C manner drives whole exchanges through the
// shipped library: a page, a form, a Digest-protected page, a chunked page
// and a redirect with cookies, straight to the server and through a proxy,
// and requests its own dispatch and fetch routines serve.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

// ---- the host ----

struct host_result {
  // The code of the last call made. After a failure between pieces, body still holds the pieces
  // that came before it.
  bexta_status code;
  std::string body;
  int calls;  // make_request and every fetch_more
};

// Performs the request and collects its body, piece by piece when asked.
host_result host_perform(bexta_ctx *ctx, bexta_request *req, int32_t piece_size) {
  host_result r = {0, "", 0};
  char *body = NULL;
  int32_t length = 0;
  r.code = bextamr_make_request(ctx, req, &body, &length, piece_size, 0);
  for (;;) {
    ++r.calls;
    if (body && length > 0) r.body.append(body, static_cast<size_t>(length));
    // Any code other than BEXTA_MORE_DATA ends the loop, failures included, after the bytes that
    // came with it were added.
    if (r.code != BEXTA_MORE_DATA) return r;
    r.code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece_size);
  }
}

// A missing header becomes the text "(null)", since a std::string must not be built from a null
// pointer and the tests can then compare absence like any value.
std::string header(bexta_ctx *ctx, bexta_request *req, const char *name) {
  const char *value = bextaghv_get_header_val(ctx, req, name);
  return value ? value : "(null)";
}

// One script serves one connection. It closes after the answer, so a test whose exchange takes two
// requests must give the server two scripts.
script answer(const std::string &bytes) { return script().recv().send(bytes).close(); }

std::string ok(const std::string &body, const std::string &headers = "") {
  return http_response("HTTP/1.1 200 OK", headers, body);
}

// ---- straight to the server, or through a proxy ----

enum route { kDirect, kProxied };

// Runs every test body once per route. On the proxied route the scripted server plays the proxy,
// so url_on and start_of change the URL and the expected bytes while the test stays the same. The
// fixture owns the requests made by request_to, and tests must not destroy them.
class ExchangeApi : public HostContextTest<::testing::TestWithParam<route>> {
 protected:
  void SetUp() override {
    // The base goes first because the calls below already use ctx.
    HostContextTest::SetUp();
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
    ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);  // no proxy until one is asked for
  }
  void TearDown() override {
    // Requests go before the base tears down, because destroying one still takes the context.
    for (bexta_request *r : requests) bextadr_destroy_request(ctx, r);
    HostContextTest::TearDown();
  }
  bool proxied() const { return GetParam() == kProxied; }

  // Through a proxy the URL names an origin the proxy stands in for.
  std::string url_on(const scripted_server &server, const std::string &path) {
    // The name origin.test need not resolve: the connection goes to the proxy on loopback.
    return proxied() ? "http://origin.test" + path : server.url(path);
  }
  // The request line and Host line the server should see.
  std::string start_of(const scripted_server &server, const char *method, const std::string &path) {
    std::string target = proxied() ? "http://origin.test" + path : path;
    std::string host = proxied() ? "origin.test:80" : "127.0.0.1:" + std::to_string(server.port());
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  }
  bexta_request *request_to(const scripted_server &server, const std::string &path) {
    if (proxied()) {
      std::string proxy = "http://127.0.0.1:" + std::to_string(server.port());
      // The proxy is set on the context, not on the request, so it also holds for later requests
      // of the same test.
      EXPECT_EQ(bextasp_set_proxy(ctx, proxy.c_str()), 1);
    }
    bexta_request *req = bextacr_create_request(ctx, url_on(server, path).c_str());
    EXPECT_NE(req, nullptr);
    // A null request is not kept, and the caller has to check for it before use.
    if (req) requests.push_back(req);
    return req;
  }

  std::vector<bexta_request *> requests;
};

TEST_P(ExchangeApi, FetchesAPage) {
  scripted_server server({answer(ok("<html>page</html>", "Content-Type: text/html\r\n"))});
  bexta_request *req = request_to(server, "/page?x=1");
  ASSERT_NE(req, nullptr);
  host_result r = host_perform(ctx, req, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "<html>page</html>");
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_STATUS), "200");
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_VERSION), "1.1");
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_REASON), "OK");
  EXPECT_EQ(header(ctx, req, "content-type"), "text/html");
  bexen_entryarr *parsed = NULL;
  ASSERT_EQ(bextagph_get_parsed_header(ctx, req, &parsed), 1);
  int entries = 0;
  bexen_cursor cursor;
  for (bexen_entry *e = bexenfr_first(parsed, &cursor); e; e = bexennx_next(parsed, &cursor))
    ++entries;
  EXPECT_EQ(entries, 2);
  ASSERT_EQ(server.received().size(), 1u);
  // The whole request is compared, so a plain GET must carry the Host line and no other header.
  EXPECT_EQ(server.received()[0], start_of(server, "GET", "/page?x=1") + "\r\n");
}

TEST_P(ExchangeApi, PostsAForm) {
  scripted_server server({answer(ok("thanks"))});
  bexta_request *req = request_to(server, "/form");
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
  ASSERT_EQ(bexenae_add_entry(form, "note", -1, "a&b c", -1, 0), 0);
  ASSERT_EQ(bextasp_set_postdata(ctx, req, form), 1);
  // The host's array is freed before the exchange, so the request has to send the form without it.
  bexenfe_free_entryarr(form);
  host_result r = host_perform(ctx, req, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "thanks");
  ASSERT_EQ(server.received().size(), 1u);
  // The ampersand becomes %26 and the blank a plus sign, which makes "note=a%26b+c" 12 bytes, the
  // length announced.
  EXPECT_EQ(server.received()[0], start_of(server, "POST", "/form") +
                                      "content-type: application/x-www-form-urlencoded\r\n"
                                      "content-length: 12\r\n\r\nnote=a%26b+c");
}

TEST_P(ExchangeApi, AnswersADigestChallenge) {
  // Both answers are used up by a single make_request: the library repeats the request itself
  // after the 401, and the host sees only the second body.
  scripted_server server(
      {answer(http_response("HTTP/1.1 401 Unauthorized",
                            "WWW-Authenticate: Digest realm=\"area\", nonce=\"abc\"\r\n", "no")),
       answer(ok("secret"))});
  bexta_request *req = request_to(server, "/secret");
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pass"), 1);
  host_result r = host_perform(ctx, req, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "secret");
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_REALM), "area");
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  // By default the credentials go out as Basic with the first request, before the server has asked
  // for them.
  EXPECT_EQ(sent[0],
            start_of(server, "GET", "/secret") + "Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  // The challenge names no qop, so the answer has no cnonce or nc field and the response follows
  // the nonce directly.
  std::string answer_start = start_of(server, "GET", "/secret") +
                             "Authorization: Digest username=\"user\", realm=\"area\", "
                             "nonce=\"abc\", response=\"";
  ASSERT_EQ(sent[1].compare(0, answer_start.size(), answer_start), 0) << sent[1];
  std::string rest = sent[1].substr(answer_start.size());
  // Guards the substr(32) below, which throws on a shorter string.
  ASSERT_GE(rest.size(), 32u);
  // The first character that is not a lowercase hex digit sits at index 32, so the response is
  // exactly 32 digits long, the size of an MD5 digest. Its value is not checked here.
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 32u);
  // The uri is the target of the request line: through the proxy, the URL.
  std::string uri = proxied() ? "http://origin.test/secret" : "/secret";
  EXPECT_EQ(rest.substr(32), "\", uri=\"" + uri + "\"\r\n\r\n");
}

TEST_P(ExchangeApi, ReadsAChunkedPageInPieces) {
  // The chunks hold 5 and 6 bytes. In pieces of 4 the host gets "hell", "o wo" and "rld", three
  // calls in all: pieces run across chunk borders, and the last one already brings BEXTA_COMPLETE.
  scripted_server server(
      {answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
              "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Checksum: 11\r\n\r\n")});
  bexta_request *req = request_to(server, "/chunked");
  ASSERT_NE(req, nullptr);
  host_result r = host_perform(ctx, req, 4);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.calls, 3);
  // The server sent no Content-Length. Once the body is complete the library reports the decoded
  // size under that name, lists the trailer among the headers and no longer shows
  // Transfer-Encoding.
  EXPECT_EQ(header(ctx, req, "Content-Length"), "11");
  EXPECT_EQ(header(ctx, req, "X-Checksum"), "11");
  EXPECT_EQ(header(ctx, req, "Transfer-Encoding"), "(null)");
}

TEST_P(ExchangeApi, FollowsARedirectWithItsCookies) {
  // Straight to the servers the redirect leads to a second one; through the
  // proxy both requests reach the proxy.
  scripted_server target({answer(ok("arrived"))});
  std::string next = proxied() ? "http://origin.test/next" : target.url("/next");
  std::vector<script> scripts = {answer(http_response(
      "HTTP/1.1 302 Found", "Set-Cookie: sid=42; Path=/\r\nLocation: " + next + "\r\n", "moved"))};
  // Each connection takes one script, so the proxy needs a second one for the redirected request.
  if (proxied()) scripts.push_back(answer(ok("arrived")));
  scripted_server server(scripts);
  bexta_request *req = request_to(server, "/start");
  ASSERT_NE(req, nullptr);
  host_result r = host_perform(ctx, req, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "arrived");
  const scripted_server &landed = proxied() ? server : target;
  std::string second = proxied() ? server.received().at(1) : target.received().at(0);
  // Cookies are bound to a host and not to a port, so on the direct route sid also goes to the
  // second server, which shares the address 127.0.0.1. Path=/ covers /next.
  EXPECT_EQ(second, start_of(landed, "GET", "/next") + "Cookie: sid=42;\r\n\r\n");
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_REDIRECTS), "1");
  // The peer is the other end of the last connection: the second server on the direct route, the
  // proxy itself on the other, never origin.test.
  EXPECT_EQ(request_info(ctx, req, BEXTA_INFO_PEER_ADDRESS),
            "127.0.0.1:" + std::to_string(landed.port()));
}

// The counterpart of the default seen in AnswersADigestChallenge: with the option on, the first
// request carries no Authorization line, and the Basic one appears only in the repeat after the
// 401.
TEST_P(ExchangeApi, OnChallengeCredentialsWaitForThe401) {
  scripted_server server({answer(http_response("HTTP/1.1 401 Unauthorized",
                                               "WWW-Authenticate: Basic realm=\"area\"\r\n", "no")),
                          answer(ok("secret"))});
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_AUTH_ON_CHALLENGE, 1), 1);
  bexta_request *req = request_to(server, "/secret");
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "user", "pass"), 1);
  host_result r = host_perform(ctx, req, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "secret");
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], start_of(server, "GET", "/secret") + "\r\n");
  EXPECT_EQ(sent[1],
            start_of(server, "GET", "/secret") + "Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Routes, ExchangeApi, ::testing::Values(kDirect, kProxied),
                         [](const ::testing::TestParamInfo<route> &i) {
                           // The names become part of the test names, where googletest takes no
                           // blanks or punctuation.
                           return std::string(i.param == kDirect ? "Direct" : "ThroughAProxy");
                         });

// ---- the host's own routines ----

const char kHostedBody[] = "served by the host itself";

// The two routines below get no pointer of the host's own, so what they share lives in this
// global. The test resets it before use.
struct host_state {
  bexta_request *own;  // the request the host serves itself
  int dispatched;
  // Counts every piece served, the first one included, since host_dispatch gets it through
  // host_fetch_more.
  int fetched;
  size_t offset;
} g_state;

// Hands out the next piece from offset on and moves offset past it. The 25 bytes of kHostedBody in
// pieces of 10 come as 10, 10 and 5; a piece size of 0 gives all that is left.
bexta_status BEXTA_CALL host_fetch_more(bexta_ctx *, bexta_request *, char **body_out,
                                        int32_t *length_out, int32_t piece_size) {
  // Static because the caller reads the piece after the return; the next call overwrites it. A
  // piece is never longer than the body, so a body over 64 bytes would need a larger buffer.
  static char piece[64];
  // Leaves out the terminating null of the array.
  size_t total = sizeof kHostedBody - 1;
  size_t n = total - g_state.offset;
  if (piece_size > 0 && n > static_cast<size_t>(piece_size)) n = static_cast<size_t>(piece_size);
  ++g_state.fetched;
  std::memcpy(piece, kHostedBody + g_state.offset, n);
  g_state.offset += n;
  *body_out = piece;
  *length_out = static_cast<int32_t>(n);
  // The piece that reaches the end reports BEXTA_COMPLETE along with its bytes, so no empty call
  // follows.
  return g_state.offset < total ? BEXTA_MORE_DATA : BEXTA_COMPLETE;
}

// Serves the requests it made for its own documents and declines the rest.
bexta_status BEXTA_CALL host_dispatch(bexta_ctx *ctx, bexta_request *req, char **body_out,
                                      int32_t *length_out, int32_t piece_size) {
  // Counted before the check, so declined requests show up as well.
  ++g_state.dispatched;
  if (req != g_state.own) return BEXTA_NOT_HANDLED;
  // Starts the document from the beginning each time the request is made.
  g_state.offset = 0;
  return host_fetch_more(ctx, req, body_out, length_out, piece_size);
}

TEST(ExchangeApiHost, DispatchAndFetchRoutines) {
  g_state = host_state{NULL, 0, 0, 0};
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
  ASSERT_EQ(bextasp_set_proxy(ctx, " "), 1);
  ctx->dispatch = host_dispatch;
  ctx->fetch_more = host_fetch_more;

  // The first request the host serves itself, in pieces of 10.
  bexta_request *hosted = bextacr_create_request(ctx, "http://hosted/doc");
  ASSERT_NE(hosted, nullptr);
  // Must be set before the request is performed, as host_dispatch recognises its own request by
  // this pointer alone.
  g_state.own = hosted;
  host_result r = host_perform(ctx, hosted, 10);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, kHostedBody);
  // Dispatch is asked once, for the first piece. The other two pieces go straight to fetch_more,
  // which brings fetched to 3.
  EXPECT_EQ(g_state.dispatched, 1);
  EXPECT_EQ(g_state.fetched, 3);

  // The second it declines: the library's engine fetches it, and keeps it.
  scripted_server server({answer(ok("from the network")), answer(ok("again"))});
  bexta_request *declined = bextacr_create_request(ctx, server.url("/net").c_str());
  ASSERT_NE(declined, nullptr);
  r = host_perform(ctx, declined, 0);
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.body, "from the network");
  // One call for the hosted request and one for this request, which the host declined.
  EXPECT_EQ(g_state.dispatched, 2);
  r = host_perform(ctx, declined, 0);
  EXPECT_EQ(r.body, "again");
  // Still 2: a request the engine has taken goes back to it when made again, without asking the
  // host's dispatch.
  EXPECT_EQ(g_state.dispatched, 2);

  // Both requests go before their context, which destroying them still needs.
  bextadr_destroy_request(ctx, hosted);
  bextadr_destroy_request(ctx, declined);
  release_context(ctx);
}

}  // namespace
