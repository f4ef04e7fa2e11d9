// The credentials a request carries: the Authorization value for the server
// (Basic, or the Digest answer due) and the Proxy-Authorization value for
// the proxy named with credentials, on plain requests and on CONNECT.
#include "auth/auth.h"
#include "bexut.h"
#include "context/context.h"
#include "http/http.h"
#include "proxy/proxy.h"

namespace {

const char kConnectMethod[] = "CONNECT";

// "Basic " and the Base64 of user:password at *value; false when a block
// could not be had.
bool basic_value(bexta_ctx *ctx, const char *user, const char *password, char **value) {
  scoped_text_builder credentials(ctx->rtctx, kTextLimit);
  if (!text_print(&credentials.builder, "%s:%s", rt_args(user, password).data())) return false;
  basic_credentials(ctx, credentials.builder.text, value);
  return *value != nullptr;
}

// The parts of a Digest answer that one side (server or proxy) keeps.
struct digest_side {
  const char *user;
  const char *password;
  const char *realm;
  const char *nonce;
  const char *opaque;
  const digest_terms *terms;
};

// The Digest answer for the side's challenge: the nonce is counted only
// when the answer carries the count.
bool digest_value(bexta_ctx *ctx, const digest_side &side, const char *method, const char *uri,
                  char **value) {
  const digest_terms &terms = *side.terms;
  uint32_t nc = 0;
  if (terms.qop_auth && (nc = next_nonce_count(ctx->rtctx, side.nonce)) == 0) return false;
  const digest_request d = {side.user,
                            side.password,
                            side.realm,
                            side.nonce,
                            side.opaque,
                            static_cast<digest_algorithm>(terms.algorithm),
                            terms.algorithm_named != 0,
                            terms.qop_auth != 0,
                            method,
                            uri,
                            terms.cnonce,
                            nc};
  digest_credentials(ctx, d, value);
  return *value != nullptr;
}

bool target_digest(bexta_ctx *ctx, bexta_request *req, const digest_side &side, char **value) {
  heap_owned<char> uri(ctx->rtctx, request_target(ctx, req));
  if (!uri) return false;
  return digest_value(ctx, side, method_text(req), uri.get(), value);
}

digest_side proxy_side(const bexta_request *req, const char *user, const char *password) {
  const request_proxy_auth &a = req->proxy_auth;
  return {user, password, a.realm, a.nonce, a.opaque, &a.terms};
}

// The proxy's value for a request with the given method and target.
template <typename Digest>
bool proxy_value(bexta_ctx *ctx, bexta_request *req, char **value, Digest &&digest) {
  *value = nullptr;
  const char *user = nullptr;
  const char *password = nullptr;
  if (!proxy_credentials_for(ctx, req, &user, &password)) return true;
  if (req->proxy_auth.state == kAuthDigestDue) return digest(proxy_side(req, user, password));
  return basic_value(ctx, user, password, value);
}

}  // namespace

bool at_credentials_origin(const bexta_request *req) {
  return at_origin(&req->settings, req->auth.host, req->auth.port, req->auth.secure);
}

bool authorization_for(bexta_ctx *ctx, bexta_request *req, char **value) {
  *value = nullptr;
  const request_settings &s = req->settings;
  if (!s.user || !s.password || !at_credentials_origin(req)) return true;
  switch (req->auth.state) {
    case kAuthDigestDue: {
      const request_auth &a = req->auth;
      return target_digest(ctx, req, {s.user, s.password, a.realm, a.nonce, a.opaque, &a.terms},
                           value);
    }
    case kAuthBasicDue:
      break;
    default:
      // Unless the host asked to wait for a challenge, Basic credentials go
      // with the first request.
      if (credentials_on_challenge_only(ctx)) return true;
      break;
  }
  return basic_value(ctx, s.user, s.password, value);
}

bool proxy_authorization_for(bexta_ctx *ctx, bexta_request *req, char **value) {
  *value = nullptr;
  // Inside a tunnel the request goes to the server: the proxy's credentials
  // went with the CONNECT only.
  if (req->settings.secure) return true;
  return proxy_value(ctx, req, value,
                     [&](const digest_side &side) { return target_digest(ctx, req, side, value); });
}

bool connect_authorization_for(bexta_ctx *ctx, bexta_request *req, const char *authority,
                               char **value) {
  return proxy_value(ctx, req, value, [&](const digest_side &side) {
    return digest_value(ctx, side, kConnectMethod, authority, value);
  });
}
