// Whether a challenge is answered: a 401's WWW-Authenticate (the server's,
// with the handle's credentials, only at their origin) and a 407's
// Proxy-Authenticate (the proxy's, with the credentials of the proxy text).
// Each side answers once per call, and once more for a nonce the server
// renewed as stale.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "proxy/proxy.h"

namespace {

constexpr char kServerChallenge[] = "WWW-Authenticate";
constexpr char kProxyChallenge[] = "Proxy-Authenticate";
constexpr char kStaleTrue[] = "true";

// One side's answering state and where its challenge goes.
struct answer_side {
  uint8_t *state;
  uint8_t *renewed;
  char **stale;
  challenge_target target;
  // Whether the side's Basic challenge is answered at all (the proxy's
  // Basic credentials went with the request already).
  bool basic_on_challenge;
};

// A control byte other than a tab in what a Digest answer echoes (realm,
// nonce, opaque) would split the Authorization line of the next request.
bool echoes_control_byte(const challenge_target &target) {
  for (const char *text : {*target.realm, *target.nonce, *target.opaque}) {
    if (text && holds_control_byte(text, std::strlen(text), true)) return true;
  }
  return false;
}

bool is_stale(const char *stale) { return stale && rt_stricmp(stale, kStaleTrue) == 0; }

// A Digest challenge: answered when none was answered yet, and once more
// when it renews the nonce of the answer sent as stale.
challenge_outcome answer_digest(const answer_side &side) {
  if (echoes_control_byte(side.target)) return challenge_outcome::kNotAnswered;
  if (*side.state == kAuthDigestDue) {
    if (!is_stale(*side.stale) || *side.renewed) return challenge_outcome::kNotAnswered;
    *side.renewed = 1;
  }
  // A fresh client nonce for every challenge taken; without one there is no
  // answer.
  if (!make_cnonce(side.target.terms->cnonce)) return challenge_outcome::kNotAnswered;
  *side.state = kAuthDigestDue;
  return challenge_outcome::kAnswer;
}

challenge_outcome answer_basic(const answer_side &side, bool have_credentials) {
  if (have_credentials && side.basic_on_challenge && *side.state != kAuthBasicDue) {
    *side.state = kAuthBasicDue;
    return challenge_outcome::kAnswer;
  }
  *side.state = kAuthNoDigestDue;
  return challenge_outcome::kNotAnswered;
}

challenge_outcome answer(bexta_ctx *ctx, bexta_request *req, const char *header,
                         const answer_side &side, bool have_credentials) {
  switch (pick_challenge(ctx->rtctx, req->resp.headers, header, side.target)) {
    case challenge_pick::kNoMemory:
      return challenge_outcome::kNoMemory;
    case challenge_pick::kNone:
      return challenge_outcome::kUnreadable;
    case challenge_pick::kDigestUnanswerable:
      return challenge_outcome::kUnsupported;
    case challenge_pick::kBasic:
      return answer_basic(side, have_credentials);
    case challenge_pick::kDigest:
      break;
  }
  return have_credentials ? answer_digest(side) : challenge_outcome::kNotAnswered;
}

}  // namespace

void start_answers(bexta_request *req) {
  req->auth.renewed = 0;
  req->proxy_auth.renewed = 0;
}

challenge_outcome answer_server_challenge(bexta_ctx *ctx, bexta_request *req) {
  request_auth &a = req->auth;
  const answer_side side = {&a.state,
                            &a.renewed,
                            &a.stale,
                            {&a.realm, &a.nonce, &a.opaque, &a.stale, &a.terms},
                            credentials_on_challenge_only(ctx)};
  // The credentials are answered only to the server they were given for.
  bool have = req->settings.user && req->settings.password && at_credentials_origin(req);
  return answer(ctx, req, kServerChallenge, side, have);
}

challenge_outcome answer_proxy_challenge(bexta_ctx *ctx, bexta_request *req) {
  request_proxy_auth &a = req->proxy_auth;
  const answer_side side = {
      &a.state, &a.renewed, &a.stale, {&a.realm, &a.nonce, &a.opaque, &a.stale, &a.terms}, false};
  const char *user = nullptr;
  const char *password = nullptr;
  bool have = proxy_credentials_for(ctx, req, &user, &password);
  return answer(ctx, req, kProxyChallenge, side, have);
}
