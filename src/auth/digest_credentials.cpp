// The Digest Authorization value: the RFC 2069 form when the challenge
// offers no qop, the RFC 7616 form with qop=auth, nc and cnonce when it
// does; MD5 or SHA-256, each also in its -sess variant.
#include <cstdint>
#include <cstring>

#include "auth/auth.h"
#include "auth/hash.h"
#include "bexut.h"

namespace {

const char kDigestWord[] = "Digest";
const char kQopAuth[] = "auth";
// The value's length is handed back as an int32_t.
constexpr size_t kValueLimit = INT32_MAX - 1;
constexpr size_t kNonceCountDigits = 8;

// One parameter of the value: name="value", or name=value for the tokens
// (algorithm, qop, nc), which are never quoted.
struct digest_param {
  const char *name;
  const char *value;  // null counts as empty
  bool quoted;
};

const char *algorithm_name(digest_algorithm algorithm) {
  switch (algorithm) {
    case digest_algorithm::kMd5Sess:
      return "MD5-sess";
    case digest_algorithm::kSha256:
      return "SHA-256";
    case digest_algorithm::kSha256Sess:
      return "SHA-256-sess";
    case digest_algorithm::kMd5:
      break;
  }
  return "MD5";
}

// The 8 hex digits of a nonce count, as the server counts them: its four
// bytes, most significant first.
void write_nonce_count(uint32_t nc, char out[kNonceCountDigits + 1]) {
  const unsigned char bytes[] = {
      static_cast<unsigned char>(nc >> 24), static_cast<unsigned char>(nc >> 16),
      static_cast<unsigned char>(nc >> 8), static_cast<unsigned char>(nc)};
  static_assert(2 * sizeof bytes == kNonceCountDigits, "two digits a byte");
  bytes_to_hex(bytes, sizeof bytes, out);
}

// RFC 7616 section 3.4.1: HA1 = H(user:realm:password), for a -sess
// algorithm H(that:nonce:cnonce); HA2 = H(method:uri); the response is
// H(HA1:nonce:nc:cnonce:qop:HA2) with qop, H(HA1:nonce:HA2) without.
void response_digest(const digest_request &d, const char *nc, char response[kHashHexMax]) {
  char ha1[kHashHexMax];
  char ha2[kHashHexMax];
  hash_hex_joined(d.algorithm, {d.user, d.realm, d.password}, ha1);
  if (is_session_variant(d.algorithm)) hash_hex_joined(d.algorithm, {ha1, d.nonce, d.cnonce}, ha1);
  hash_hex_joined(d.algorithm, {d.method, d.uri}, ha2);
  if (d.qop_auth)
    hash_hex_joined(d.algorithm, {ha1, d.nonce, nc, d.cnonce, kQopAuth, ha2}, response);
  else
    hash_hex_joined(d.algorithm, {ha1, d.nonce, ha2}, response);
  wipe_secret(ha1, sizeof ha1);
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
  if (!param.quoted) {
    text_append(b, "=", 1);
    text_append(b, param.value, std::strlen(param.value));
    return;
  }
  text_append(b, "=\"", 2);
  append_quoted(b, param.value);
  text_append(b, "\"", 1);
}

// Without qop an MD5 answer keeps its RFC 2069 form, which names no
// algorithm; otherwise the algorithm is echoed when the challenge named it
// (SHA-256 always is: MD5 is the default).
bool names_algorithm(const digest_request &d) {
  if (!d.algorithm_named) return false;
  return d.qop_auth || d.algorithm != digest_algorithm::kMd5;
}

}  // namespace

int32_t digest_credentials(bexta_ctx *ctx, const digest_request &d, char **out) {
  *out = nullptr;
  char nc[kNonceCountDigits + 1];
  write_nonce_count(d.nc, nc);
  char response[kHashHexMax];
  response_digest(d, nc, response);
  const char *opaque = d.opaque;
  digest_param params[10] = {
      {"username", d.user, true},   {"realm", d.realm, true}, {"nonce", d.nonce, true},
      {"response", response, true}, {"uri", d.uri, true},
  };
  size_t count = 5;
  // An empty opaque is not sent.
  if (opaque && *opaque) params[count++] = {"opaque", opaque, true};
  if (names_algorithm(d)) params[count++] = {"algorithm", algorithm_name(d.algorithm), false};
  if (d.qop_auth) {
    params[count++] = {"qop", kQopAuth, false};
    params[count++] = {"nc", nc, false};
    params[count++] = {"cnonce", d.cnonce, true};
  }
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
