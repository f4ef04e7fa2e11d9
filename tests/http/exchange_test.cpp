// The exchange driver end to end against scripted loopback servers: body
// reads whole and in pieces, redirects, challenges, interim and chunked
// responses, and the host's own routines.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "http/exchange_fixture.h"
#include "support/test_socket.h"

namespace {

// Drives the request calls against loopback servers that play fixed scripts, and compares the
// codes, the body bytes, the handle's fields and often the whole request text that arrived. A test
// builds its servers, opens a handle on a URL, sets the method or credentials, makes the calls and
// then asks the servers what they saw. The calls share the fixture's body and length, which make
// and fetch overwrite each time. The Digest helpers build both the challenge to send and the
// answer to expect. The last group installs host routines on the context, which record their calls
// in one global that SetUp resets.
std::string digest_challenge(const std::string &params) {
  return http_response("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Digest " + params + "\r\n",
                       "denied");
}

// md5_hex fills the buffer with a terminated hex string, which the return turns into a
// std::string. The text is passed as a C string, so it must hold no null byte.
std::string md5_of(const std::string &text) {
  char out[kMd5HexSize];
  md5_hex(text.c_str(), out);
  return out;
}

// The Authorization line of a Digest answer, worked out independently.
std::string digest_line(const std::string &user, const std::string &password,
                        const std::string &realm, const std::string &nonce, const std::string &path,
                        const std::string &opaque = "") {
  // The digest form without qop, so there is no client nonce or counter. For u, p, r, n1 and /p it
  // is MD5(MD5("u:r:p") + ":n1:" + MD5("GET:/p")). GET is fixed here, so the helper only suits GET
  // requests.
  std::string response = md5_of(md5_of(user + ":" + realm + ":" + password) + ":" + nonce + ":" +
                                md5_of("GET:" + path));
  // The order and spacing of the parameters matter, because the tests compare the complete request
  // text and not the parsed values.
  std::string line = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm +
                     "\", nonce=\"" + nonce + "\", response=\"" + response + "\", uri=\"" + path +
                     "\"";
  // opaque is echoed only when the challenge had one; an empty argument leaves the parameter out
  // altogether.
  if (!opaque.empty()) line += ", opaque=\"" + opaque + "\"";
  return line + "\r\n";
}

// With credentials set, a handle's first request carries this line before any challenge has come,
// so it heads the expected lists below.
const std::string kBasicUP = "Authorization: Basic dTpw\r\n";  // u:p

class ExchangeDriverTest : public ExchangeTest {};

// ---- the body ----

TEST_F(ExchangeDriverTest, BodyInPiecesEndsWithAShortOrEmptyPiece) {
  struct piece_case {
    size_t body;
    int32_t piece_size;
    std::vector<piece> expected;
  };
  // A body ends with the first piece that falls short of the size asked for. 2500 bytes give 1000,
  // 1000 and 500; 2000 fill two pieces exactly and need a third, empty one; 999 end in the first
  // call.
  const std::vector<piece_case> cases = {
      {2500, 1000, {{2, 1000}, {2, 1000}, {1, 500}}},
      {2000, 1000, {{2, 1000}, {2, 1000}, {1, 0}}},
      {999, 1000, {{1, 999}}},
  };
  for (const piece_case &c : cases) {
    SCOPED_TRACE(c.body);
    std::string content = pattern(c.body);
    scripted_server server({script().recv().send(ok_response(content)).close()});
    ASSERT_NE(open(server.url("/pieces")), nullptr);
    std::string all;
    EXPECT_EQ(drain(c.piece_size, &all), c.expected);
    EXPECT_EQ(all, content);
    // Code 1 means the handle is finished with the connection: no socket is held and no further
    // data is announced.
    EXPECT_EQ(req->conn.sock, 0u);
    EXPECT_EQ(req->resp.more_data, 0);
  }
}

TEST_F(ExchangeDriverTest, ANegativePieceSizeIsRefused) {
  std::string content = pattern(2500);
  scripted_server server({script().recv().send(ok_response(content)).close()});
  ASSERT_NE(open(server.url("/negative")), nullptr);
  EXPECT_EQ(make(-1), 0);
  // make preset body to a non-null pointer and length to -1, so null and 0 show that the refused
  // call wrote both out-values.
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(server.connections(), 0);  // refused before anything was sent
  // whole_body makes the piece size 0, so the same call then goes through.
  EXPECT_EQ(make(-1, 1), 1);
  EXPECT_EQ(got(), content);
}

// The same refusal on the fetch path. Code 2 from the first call shows that data is waiting, so
// the 0 is due to the size -5; a fetch with nothing left would give 1.
TEST_F(ExchangeDriverTest, ANegativePieceSizeIsRefusedWhileMoreDataWaits) {
  std::string content = pattern(2500);
  scripted_server server({script().recv().send(ok_response(content)).close()});
  ASSERT_NE(open(server.url("/negative")), nullptr);
  EXPECT_EQ(make(1000), 2);
  EXPECT_EQ(fetch(-5), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(ExchangeDriverTest, WholeBodyOverridesThePieceSize) {
  std::string content = pattern(2500);
  scripted_server server({script().recv().send(ok_response(content)).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  // With whole_body set the 1000 is ignored: all 2500 bytes come at once with code 1, not a first
  // piece with code 2.
  EXPECT_EQ(make(1000, 1), 1);
  EXPECT_EQ(got(), content);
}

TEST_F(ExchangeDriverTest, ContentLengthSizesTheBuffer) {
  std::string content = pattern(5000);
  // Two scripts because the test makes two exchanges, and each takes a connection of its own.
  scripted_server server({script().recv().send(ok_response(content)).close(),
                          script().recv().send(ok_response(content)).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), content);
  EXPECT_EQ(req->resp.content_length, 5000);
  // After a first piece, a piece size of 0 asks for the Content-Length again
  // and gets what is left of the body.
  EXPECT_EQ(make(1000), 2);
  EXPECT_EQ(fetch(0), 1);
  // 5000 bytes less the first piece of 1000 leave 4000. Waiting for a full Content-Length more
  // would ask for bytes the server does not send.
  EXPECT_EQ(got(), content.substr(1000));
}

TEST_F(ExchangeDriverTest, WithoutALengthTheBodyEndsWhenTheServerCloses) {
  std::string content = pattern(20000);
  // The body comes as 7000 bytes, a 50 ms gap and 13000 more, so neither a short read nor a quiet
  // moment may be taken for its end.
  scripted_server server(
      {script()
           .recv()
           .send("HTTP/1.0 200 OK\r\nX-Note: none\r\n\r\n" + content.substr(0, 7000))
           .pause(50)
           .send(content.substr(7000))
           .close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), content);
  // The field keeps the announced length, not the size read, so it stays 0 after 20000 bytes.
  EXPECT_EQ(req->resp.content_length, 0);
}

// A value such as "none" counts as no header at all, so the body runs to the close. Reading it as
// the number 0 would give an empty body instead of 100 bytes.
TEST_F(ExchangeDriverTest, AValueWithoutDigitsIsNoLength) {
  std::string content = pattern(100);
  scripted_server server(
      {script().recv().send("HTTP/1.1 200 OK\r\nContent-Length: none\r\n\r\n" + content).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), content);
}

TEST_F(ExchangeDriverTest, FetchAfterTheLastPieceGivesNothing) {
  scripted_server server({script().recv().send(ok_response("done")).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  ASSERT_EQ(make(), 1);
  // fetch overwrites body, so the pointer is kept aside to check that the buffer outlives the
  // call.
  char *held = body;
  EXPECT_EQ(fetch(100), 1);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0);
  // The caller's earlier buffer is still the request's, and still intact.
  EXPECT_EQ(req->resp.body_buf, held);
  EXPECT_EQ(std::string(held, 4), "done");
}

TEST_F(ExchangeDriverTest, ANewExchangeDiscardsTheOldOne) {
  std::string content = pattern(3000);
  scripted_server server({script().recv().send(ok_response(content)).hold(5000),
                          script().recv().send(ok_response("second")).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  // Stops after 1000 of 3000 bytes, leaving a live connection that the next make has to drop.
  ASSERT_EQ(make(1000), 2);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "second");
  // The first server would hold its connection for 5000 ms. That it finishes early shows that the
  // new exchange closed the old socket.
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

// ---- redirects ----

TEST_F(ExchangeDriverTest, RedirectsByMethodAndStatus) {
  struct redirect_case {
    const char *status;
    uint8_t method;
    bool followed;
  };
  // In these rows 300, 301 and 302 are followed for GET and HEAD, while the same kind of status
  // for POST or PUT is delivered to the caller. 303, 307 and 308 are delivered even for GET or
  // HEAD.
  const std::vector<redirect_case> cases = {
      {"302 Found", 1, true},      {"301 Moved", 2, true},      {"300 Choices", 1, true},
      {"302 Found", 3, false},     {"301 Moved", 4, false},     {"303 See Other", 1, false},
      {"307 Temporary", 1, false}, {"308 Permanent", 2, false},
  };
  // Indexed by method code, so the order must match the numbers in the table: 1 is GET, 2 HEAD, 3
  // POST and 4 PUT.
  const char *const names[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT"};
  for (const redirect_case &c : cases) {
    SCOPED_TRACE(std::string(c.status) + " for " + names[c.method]);
    scripted_server target({script().recv().send(ok_response("arrived")).close()});
    // The blank and tab before the URL have to be stripped; the checks below expect settings.url
    // without them.
    scripted_server origin(
        {script().recv().send(redirect_to(" \t" + target.url("/new?q=1"), "", c.status)).close()});
    ASSERT_NE(open(origin.url("/old")), nullptr);
    ASSERT_EQ(bextasm_set_method(ctx, req, c.method), 1);
    EXPECT_EQ(make(), 1);
    if (c.followed) {
      EXPECT_EQ(std::string(req->resp.status), "200");
      EXPECT_STREQ(req->settings.url, target.url("/new?q=1").c_str());
      EXPECT_STREQ(req->settings.path, "/new?q=1");
      EXPECT_EQ(req->settings.port, target.port());
      // Following a redirect moves the state to kAuthNoDigestDue even without credentials; a
      // delivered one leaves kAuthNone.
      EXPECT_EQ(req->auth.state, kAuthNoDigestDue);
      ASSERT_EQ(target.received().size(), 1u);
      // The method survives the redirect: a HEAD arrives at the target as HEAD, and the query
      // string goes along with the path.
      EXPECT_EQ(target.received()[0], request_text(target, "/new?q=1", "", names[c.method]));
      EXPECT_EQ(got(), c.method == 2 ? "" : "arrived");
    } else {
      EXPECT_EQ(std::string(req->resp.status), std::string(c.status, 3));
      EXPECT_EQ(target.connections(), 0);
      // A redirect that is not followed is an ordinary response, so the caller gets its own body,
      // except for HEAD.
      EXPECT_EQ(got(), c.method == 2 ? "" : "moved");
      EXPECT_EQ(req->auth.state, kAuthNone);
    }
  }
}

// A missing Location and one of nothing but blanks are treated alike: there is nowhere to go, so
// the 302 is the final response with code 1, not a failure.
TEST_F(ExchangeDriverTest, ARedirectWithoutATargetIsDelivered) {
  for (const std::string &headers : {std::string(), std::string("Location: \t \r\n")}) {
    scripted_server server(
        {script().recv().send(http_response("HTTP/1.1 302 Found", headers, "here")).close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), "here");
    EXPECT_EQ(std::string(req->resp.status), "302");
  }
}

TEST_F(ExchangeDriverTest, RefusedRedirectTargetsFailWithoutSending) {
  struct refused_case {
    const char *what;
    std::string location;
    bool url_taken;  // the request holds the refused URL afterwards
  };
  // The first two targets are refused only after settings.url has been replaced, which leaves the
  // new URL with no host or path. The three with a control byte are refused earlier, so the old
  // URL stays.
  const std::vector<refused_case> cases = {
      {"a mail address", "mailto:someone@127.0.0.1", true},
      {"another scheme", "ftp://127.0.0.1/", true},
      {"a tab inside", "http://127.0.0.1:1/a\tb", false},
      {"a DEL inside", "http://127.0.0.1:1/a\x7f", false},
      {"an escape inside", "http://127.0.0.1:1/\x1b[0m", false},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.what);
    // The second script is there to catch a request that should not be sent; the count of one
    // connection below shows it went unused.
    scripted_server server({script().recv().send(redirect_to(c.location)).close(),
                            script().recv().send(ok_response("never")).close()});
    std::string start = server.url("/start");
    ASSERT_NE(open(start), nullptr);
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(req->conn.sock, 0u);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_REDIRECT_REFUSED);
    if (c.url_taken) {
      EXPECT_EQ(std::string(req->settings.url), c.location);
      // The old host and path are gone too, so the handle does not pair the refused URL with the
      // previous server.
      EXPECT_EQ(req->settings.host, nullptr);
      EXPECT_EQ(req->settings.path, nullptr);
    } else {
      EXPECT_EQ(std::string(req->settings.url), start);
    }
  }
}

TEST_F(ExchangeDriverTest, RedirectCookiesBelongToTheSender) {
  scripted_server target({script().recv().send(ok_response("landed")).close(),
                          script().recv().send(ok_response("again")).close()});
  scripted_server origin(
      {script().recv().send(redirect_to(target.url("/b/next"), "Set-Cookie: sent=1\r\n")).close(),
       script().recv().send(ok_response("back")).close()});
  ASSERT_NE(open(origin.url("/a/start")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "landed");
  // Stored for the sender's path: the request to the new URL carries none.
  EXPECT_EQ(target.received()[0], request_text(target, "/b/next"));
  bexta_cookie_domain *domain = find_cookie_domain(ctx, "127.0.0.1", kDomainExact, nullptr);
  ASSERT_NE(domain, nullptr);
  ASSERT_NE(domain->paths, nullptr);
  // The cookie is filed under the path of the request that was redirected, and in full: /a/start,
  // not /a.
  EXPECT_STREQ(domain->paths->path, "/a/start");
  // Back at the sender's path it is sent.
  ASSERT_NE(open(origin.url("/a/start")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(origin.received()[1], request_text(origin, "/a/start", "Cookie: sent=1;\r\n"));
}

// ---- authentication ----

TEST_F(ExchangeDriverTest, BasicChallengeGivesTheRealmWithoutTheBody) {
  // The header tests the reader's tolerance: extra blanks, a lower-case scheme, an upper-case
  // parameter name, blanks around the equals sign and a comma inside the quotes, which must not
  // end the value.
  scripted_server server(
      {script()
           .recv()
           .send(http_response("HTTP/1.1 401 Unauthorized",
                               "WWW-Authenticate:   basic   REALM = \"Our, Realm\"\r\n",
                               pattern(100)))
           .hold(5000)});
  ASSERT_NE(open(server.url("/private")), nullptr);
  // Code 4 asks the caller for credentials. The 100 body bytes are not handed out, and the held
  // connection is closed without waiting for the server.
  EXPECT_EQ(make(), 4);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(req->auth.realm, "Our, Realm");
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_REALM), "Our, Realm");
  EXPECT_EQ(req->auth.state, kAuthNoDigestDue);
  EXPECT_EQ(req->conn.sock, 0u);
  EXPECT_TRUE(server.wait_done());
  EXPECT_FALSE(server.hold_timed_out());
}

TEST_F(ExchangeDriverTest, ChallengesThatCannotBeReadFail) {
  // In turn: no challenge, no parameters, a parameter other than realm, a realm without quotes,
  // one whose quote is not closed, and a scheme that is not supported. Each gives 0 and not 4,
  // since there is no realm to show the caller.
  for (const std::string &headers :
       {std::string(), std::string("WWW-Authenticate: Basic\r\n"),
        std::string("WWW-Authenticate: Basic foo=\"bar\"\r\n"),
        std::string("WWW-Authenticate: Basic realm=unquoted\r\n"),
        std::string("WWW-Authenticate: Basic realm=\"unterminated\r\n"),
        std::string("WWW-Authenticate: Negotiate abc\r\n")}) {
    SCOPED_TRACE(headers);
    scripted_server server(
        {script().recv().send(http_response("HTTP/1.1 401 No", headers, "x")).close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    EXPECT_EQ(make(), 0);
    EXPECT_EQ(req->auth.realm, nullptr);
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_AUTH_UNSUPPORTED);
  }
}

// Digest scenarios on one server: what it answers on each connection, the
// codes of the calls made in turn, and the Authorization line of each request
// ("" for none). Credentials, when given, are "u" and "p".
struct digest_scenario {
  const char *what;
  // One response per connection, in this order; the server closes after each.
  std::vector<std::string> answers;
  bool credentials;
  // One entry per call of make on the same handle, so its size is also the number of calls.
  std::vector<bexta_status> codes;
  // One entry per request over all the calls. Its size is also the expected number of connections,
  // so an answer beyond it must stay unused.
  std::vector<std::string> authorizations;
  // Checks of the handle after the first call, when given.
  std::function<void(const bexta_request *)> after_first;
};

std::vector<digest_scenario> digest_scenarios() {
  const std::string never = ok_response("never");
  const std::string in = ok_response("in");
  // The stale row in numbers: the first call sends Basic, then answers n1 and n2, and returns 4 on
  // receiving n3. The second call starts by answering n3, spends its own renewal on n4 and gets
  // the body, which makes five requests for two calls.
  std::vector<digest_scenario> scenarios = {
      {"answered once, then reported",
       {digest_challenge("realm=\"r\", nonce=\"n1\", opaque=\"o\""),
        digest_challenge("realm=\"r\", nonce=\"n1\", opaque=\"o\"")},
       true,
       {4},
       {kBasicUP, digest_line("u", "p", "r", "n1", "/p", "o")},
       [](const bexta_request *req) {
         // Code 4 leaves the Digest answer due, so a further call on this handle would open with
         // one and not with Basic.
         EXPECT_EQ(req->auth.state, kAuthDigestDue);
         EXPECT_STREQ(req->auth.realm, "r");
       }},
      {"without a user, reported at once",
       {digest_challenge("realm=\"r\", nonce=\"n\""), never},
       false,
       {4},
       {""},
       [](const bexta_request *req) { EXPECT_STREQ(req->auth.nonce, "n"); }},
      // A nonce the server renews as stale is answered once more within the
      // call; a second stale renewal in the same call is the caller's to see,
      // and the next call answers it (with a renewal of its own to spend).
      {"a stale nonce is renewed once per call",
       {digest_challenge("realm=\"r\", nonce=\"n1\""),
        digest_challenge("realm=\"r\", nonce=\"n2\", stale=TRUE"),
        digest_challenge("realm=\"r\", nonce=\"n3\", stale=true"),
        digest_challenge("realm=\"r\", nonce=\"n4\", stale=true"), in},
       true,
       {4, 1},
       {kBasicUP, digest_line("u", "p", "r", "n1", "/p"), digest_line("u", "p", "r", "n2", "/p"),
        digest_line("u", "p", "r", "n3", "/p"), digest_line("u", "p", "r", "n4", "/p")},
       [](const bexta_request *req) { EXPECT_STREQ(req->auth.nonce, "n3"); }},
      // A tab is no control byte here.
      {"a tab in the realm",
       {digest_challenge("realm=\"a\tb\", nonce=\"n\""), in},
       true,
       {1},
       {kBasicUP, digest_line("u", "p", "a\tb", "n", "/p")},
       nullptr},
  };
  // Without stale=true a second challenge is refused credentials: 4, as before.
  for (const char *stale : {"", ", stale=false", ", stale=\"no\""})
    scenarios.push_back(
        {stale,
         {digest_challenge("realm=\"r\", nonce=\"n1\""),
          digest_challenge("realm=\"r\", nonce=\"n2\"" + std::string(stale)), never},
         true,
         {4},
         {kBasicUP, digest_line("u", "p", "r", "n1", "/p")},
         nullptr});
  // A challenge whose echoed parameters hold a control byte is reported, not
  // answered: the answer would carry the byte into the next request's head.
  for (const char *params :
       {"realm=\"r\rX-Injected: 1\", nonce=\"n\"", "realm=\"r\", nonce=\"n\nX-Injected: 1\"",
        "realm=\"r\", nonce=\"n\", opaque=\"\x01\"", "realm=\"r\", nonce=\"n\x7f\""})
    scenarios.push_back(
        {params, {digest_challenge(params), never}, true, {4}, {kBasicUP}, nullptr});
  return scenarios;
}

TEST_F(ExchangeDriverTest, DigestScenarios) {
  for (const digest_scenario &c : digest_scenarios()) {
    // Some names are empty or hold control bytes; PrintToString quotes and escapes them so that
    // the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.what)));
    std::vector<script> scripts;
    for (const std::string &answer : c.answers)
      scripts.push_back(script().recv().send(answer).close());
    scripted_server server(scripts);
    ASSERT_NE(open(server.url("/p")), nullptr);
    if (c.credentials) {
      ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
    }
    // The handle is not reopened between calls, because the nonce of one call's last challenge has
    // to carry over into the next.
    for (size_t call = 0; call < c.codes.size(); ++call) {
      EXPECT_EQ(make(), c.codes[call]) << "call " << call;
      if (c.codes[call] == 4) {
        EXPECT_EQ(body, nullptr);
      } else {
        EXPECT_EQ(got(), "in");
      }
      // Checked before the second call, which would replace the nonce: n3 becomes n4 in the stale
      // row.
      if (call == 0 && c.after_first) c.after_first(req);
    }
    std::vector<std::string> sent = server.received();
    // This has to stop the test on a mismatch, as the loop below uses the same index for both
    // lists.
    ASSERT_EQ(sent.size(), c.authorizations.size());
    EXPECT_EQ(server.connections(), static_cast<int>(c.authorizations.size()));
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(sent[i], request_text(server, "/p", c.authorizations[i])) << "request " << i;
  }
}

TEST_F(ExchangeDriverTest, DigestFromAnotherOriginIsNotAnswered) {
  scripted_server other({script().recv().send(digest_challenge("realm=\"x\", nonce=\"n\"")).close(),
                         script().recv().send(ok_response("never")).close()});
  // The two servers differ only by port, which is enough to make them different origins.
  scripted_server origin({script().recv().send(redirect_to(other.url("/x"))).close()});
  ASSERT_NE(open(origin.url("/p")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  EXPECT_EQ(make(), 4);
  ASSERT_EQ(other.received().size(), 1u);
  // The redirected request carries no Authorization line at all: the Basic credentials set for the
  // first origin stay behind as well.
  EXPECT_EQ(other.received()[0], request_text(other, "/x"));
  EXPECT_NE(req->auth.state, kAuthDigestDue);
}

// The origin test of a Digest challenge on its own: host letter case does
// not matter, the port does.
TEST_F(ExchangeDriverTest, DigestOriginComparesHostIgnoringCase) {
  struct origin_case {
    const char *now;
    bool answered;
  };
  const std::vector<origin_case> cases = {{"http://origin.test:8080/x", true},
                                          {"http://ORIGIN.Test:8080/y", true},
                                          {"http://origin.test:8081/x", false},
                                          {"http://origin.test.evil:8080/x", false}};
  for (const origin_case &c : cases) {
    SCOPED_TRACE(c.now);
    // No server is involved. The handle is put by hand into the state after a redirect and a 401,
    // and apply_status is called directly.
    ASSERT_NE(open("http://Origin.TEST:8080/start"), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
    // Only the request's URL changes. The credentials stay bound to Origin.TEST:8080, where they
    // were set, which is the difference the decision depends on.
    release_owned(rt, &req->settings.url);
    copy_text(rt, &req->settings.url, c.now);
    // Refreshes the host and port from the new URL; without it the old ones would still be
    // compared.
    ASSERT_EQ(parse_url(ctx, req), 1);
    // Four bytes, so that the terminating null is copied with the three digits.
    std::memcpy(req->resp.status, "401", 4);
    req->resp.headers = bexence_create_entryarr(rt);
    ASSERT_EQ(bexenae_add_entry(req->resp.headers, "WWW-Authenticate", -1,
                                "Digest realm=\"r\", nonce=\"n\"", -1, 0),
              0);
    head_decision decision =
        run_in_frame(rt, head_decision::kFail, [&] { return apply_status(ctx, req); });
    // The last row begins with the right host name and goes on, so comparing only a prefix would
    // wrongly answer it.
    EXPECT_EQ(decision,
              c.answered ? head_decision::kAnswerChallenge : head_decision::kAuthRequired);
  }
}

// ---- interim and chunked responses ----

TEST_F(ExchangeDriverTest, InterimResponsesAreSkipped) {
  // Both interim heads and the final response leave in one send, so the bytes after each head must
  // be kept for the next one and not dropped or taken for a body.
  scripted_server server({script()
                              .recv()
                              .send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n"
                                    "Set-Cookie: early=1; Path=/\r\n\r\n" +
                                    ok_response("final"))
                              .close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "final");
  EXPECT_EQ(std::string(req->resp.status), "200");
  // The cookie came with the 102: an interim head is skipped as a response, but its cookies are
  // stored.
  EXPECT_NE(find_cookie_domain(ctx, "127.0.0.1", kDomainExact, nullptr), nullptr);
}

TEST_F(ExchangeDriverTest, ChunkedBodyIsDecodedFromBytesThatCameWithTheHead) {
  // The first send stops inside a chunk: 3 of its 5 bytes come with the head and the other 2 after
  // the pause. The second chunk has an extension after its size, which must be ignored.
  scripted_server server({script()
                              .recv()
                              .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
                              .pause(50)
                              .send("lo\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n")
                              .close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "hello world");
  // The decoder adds the decoded size as a header, 5 + 6 = 11, and puts the trailer line among the
  // headers. The content_length field below still stays 0.
  EXPECT_EQ(header("Content-Length"), "11");
  EXPECT_EQ(header("X-Trailer"), "t");
  EXPECT_STREQ(req->resp.transfer_encoding, "chunked");
  EXPECT_EQ(req->resp.content_length, 0);
}

TEST_F(ExchangeDriverTest, DecodedBodyComesInPieces) {
  std::string content = pattern(2500);
  // Chunks of 700, 700, 700 and 400 bytes, so pieces of 1000 cut across the chunk borders.
  const std::string stream = chunked_stream(content, 700);
  for (int32_t size : {6, 1000}) {
    SCOPED_TRACE(size);
    // The conditional yields a temporary string in both cases, and binding it to the const
    // reference keeps it alive for the whole pass.
    const std::string &expected = size == 6 ? std::string("hello world") : content;
    const std::string wire =
        size == 6 ? std::string("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n") : stream;
    scripted_server server(
        {script()
             .recv()
             .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + wire)
             .close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    std::string all;
    std::vector<piece> pieces = drain(size, &all);
    if (size == 6) {
      // The first piece joins "hello" with the blank of the next chunk, and "world" is left as a
      // short piece of 5.
      EXPECT_EQ(pieces, (std::vector<piece>{{2, 6}, {1, 5}}));
    } else {
      EXPECT_EQ(pieces, (std::vector<piece>{{2, 1000}, {2, 1000}, {1, 500}}));
    }
    EXPECT_EQ(all, expected);
  }
}

TEST_F(ExchangeDriverTest, TransferCodingsOtherThanChunked) {
  struct coding_case {
    const char *status;
    const char *coding;
    bexta_status code;
  };
  // Decoding needs chunked as the only coding. For a 200, gzip alone or compress before chunked
  // fails the call, so the caller does not get bytes that are still encoded.
  const std::vector<coding_case> cases = {
      {"200 OK", "gzip", 0},
      {"200 OK", "Chunked", 1},  // coding names ignore letter case
      {"200 OK", "CHUNKED", 1},
      {"200 OK", "compress, chunked", 0},
      {"200 OK", "chunked", 1},
      {"302 Found", "chunked", 1},         // delivered as it came
      {"304 Not Modified", "chunked", 1},  // no body at all
  };
  // Sent after every head, even the 304, whose reader has to ignore it.
  const std::string wire = "5\r\nhello\r\n0\r\n\r\n";
  for (const coding_case &c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.coding);
    scripted_server server({script()
                                .recv()
                                .send(std::string("HTTP/1.1 ") + c.status +
                                      "\r\nTransfer-Encoding: " + c.coding + "\r\n\r\n" + wire)
                                .close()});
    ASSERT_NE(open(server.url("/")), nullptr);
    EXPECT_EQ(make(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(body, nullptr);
    } else if (c.status[0] == '3') {
      // The third digit tells 304 from 302. The 304 has no body, while the 302, which has no
      // Location, hands over the raw chunk framing.
      EXPECT_EQ(got(), c.status[2] == '4' ? "" : wire);
      // Nothing was decoded, so no Content-Length was added.
      EXPECT_EQ(header("Content-Length"), "(none)");
    } else {
      EXPECT_EQ(got(), "hello");
    }
  }
}

// ---- the host's routines ----

struct host_calls {
  int dispatch = 0;
  int fetch_more = 0;
  // What host_dispatch returns; each test sets it before its call.
  bexta_status answer = 0;
  char buffer[8] = "hosted";
};
// A global, because the routines are plain functions and the test object is not passed to them.
host_calls g_host;

bexta_status BEXTA_CALL host_dispatch(bexta_ctx *, bexta_request *, char **body_out,
                                      int32_t *length_out, int32_t) {
  ++g_host.dispatch;
  // Left in place on purpose: the engine must not hand these back.
  *body_out = g_host.buffer;
  *length_out = 77;
  return g_host.answer;
}

// Returns the piece size as the length and a fixed 7 as the code, so a test can see that both pass
// through unchanged.
bexta_status BEXTA_CALL host_fetch_more(bexta_ctx *, bexta_request *, char **body_out,
                                        int32_t *length_out, int32_t piece_size) {
  ++g_host.fetch_more;
  *body_out = g_host.buffer;
  *length_out = piece_size;
  return 7;
}

class HostRoutineTest : public ExchangeDriverTest {
 protected:
  void SetUp() override {
    ExchangeDriverTest::SetUp();
    // Clears the counts and the answer left by the previous test before the routines are
    // installed.
    g_host = host_calls{};
    ctx->dispatch = host_dispatch;
    ctx->fetch_more = host_fetch_more;
  }
};

// The host is asked once. After it declines, the mode changes to kModeEngine, so the second make
// and the fetch go straight to the engine and the count stays at 1.
TEST_F(HostRoutineTest, ADeclinedRequestGoesToTheEngineForGood) {
  g_host.answer = BEXTA_NOT_HANDLED;
  scripted_server server({script().recv().send(ok_response("engine")).close(),
                          script().recv().send(ok_response("engine again")).close()});
  ASSERT_NE(open(server.url("/")), nullptr);
  EXPECT_EQ(req->settings.mode, kModeDispatch);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "engine");
  EXPECT_EQ(req->settings.mode, kModeEngine);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "engine again");
  EXPECT_EQ(g_host.dispatch, 1);
  EXPECT_EQ(fetch(10), 1);
  EXPECT_EQ(g_host.fetch_more, 0);
}

TEST_F(HostRoutineTest, TheHostsValuesAreClearedWhenTheEngineTakesOver) {
  g_host.answer = BEXTA_NOT_HANDLED;
  // Nothing listens on this port, so the engine fails after the host has filled the out-values.
  // Without clearing, the caller would see the host's buffer and 77 beside code 0.
  ASSERT_NE(open("http://127.0.0.1:" + std::to_string(testnet::closed_port()) + "/"), nullptr);
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(HostRoutineTest, AHandledRequestStaysWithTheHost) {
  g_host.answer = 1;
  ASSERT_NE(open("http://hosted.test/"), nullptr);
  EXPECT_EQ(make(250, 1), 1);
  EXPECT_EQ(body, g_host.buffer);
  EXPECT_EQ(length, 77);
  // The later fetch goes to the host as well, with the piece size as given: 300 comes back as the
  // length.
  EXPECT_EQ(fetch(300), 7);
  EXPECT_EQ(length, 300);
  EXPECT_EQ(g_host.fetch_more, 1);
  g_host.answer = 42;  // any answer but 101 is passed on
  EXPECT_EQ(make(), 42);
  // The mode changes only when the host declines; 1 and 42 both leave the request with it, and no
  // socket is opened.
  EXPECT_EQ(req->settings.mode, kModeDispatch);
  EXPECT_EQ(req->conn.sock, 0u);
}

TEST_F(HostRoutineTest, NoRoutineLeftToServeTheRequest) {
  ASSERT_NE(open("http://hosted.test/"), nullptr);
  // Removed after open, while the handle is still in dispatch mode. Both calls then give 0 and do
  // not fall back to the engine.
  ctx->dispatch = nullptr;
  ctx->fetch_more = nullptr;
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(fetch(), 0);
  EXPECT_EQ(body, nullptr);
}

// Each call leaves out one argument. The check at the end shows that n was not written, although
// most of the calls had a valid pointer to it.
TEST_F(ExchangeDriverTest, MissingArgumentsFailBeforeAnything) {
  ASSERT_NE(open("http://127.0.0.1:1/"), nullptr);
  char *b = nullptr;
  int32_t n = 5;
  EXPECT_EQ(bextamr_make_request(nullptr, req, &b, &n, 0, 0), 0);
  EXPECT_EQ(bextamr_make_request(ctx, nullptr, &b, &n, 0, 0), 0);
  EXPECT_EQ(bextamr_make_request(ctx, req, nullptr, &n, 0, 0), 0);
  EXPECT_EQ(bextamr_make_request(ctx, req, &b, nullptr, 0, 0), 0);
  EXPECT_EQ(bextafmd_fetch_more_data(nullptr, req, &b, &n, 0), 0);
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, nullptr, &b, &n, 0), 0);
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, req, nullptr, &n, 0), 0);
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, req, &b, nullptr, 0), 0);
  EXPECT_EQ(n, 5);
}

}  // namespace
