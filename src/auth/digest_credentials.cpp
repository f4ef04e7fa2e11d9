// The Digest Authorization value in its RFC 2069 form (no quality of
// protection): the MD5 response over the credentials and the challenge.
#include <cstdint>

#include "auth/auth.h"
#include "bexut.h"

namespace {

const char kDigestWord[] = "Digest";
const char kFormatOpaque[] =
    "%s username=\"%s\", realm=\"%s\", nonce=\"%s\", response=\"%s\", uri=\"%s\", opaque=\"%s\"";
const char kFormatPlain[] =
    "%s username=\"%s\", realm=\"%s\", nonce=\"%s\", response=\"%s\", uri=\"%s\"";
// The value's length is handed back as an int32_t.
constexpr size_t kValueLimit = INT32_MAX - 1;

// MD5(HA1:nonce:HA2), with HA1 = MD5(user:realm:password) and
// HA2 = MD5(method:path).
void response_digest(const bexta_request *req, char response[kMd5HexSize]) {
  char ha1[kMd5HexSize];
  char ha2[kMd5HexSize];
  md5_hex_joined({req->settings.user, req->auth.realm, req->settings.password}, ha1);
  md5_hex_joined({kMethodNames[req->settings.method], req->settings.path}, ha2);
  md5_hex_joined({ha1, req->auth.nonce, ha2}, response);
}

}  // namespace

int32_t digest_credentials(bexta_ctx *ctx, const bexta_request *req, char **out) {
  *out = nullptr;
  char response[kMd5HexSize];
  response_digest(req, response);
  // The formatter prints a null text as the empty one.
  const char *opaque = req->auth.opaque;
  scoped_text_builder value(ctx->rtctx, kValueLimit);
  if (!text_print(&value.builder, opaque && *opaque ? kFormatOpaque : kFormatPlain,
                  rt_args(kDigestWord, req->settings.user, req->auth.realm, req->auth.nonce,
                          response, req->settings.path, opaque)
                      .data())) {
    return 0;
  }
  auto length = static_cast<int32_t>(value.builder.length);
  *out = text_take(&value.builder);
  return length;
}
