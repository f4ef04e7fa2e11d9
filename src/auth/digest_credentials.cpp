// The Digest Authorization value in its RFC 2069 form (no quality of
// protection): the MD5 response over the credentials and the challenge.
#include <cstdint>
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

const char kDigestWord[] = "Digest";
// The value's length is handed back as an int32_t.
constexpr size_t kValueLimit = INT32_MAX - 1;

// One parameter of the value, written name="value".
struct digest_param {
  const char *name;
  const char *value;  // null counts as empty
};

// MD5(HA1:nonce:HA2), with HA1 = MD5(user:realm:password) and
// HA2 = MD5(method:path).
void response_digest(const bexta_request *req, char response[kMd5HexSize]) {
  char ha1[kMd5HexSize];
  char ha2[kMd5HexSize];
  md5_hex_joined({req->settings.user, req->auth.realm, req->settings.password}, ha1);
  md5_hex_joined({method_text(req), req->settings.path}, ha2);
  md5_hex_joined({ha1, req->auth.nonce, ha2}, response);
}

// Text inside a quoted string (RFC 7616 section 3.4): a quotation mark or a
// backslash goes behind a backslash, so that a user name or a realm never
// ends the string early and starts a parameter of its own.
void append_quoted(text_builder *b, const char *text) {
  for (const char *p = text ? text : ""; *p;) {
    size_t plain = std::strcspn(p, "\"\\");
    text_append(b, p, plain);
    p += plain;
    if (*p == '\0') break;
    const char escaped[] = {'\\', *p};
    text_append(b, escaped, sizeof escaped);
    ++p;
  }
}

void append_param(text_builder *b, const char *separator, const digest_param &param) {
  text_append(b, separator, std::strlen(separator));
  text_append(b, param.name, std::strlen(param.name));
  text_append(b, "=\"", 2);
  append_quoted(b, param.value);
  text_append(b, "\"", 1);
}

}  // namespace

int32_t digest_credentials(bexta_ctx *ctx, const bexta_request *req, char **out) {
  *out = nullptr;
  char response[kMd5HexSize];
  response_digest(req, response);
  const char *opaque = req->auth.opaque;
  const digest_param params[] = {
      {"username", req->settings.user}, {"realm", req->auth.realm},  {"nonce", req->auth.nonce},
      {"response", response},           {"uri", req->settings.path}, {"opaque", opaque},
  };
  // An empty opaque is not sent.
  size_t count = sizeof params / sizeof params[0] - (opaque && *opaque ? 0 : 1);
  scoped_text_builder value(ctx->rtctx, kValueLimit);
  text_append(&value.builder, kDigestWord, sizeof kDigestWord - 1);
  const char *separator = " ";
  for (size_t i = 0; i < count; ++i) {
    append_param(&value.builder, separator, params[i]);
    separator = ", ";
  }
  if (value.builder.failed) return 0;
  auto length = static_cast<int32_t>(value.builder.length);
  *out = text_take(&value.builder);
  return length;
}
