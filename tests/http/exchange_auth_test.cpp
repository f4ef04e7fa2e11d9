// Authentication in the exchange against scripted loopback servers: Digest
// with qop (nonce counts, client nonces), the choice among several
// challenges, credentials only on a challenge, and the proxy's credentials
// from the proxy text on plain requests and CONNECT, with its 407.
#include <map>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "http/exchange_fixture.h"

namespace {

// Splits challenges at each newline into header lines of the same name; an empty text gives no
// such line. The body "denied" lets a test tell a refusal handed to the caller from an
// ok_response.
std::string challenge_response(const std::string &status, const std::string &header,
                               const std::string &challenges) {
  std::string lines;
  for (size_t at = 0; at < challenges.size();) {
    size_t end = challenges.find('\n', at);
    if (end == std::string::npos) end = challenges.size();
    lines += header + ": " + challenges.substr(at, end - at) + "\r\n";
    // Steps over the newline. After the last line this passes the end of the text, which stops the
    // loop.
    at = end + 1;
  }
  return http_response("HTTP/1.1 " + status, lines, "denied");
}

// One WWW-Authenticate line per line of challenges.
std::string unauthorized(const std::string &challenges) {
  return challenge_response("401 Unauthorized", "WWW-Authenticate", challenges);
}

std::string proxy_refusal(const std::string &challenges) {
  return challenge_response("407 Proxy Authentication Required", "Proxy-Authenticate", challenges);
}

// The parameters of the Digest value of the named header in a request text.
std::map<std::string, std::string> digest_params(const std::string &request,
                                                 const std::string &header = "Authorization") {
  std::map<std::string, std::string> params;
  // The CRLF in front ties the name to the start of a line. Without it, "Authorization" would also
  // be found inside "Proxy-Authorization".
  std::string marker = "\r\n" + header + ": Digest ";
  size_t at = request.find(marker);
  // No such header gives an empty map. Reading it with [] then yields empty strings, while the
  // at() calls in expected_response throw.
  if (at == std::string::npos) return params;
  at += marker.size();
  size_t end = request.find("\r\n", at);
  while (at < end) {
    size_t eq = request.find('=', at);
    std::string name = request.substr(at, eq - at);
    std::string value;
    size_t next;
    // A quoted value runs to the next quote, so commas inside it do no harm. Backslash escapes are
    // not undone, so test values should not contain any.
    if (request[eq + 1] == '"') {
      size_t close = request.find('"', eq + 2);
      value = request.substr(eq + 2, close - eq - 2);
      next = close + 1;
    } else {
      // Bare values such as nc end at the comma or, for the last one, at the CR of the line.
      next = request.find_first_of(",\r", eq);
      value = request.substr(eq + 1, next - eq - 1);
    }
    params[name] = value;
    // Skips the comma and exactly one blank, so the parameters must be separated by ", ". In
    // username="u", realm="r" this lands on the r of realm.
    at = request[next] == ',' ? next + 2 : end;
  }
  return params;
}

std::string hash(digest_algorithm a, std::initializer_list<const char *> texts) {
  char out[kHashHexMax];
  hash_hex_joined(a, texts, out);
  return out;
}

// The response a server expects for the parameters sent, worked out from
// the RFC 7616 definitions.
std::string expected_response(digest_algorithm a, const std::map<std::string, std::string> &p,
                              const char *password, const char *method = "GET") {
  // The parameters are read with at(), so one that is missing throws instead of being hashed as an
  // empty text. This makes the function fit only answers with qop, which carry nc and cnonce.
  std::string ha1 = hash(a, {p.at("username").c_str(), p.at("realm").c_str(), password});
  // The session variants hash the first result again with both nonces, so it holds for this nonce
  // pair only.
  if (a == digest_algorithm::kMd5Sess || a == digest_algorithm::kSha256Sess)
    ha1 = hash(a, {ha1.c_str(), p.at("nonce").c_str(), p.at("cnonce").c_str()});
  std::string ha2 = hash(a, {method, p.at("uri").c_str()});
  return hash(a, {ha1.c_str(), p.at("nonce").c_str(), p.at("nc").c_str(), p.at("cnonce").c_str(),
                  "auth", ha2.c_str()});
}

// Accepts lower-case digits only. An empty text passes too, so callers check the length
// separately.
bool is_hex(const std::string &text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ExchangeAuthTest : public ExchangeTest {};

// ---- Digest with qop ----

TEST_F(ExchangeAuthTest, QopAuthIsAnsweredWithCountAndClientNonce) {
  struct qop_case {
    const char *challenge;
    digest_algorithm algorithm;
    const char *algorithm_sent;  // null: none
  };
  // These cover qop as a quoted list and as a bare token, in either letter case, with auth picked
  // out beside auth-int. The algorithm goes back in the library's own spelling, md5-sess as
  // MD5-sess, and is left out when the challenge named none.
  const qop_case cases[] = {
      {"qop=\"auth\"", digest_algorithm::kMd5, nullptr},
      {"qop=\"auth-int, AUTH\", algorithm=MD5", digest_algorithm::kMd5, "MD5"},
      {"qop=auth, algorithm=md5-sess", digest_algorithm::kMd5Sess, "MD5-sess"},
      {"qop=\"auth\", algorithm=SHA-256", digest_algorithm::kSha256, "SHA-256"},
      {"qop=\"auth\", algorithm=\"SHA-256-sess\"", digest_algorithm::kSha256Sess, "SHA-256-sess"},
  };
  for (const qop_case &c : cases) {
    SCOPED_TRACE(c.challenge);
    // Each script serves one connection and closes it, so the answer to the challenge arrives on a
    // second connection and becomes sent[1].
    scripted_server server({script()
                                .recv()
                                .send(unauthorized("Digest realm=\"r\", nonce=\"n\", " +
                                                   std::string(c.challenge) + ", opaque=\"o\""))
                                .close(),
                            script().recv().send(ok_response("in")).close()});
    ASSERT_NE(open(server.url("/p?x=1")), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
    EXPECT_EQ(make(), 1);
    std::vector<std::string> sent = server.received();
    ASSERT_EQ(sent.size(), 2u);
    auto p = digest_params(sent[1]);
    // The query belongs to the digest uri; it must be the same target as in the request line.
    EXPECT_EQ(p["uri"], "/p?x=1");
    EXPECT_EQ(p["qop"], "auth");
    EXPECT_EQ(p["opaque"], "o");
    // count() is asked before [], since [] would insert an empty entry and hide the difference
    // between a missing and an empty algorithm.
    EXPECT_EQ(p.count("algorithm") ? p["algorithm"] : "(none)",
              c.algorithm_sent ? c.algorithm_sent : "(none)");
    EXPECT_EQ(p["cnonce"].size(), 32u);
    EXPECT_TRUE(is_hex(p["cnonce"])) << p["cnonce"];
    ASSERT_EQ(p["nc"].size(), 8u);
    // The client nonce cannot be known beforehand, so the response is worked out again from the
    // parameters that were sent.
    EXPECT_EQ(p["response"], expected_response(c.algorithm, p, "pw"));
    release_context_state(rt);  // the next case's nonce counts start afresh
  }
}

// The count goes up with every use of a nonce in the context, across calls
// and across handles; a new nonce starts at 1. The client nonce is new for
// every challenge taken.
TEST_F(ExchangeAuthTest, NonceCountsPerNonceWithinTheContext) {
  const std::string challenge = "Digest realm=\"r\", nonce=\"shared\", qop=\"auth\"";
  // Four calls use these seven connections. The first takes two (challenge, answer) and the second
  // one, with its answer sent at once. The new handle again takes two, and its second call takes
  // two more because its old nonce is refused as stale.
  scripted_server server(
      {script().recv().send(unauthorized(challenge)).close(),
       script().recv().send(ok_response("1")).close(),
       script().recv().send(ok_response("2")).close(),
       script().recv().send(unauthorized(challenge)).close(),
       script().recv().send(ok_response("3")).close(),
       script()
           .recv()
           .send(unauthorized("Digest realm=\"r\", nonce=\"new\", qop=auth, stale=true"))
           .close(),
       script().recv().send(ok_response("4")).close()});
  ASSERT_NE(open(server.url("/a")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(make(), 1);  // the answer goes again at once, counted on
  ASSERT_NE(open(server.url("/b")), nullptr);
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(make(), 1);
  std::vector<std::string> sent = server.received();
  ASSERT_EQ(sent.size(), 7u);
  std::vector<std::string> counts, cnonces;
  // These are the answers the server accepted. Index 0 and 3 are the first requests of each
  // handle, before their challenges, and index 5 went out before the new nonce was known.
  for (size_t i : {1u, 2u, 4u, 6u}) {
    auto p = digest_params(sent[i]);
    counts.push_back(p["nc"]);
    cnonces.push_back(p["cnonce"]);
    EXPECT_EQ(p["response"], expected_response(digest_algorithm::kMd5, p, "pw")) << i;
  }
  // The third count is 3 although another handle sent it: the count belongs to the nonce and is
  // kept in the context. The new nonce begins again at 1.
  EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000003", "00000001"}));
  EXPECT_EQ(cnonces[0], cnonces[1]);  // the same challenge, answered again
  // The nonce is still "shared" here, but the second handle took the challenge afresh. The client
  // nonce goes with the challenge taken, the count with the nonce.
  EXPECT_NE(cnonces[1], cnonces[2]);
  EXPECT_NE(cnonces[2], cnonces[3]);
}

// ---- which challenge is answered ----

TEST_F(ExchangeAuthTest, TheStrongestChallengeIsAnswered) {
  struct choice_case {
    const char *challenges;  // one header line each
    const char *algorithm;   // what the answer says; "" for MD5 without qop; null: 4
  };
  // The order of the challenges must not matter: SHA-256 wins whether it stands before or after
  // MD5, and Digest wins over Basic. One that cannot be answered (SHA-512-256, auth-int alone,
  // Negotiate) is passed over for the next usable one. Several challenges in one line test the
  // parsing, as commas separate both challenges and parameters.
  const choice_case cases[] = {
      {"Basic realm=\"b\"\nDigest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256\n"
       "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5",
       "SHA-256"},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5, qop=\"auth\", Digest realm=\"r\", "
       "nonce=\"n\", algorithm=SHA-256-sess, qop=\"auth\", Basic realm=\"b\"",
       "SHA-256-sess"},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\"\n"
       "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"",
       "MD5-sess"},
      {"Negotiate abc==, Digest realm=\"r\", nonce=\"n\"", ""},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"\nDigest realm=\"r\", nonce=\"n\"", ""},
      // Only what the library does not answer: 4, and the reason says why.
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", nullptr},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", nullptr},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=\"token\", qop=\"auth\"", nullptr},
  };
  for (const choice_case &c : cases) {
    SCOPED_TRACE(c.challenges);
    scripted_server server({script().recv().send(unauthorized(c.challenges)).close(),
                            script().recv().send(ok_response("in")).close()});
    ASSERT_NE(open(server.url("/p")), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
    if (!c.algorithm) {
      EXPECT_EQ(make(), 4);
      EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_AUTH_UNSUPPORTED);
      // A single connection shows that no second attempt was made. The realm can still be read, so
      // the caller can tell what was asking.
      EXPECT_EQ(server.connections(), 1);
      EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_REALM), "r");
      continue;
    }
    EXPECT_EQ(make(), 1);
    std::vector<std::string> sent = server.received();
    ASSERT_EQ(sent.size(), 2u);
    auto p = digest_params(sent[1]);
    // An answer without an algorithm parameter counts as "", which is what the cases with a plain
    // MD5 challenge expect.
    EXPECT_EQ(p.count("algorithm") ? p["algorithm"] : "", c.algorithm);
  }
}

