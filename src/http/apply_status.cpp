// What the status of a response head makes the exchange do next: skip interim
// heads, follow a redirect, answer or report an authentication challenge,
// decode a chunked body, or go on to read the body.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"
#include "cookies/cookies.h"
#include "http/http.h"

namespace {

constexpr uint8_t kMethodGet = 1;
constexpr uint8_t kMethodHead = 2;
constexpr bexta_status kFailed = 0;
constexpr bexta_status kReadBody = 1;
constexpr bexta_status kAuthRequired = 4;

constexpr char kChallengeHeader[] = "WWW-Authenticate";
constexpr char kLocationHeader[] = "Location";
constexpr char kBasicScheme[] = "Basic";
constexpr char kDigestScheme[] = "Digest";
constexpr char kRealmWord[] = "Realm";
constexpr char kChunkedPrefix[] = "chunk";
constexpr size_t kBasicLength = sizeof kBasicScheme - 1;
constexpr size_t kDigestLength = sizeof kDigestScheme - 1;
constexpr size_t kRealmLength = sizeof kRealmWord - 1;
constexpr size_t kChunkedPrefixLength = sizeof kChunkedPrefix - 1;

int status_number(const char *status) {
  int value = 0;
  for (const char *p = status; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  return value;
}

const char *skip_spaces(const char *p) {
  while (*p == ' ') ++p;
  return p;
}

// Replaces the owned text with a copy of [begin, end).
void replace_span(bexta_rtctx *rt, char **field, const char *begin, const char *end) {
  release_owned(rt, field);
  auto length = static_cast<size_t>(end - begin);
  auto *copy = static_cast<char *>(heap_alloc(rt, length + 1, "DST"));
  std::memcpy(copy, begin, length);
  copy[length] = '\0';
  *field = copy;
}

// A Basic challenge: its quoted realm is kept for the caller.
bexta_status take_basic_realm(bexta_ctx *ctx, bexta_request *req, const char *challenge) {
  req->auth_state = kAuthBasic;
  const char *p = skip_spaces(challenge + kBasicLength);
  if (rt_strnicmp(p, kRealmWord, kRealmLength) != 0) return kFailed;
  const char *equals = std::strchr(p + kRealmLength, '=');
  if (!equals) return kFailed;
  const char *open = std::strchr(equals + 1, '"');
  if (!open) return kFailed;
  const char *close = std::strchr(open + 1, '"');
  if (!close) return kFailed;
  replace_span(ctx->rtctx, &req->realm, open + 1, close);
  return kAuthRequired;
}

// The credentials are answered only to the server they were given for.
bool at_credentials_origin(const bexta_request *req) {
  return req->auth_host && req->host && rt_stricmp(req->auth_host, req->host) == 0 &&
         req->auth_port == req->port;
}

bexta_status answer_challenge(bexta_ctx *ctx, bexta_request *req) {
  const char *value = bexen_find_value(req->resp_headers, kChallengeHeader, -1);
  if (!value) return kFailed;
  value = skip_spaces(value);
  if (rt_strnicmp(value, kBasicScheme, kBasicLength) == 0) return take_basic_realm(ctx, req, value);
  if (rt_strnicmp(value, kDigestScheme, kDigestLength) != 0) return kFailed;
  parse_challenge(ctx, value, &req->realm, &req->nonce, &req->opaque, &req->stale);
  // One Digest answer per exchange: a second challenge is the caller's to see.
  if (req->auth_state != kAuthDigestDue && req->user && at_credentials_origin(req)) {
    req->auth_state = kAuthDigestDue;
    return kRepeatDigest;
  }
  return kAuthRequired;
}

// A control byte would end up on the request line of the next request.
bool holds_control_byte(const bexen_entry *entry, const char *text) {
  if (std::strlen(entry->value) != static_cast<size_t>(entry->value_len)) return true;
  for (const char *p = text; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bexta_status follow_redirect(bexta_ctx *ctx, bexta_request *req) {
  const bexen_entry *location = bexen_find_entry(req->resp_headers, kLocationHeader, -1);
  if (!location) return kReadBody;
  const char *target = skip_blanks(location->value);
  if (*target == '\0') return kReadBody;
  if (holds_control_byte(location, target)) return kFailed;
  bexta_rtctx *rt = ctx->rtctx;
  release_owned(rt, &req->url);
  copy_text(rt, &req->url, target);
  if (!parse_url(ctx, req)) return kFailed;
  req->more_data = 0;
  req->content_length = 0;
  req->auth_state = kAuthBasic;
  drop_pending(ctx, req);
  release_entryarr(&req->resp_headers);
  return kRepeatRedirect;
}

bexta_status apply_transfer_coding(bexta_ctx *ctx, bexta_request *req) {
  const char *coding = req->transfer_encoding;
  if (!coding) return kReadBody;
  if (std::strncmp(coding, kChunkedPrefix, kChunkedPrefixLength) != 0) return kFailed;
  // A response to HEAD has no body, chunked or not: there is nothing to
  // decode, and the body read hands out 0 bytes.
  if (req->method == kMethodHead) return kReadBody;
  return decode_chunked_body(ctx, req) ? kReadBody : kFailed;
}

}  // namespace

bexta_status apply_status(bexta_ctx *ctx, bexta_request *req) {
  for (;;) {
    int status = status_number(req->status);
    // Every head's cookies count, and against the server that sent it.
    store_response_cookies(ctx, req);
    if (status == 401) return answer_challenge(ctx, req);
    bool redirect_method = req->method == kMethodGet || req->method == kMethodHead;
    if ((status == 300 || status == 301 || status == 302) && redirect_method)
      return follow_redirect(ctx, req);
    if (status >= 300 && status <= 399) return kReadBody;
    if (status < 100 || status > 199) return apply_transfer_coding(ctx, req);
    // An interim response: its final response follows on the same connection.
    if (!read_response_head(ctx, req)) return kFailed;
  }
}