// ---- credentials only when asked ----

TEST_F(ExchangeAuthTest, OnChallengeCredentialsWaitForA401) {
  struct wait_case {
    std::string challenge;
    std::string answer_start;
  };
  // Basic can be compared in full, since it is just u:pw in Base64. For Digest the scheme is
  // enough here; its contents are checked in the tests above.
  const wait_case cases[] = {{"Basic realm=\"b\"", "Authorization: Basic dTpwdw==\r\n"},
                             {"Digest realm=\"r\", nonce=\"n\"", "Authorization: Digest "}};
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_AUTH_ON_CHALLENGE, 1), 1);
  for (const wait_case &c : cases) {
    SCOPED_TRACE(c.challenge);
    // The third script is there to catch a client that answers twice: it would get a 200 and
    // make() would not return 4.
    scripted_server server({script().recv().send(unauthorized(c.challenge)).close(),
                            script().recv().send(unauthorized(c.challenge)).close(),
                            script().recv().send(ok_response("never")).close()});
    ASSERT_NE(open(server.url("/p")), nullptr);
    ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
    // Answered once; the second 401 is the caller's.
    EXPECT_EQ(make(), 4);
    std::vector<std::string> sent = server.received();
    ASSERT_EQ(sent.size(), 2u);
    // The exact text of a request without credentials, so any Authorization line sent ahead of the
    // challenge fails here.
    EXPECT_EQ(sent[0], request_text(server, "/p"));
    EXPECT_NE(sent[1].find(c.answer_start), std::string::npos) << sent[1];
  }
}

TEST_F(ExchangeAuthTest, TheOptionIsASwitch) {
  for (int32_t value : {-1, 2, 100}) {
    EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_AUTH_ON_CHALLENGE, value), 0) << value;
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
  }
  // Only 0 and 1 are valid. The refused values above return 0 and set a reason, while switching
  // off is an ordinary success.
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_AUTH_ON_CHALLENGE, 0), 1);
}

// ---- the proxy's credentials ----

const std::string kProxyBasic = "Proxy-Authorization: Basic dXNlcjpzZSNyZXQ=\r\n";  // user:se#ret

class ProxyAuthTest : public ExchangeAuthTest {
 protected:
  // The proxy with credentials, %-escaped as a URL writes them.
  void use_proxy(const scripted_server &proxy, const std::string &info = "user:se%23ret@") {
    ASSERT_EQ(bextasp_set_proxy(
                  ctx, ("http://" + info + "127.0.0.1:" + std::to_string(proxy.port())).c_str()),
              1);
  }
  // The expected text of a plain request through a proxy: the request line holds the full URL, and
  // Host names the origin with its port, not the proxy. Each line passed in must end in CRLF.
  static std::string proxied_text(const std::string &lines) {
    return "GET http://origin.test:81/x HTTP/1.1\r\nHost: origin.test:81\r\n" + lines + "\r\n";
  }
};

// Before, the user name was read as the host: the request went nowhere, or
// to the host:port the password spelled.
TEST_F(ProxyAuthTest, UserInformationIsNotTheProxyHost) {
  scripted_server proxy({script().recv().send(ok_response("via")).close()});
  use_proxy(proxy, "127.0.0.1:1@");
  ASSERT_NE(open("http://origin.test:81/x"), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "via");
  EXPECT_STREQ(ctx->proxy_host, "127.0.0.1");
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0],
            proxied_text("Proxy-Authorization: Basic MTI3LjAuMC4xOjE=\r\n"));  // 127.0.0.1:1
}

TEST_F(ProxyAuthTest, BasicGoesWithEveryPlainRequestThroughTheProxy) {
  scripted_server proxy({script().recv().send(ok_response("1")).close(),
                         script().recv().send(ok_response("2")).close()});
  use_proxy(proxy);
  ASSERT_NE(open("http://origin.test:81/x"), nullptr);
  // The server's credentials are set as well, to show that the two kinds are independent and
  // travel in separate headers of the same request.
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "pw"), 1);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(make(), 1);
  for (const std::string &sent : proxy.received())
    EXPECT_EQ(sent, proxied_text("Authorization: Basic dTpwdw==\r\n" + kProxyBasic));
}

TEST_F(ProxyAuthTest, ADigestChallengeIsAnsweredOnce) {
  const std::string challenge = "Digest realm=\"proxy\", nonce=\"pn\", qop=\"auth\"";
  scripted_server proxy({script().recv().send(proxy_refusal(challenge)).close(),
                         script().recv().send(ok_response("through")).close()});
  use_proxy(proxy);
  ASSERT_NE(open("http://origin.test:81/x"), nullptr);
  EXPECT_EQ(make(), 1);
  EXPECT_EQ(got(), "through");
  // A 407 that was answered with success must leave no reason behind.
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_NONE);
  std::vector<std::string> sent = proxy.received();
  ASSERT_EQ(sent.size(), 2u);
  // Basic goes out unasked with the first request. Once the proxy asks for Digest, the same user
  // and password are used for that instead.
  EXPECT_EQ(sent[0], proxied_text(kProxyBasic));
  auto p = digest_params(sent[1], "Proxy-Authorization");
  EXPECT_EQ(p["username"], "user");
  EXPECT_EQ(p["realm"], "proxy");
  // Through a proxy the request target is the full URL, so the digest uri is too, unlike the bare
  // path in an answer to a server.
  EXPECT_EQ(p["uri"], "http://origin.test:81/x");
  // The password is hashed in its unescaped form; hashing "se%23ret" would give a different
  // response.
  EXPECT_EQ(p["response"], expected_response(digest_algorithm::kMd5, p, "se#ret"));
}

// A 407 that is not answered is the caller's response (1, status 407), with
// the reason when the proxy refused the credentials sent.
TEST_F(ProxyAuthTest, AnUnanswered407IsTheResponse) {
  struct refusal_case {
    std::string info;  // the proxy text's user information
    std::vector<std::string> challenges;
    size_t requests;
    int32_t reason;
  };
  const std::string digest = "Digest realm=\"p\", nonce=\"n\"";
  // With no credentials a 407 is an ordinary response without a reason. Basic was already sent
  // with the first request, so a Basic challenge means it was refused and nothing is repeated.
  // Digest is answered once, which makes two requests, and Negotiate cannot be answered at all.
  const refusal_case cases[] = {
      {"", {"Basic realm=\"p\""}, 1, BEXTA_E_NONE},
      {"user:se%23ret@", {"Basic realm=\"p\""}, 1, BEXTA_E_PROXY_AUTH},
      {"user:se%23ret@", {digest, digest}, 2, BEXTA_E_PROXY_AUTH},
      {"user:se%23ret@", {"Negotiate"}, 1, BEXTA_E_PROXY_AUTH},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.info + " " + c.challenges[0]);
    std::vector<script> scripts;
    // One connection per expected refusal and a spare one behind them. A client that tried too
    // often would reach the spare and return "via"-like success text instead of "denied".
    for (const std::string &ch : c.challenges)
      scripts.push_back(script().recv().send(proxy_refusal(ch)).close());
    scripts.push_back(script().recv().send(ok_response("never")).close());
    scripted_server proxy(scripts);
    use_proxy(proxy, c.info);
    ASSERT_NE(open("http://origin.test:81/x"), nullptr);
    // Unlike an unanswered 401, which gives 4, an unanswered 407 gives 1, so a caller has to look
    // at the status to notice it.
    EXPECT_EQ(make(), 1);
    EXPECT_EQ(got(), "denied");
    EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "407");
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
    EXPECT_EQ(proxy.received().size(), c.requests);
  }
}

// The proxy's credentials go with the CONNECT and its answer; a refusal
// ends the call with its own reason. Nothing reaches a server here: the
// scripted proxy refuses the tunnel in the end.
TEST_F(ProxyAuthTest, ConnectCarriesTheCredentialsAndAnswersOnce) {
  const std::string challenge = "Digest realm=\"p\", nonce=\"cn\", qop=\"auth\"";
  scripted_server proxy({script().recv().send(proxy_refusal(challenge)).close(),
                         script().recv().send(proxy_refusal(challenge)).close(),
                         script().recv().send(ok_response("never")).close()});
  use_proxy(proxy);
  ASSERT_NE(open("https://origin.test:8443/x"), nullptr);
  // For a plain request the 407 is handed over as the response. Here the tunnel was not opened and
  // the origin was not reached, so the call fails; the status can still be read.
  EXPECT_EQ(make(), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_PROXY_AUTH);
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "407");
  std::vector<std::string> sent = proxy.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "CONNECT origin.test:8443 HTTP/1.1\r\nHost: origin.test:8443\r\n" +
                         kProxyBasic + "\r\n");
  auto p = digest_params(sent[1], "Proxy-Authorization");
  // The digest covers the CONNECT itself: the uri is host:port, as in its request line, and the
  // method hashed is CONNECT. The path /x does not appear in what the proxy receives.
  EXPECT_EQ(p["uri"], "origin.test:8443");
  EXPECT_EQ(p["response"], expected_response(digest_algorithm::kMd5, p, "se#ret", "CONNECT"));
}

TEST_F(ProxyAuthTest, ConnectWithoutCredentialsEndsWithTheProxyReason) {
  scripted_server proxy({script().recv().send(proxy_refusal("Basic realm=\"p\"")).close()});
  use_proxy(proxy, "");
  ASSERT_NE(open("https://origin.test:8443/x"), nullptr);
  EXPECT_EQ(make(), 0);
  // The reason is set even though no credentials were sent, unlike the plain request without
  // credentials above, because here the whole call has failed.
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_PROXY_AUTH);
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0],
            "CONNECT origin.test:8443 HTTP/1.1\r\nHost: origin.test:8443\r\n\r\n");
}

// A direct request never carries the proxy's credentials.
TEST_F(ProxyAuthTest, NoProxyCredentialsToAServerReachedDirect) {
  scripted_server server({script().recv().send(ok_response("direct")).close()});
  scripted_server proxy({script().recv().send(ok_response("never")).close()});
  use_proxy(proxy);
  // The exception is matched against the host of the request. The proxy runs on the same address,
  // but that plays no part in the choice.
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "127.0.0.1"), 1);
  ASSERT_NE(open(server.url("/x")), nullptr);
  EXPECT_EQ(make(), 1);
  ASSERT_EQ(server.received().size(), 1u);
  // The full text is compared, so a Proxy-Authorization line in the direct request would fail the
  // test.
  EXPECT_EQ(server.received()[0], request_text(server, "/x"));
}

}  // namespace
