// What the status of a response head makes the exchange do next: skip interim
// heads, follow a redirect, answer or report an authentication challenge,
// decode a chunked body, or go on to read the body.
#include <cstring>

#include "bexut.h"
#include "context/context.h"
#include "cookies/cookies.h"
#include "http/http.h"
#include "proxy/proxy.h"
#include "runtime/last_error.h"

namespace {

constexpr char kLocationHeader[] = "Location";
constexpr char kChunkedPrefix[] = "chunk";
constexpr size_t kChunkedPrefixLength = sizeof kChunkedPrefix - 1;

constexpr int kStatusNoContent = 204;
constexpr int kStatusNotModified = 304;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusProxyAuthRequired = 407;
// A class of status codes is a hundred of them, from its first code on.
constexpr int kClassSize = 100;
constexpr int kInterimClass = 100;
constexpr int kRedirectClass = 300;

// 300 Multiple Choices, 301 Moved Permanently and 302 Found are followed (for
// GET and HEAD); the rest of their class is read as a final response.
bool is_followed_redirect(int status) { return status == 300 || status == 301 || status == 302; }

// How a redirect is followed: not at all, with the same method and body, or
// as a GET without the body.
enum class redirect_way : uint8_t { kNotFollowed, kSameMethod, kAsGet };

// The browsers' way: 301, 302 and 303 turn any other method than GET and
// HEAD into a GET, 307 and 308 keep the method and its body; 300 as ever.
redirect_way redirect_for(int status, uint8_t method, int32_t redirects) {
  bool get_or_head = method == BEXTA_METHOD_GET || method == BEXTA_METHOD_HEAD;
  if (redirects == BEXTA_REDIRECTS_NONE) return redirect_way::kNotFollowed;
  if (redirects == BEXTA_REDIRECTS_BROWSER) {
    if (status == 301 || status == 302 || status == 303)
      return get_or_head ? redirect_way::kSameMethod : redirect_way::kAsGet;
    if (status == 307 || status == 308) return redirect_way::kSameMethod;
  }
  return is_followed_redirect(status) && get_or_head ? redirect_way::kSameMethod
                                                     : redirect_way::kNotFollowed;
}

bool in_class(int status, int first_of_class) {
  return status >= first_of_class && status < first_of_class + kClassSize;
}

// The status field holds at most three characters: its leading digits.
int status_number(const char *status) {
  return static_cast<int>(
      read_decimal(status, status + std::strlen(status), decimal_mode::kStrict).value);
}

head_decision apply_transfer_coding(bexta_ctx *ctx, bexta_request *req);

// A 401 with no challenge, a malformed one, or one of a scheme not answered.
head_decision unsupported_challenge(bexta_ctx *ctx) {
  return fail_with(ctx, BEXTA_E_AUTH_UNSUPPORTED, head_decision::kFail);
}

head_decision answer_challenge(bexta_ctx *ctx, bexta_request *req) {
  switch (answer_server_challenge(ctx, req)) {
    case challenge_outcome::kAnswer:
      return head_decision::kAnswerChallenge;
    case challenge_outcome::kNotAnswered:
      break;
    case challenge_outcome::kUnreadable:
      return unsupported_challenge(ctx);
    case challenge_outcome::kUnsupported:
      // The caller sees the 401, and why it was not answered.
      set_last_error(ctx, BEXTA_E_AUTH_UNSUPPORTED);
      break;
    case challenge_outcome::kNoMemory:
      return head_decision::kNoMemory;
  }
  return head_decision::kAuthRequired;
}

// A 407 from the proxy of a plain request: answered once, else handed to
// the caller as the response it is, with the reason when the proxy refused
// the credentials sent.
head_decision answer_proxy(bexta_ctx *ctx, bexta_request *req) {
  const char *user = nullptr;
  const char *password = nullptr;
  if (!proxy_credentials_for(ctx, req, &user, &password)) return apply_transfer_coding(ctx, req);
  switch (answer_proxy_challenge(ctx, req)) {
    case challenge_outcome::kAnswer:
      return head_decision::kAnswerChallenge;
    case challenge_outcome::kNoMemory:
      return head_decision::kNoMemory;
    default:
      break;
  }
  set_last_error(ctx, BEXTA_E_PROXY_AUTH);
  return apply_transfer_coding(ctx, req);
}

// A control byte (a zero byte within the value too) would end up on the
// request line of the next request.
bool location_holds_control_byte(const bexen_entry *location, const char *target) {
  return std::strlen(location->value) != static_cast<size_t>(location->value_len) ||
         holds_control_byte(target, std::strlen(target), false);
}

head_decision refused_redirect(bexta_ctx *ctx) {
  return fail_with(ctx, BEXTA_E_REDIRECT_REFUSED, head_decision::kFail);
}

head_decision follow_redirect(bexta_ctx *ctx, bexta_request *req, redirect_way way) {
  const bexen_entry *location = bexen_find_entry(req->resp.headers, kLocationHeader, -1);
  if (!location) return head_decision::kDeliver;
  const char *target = skip_blanks(location->value);
  if (*target == '\0') return head_decision::kDeliver;
  if (location_holds_control_byte(location, target)) return refused_redirect(ctx);
  // One redirect more than the host allows ends the call, and the request
  // keeps the URL it was last sent to.
  if (req->outcome.redirects >= max_redirects_of(ctx))
    return fail_with(ctx, BEXTA_E_TOO_MANY_REPEATS, head_decision::kFail);
  // Spaces and the other bytes a request target cannot hold are %-encoded
  // as browsers do; blanks at the end of the value are not part of it.
  heap_owned<char> escaped(
      ctx->rtctx, url_for_target(ctx->rtctx, target, trimmed_length(target, std::strlen(target)),
                                 target_escapes::kUnsafe));
  if (!escaped) return head_decision::kNoMemory;
  // A relative target is resolved against the URL it came from; the result
  // is followed as an absolute target is.
  char *resolved = resolve_reference(ctx->rtctx, req->settings.url, escaped.get());
  if (!resolved || !replace_owned(ctx->rtctx, &req->settings.url, resolved))
    return head_decision::kNoMemory;
  url_parse_result parsed = parse_url(ctx, req);
  if (parsed == kUrlNoMemory) return head_decision::kNoMemory;
  if (parsed == kUrlRefused) return refused_redirect(ctx);
  discard_response(ctx, req);
  req->auth.state = kAuthNoDigestDue;
  if (way == redirect_way::kAsGet) req->outcome.as_get = 1;
  note_redirects(req, static_cast<uint8_t>(req->outcome.redirects + 1));
  return head_decision::kRedirect;
}

head_decision apply_transfer_coding(bexta_ctx *ctx, bexta_request *req) {
  const char *coding = req->resp.transfer_encoding;
  // A response without a body has nothing to decode, whatever its coding.
  if (!coding || response_is_bodiless(req)) return head_decision::kDeliver;
  // Coding names ignore letter case: "Chunked" is the chunked coding too.
  // Any other coding is one this library cannot read: the head asks for
  // what it cannot be given.
  if (rt_strnicmp(coding, kChunkedPrefix, kChunkedPrefixLength) != 0)
    return fail_with(ctx, BEXTA_E_BAD_HEAD, head_decision::kFail);
  // The body read decodes the chunks as they arrive.
  start_chunked_body(&req->conn.chunks);
  return head_decision::kDeliver;
}

}  // namespace

void note_redirects(bexta_request *req, uint8_t count) {
  req->outcome.redirects = count;
  req->outcome.redirects_text[write_decimal(count, req->outcome.redirects_text)] = '\0';
}

bool response_is_bodiless(const bexta_request *req) {
  int status = status_number(req->resp.status);
  return current_method(req) == BEXTA_METHOD_HEAD || in_class(status, kInterimClass) ||
         status == kStatusNoContent || status == kStatusNotModified;
}

head_decision apply_status(bexta_ctx *ctx, bexta_request *req) {
  for (;;) {
    int status = status_number(req->resp.status);
    // Every head's cookies count, and against the server that sent it.
    if (!store_response_cookies(ctx, req)) return head_decision::kNoMemory;
    if (status == kStatusUnauthorized) return answer_challenge(ctx, req);
    // Only a proxy asks for its credentials; inside a tunnel the server speaks.
    if (status == kStatusProxyAuthRequired && req->conn.via_proxy && !req->settings.secure)
      return answer_proxy(ctx, req);
    redirect_way way = redirect_for(status, current_method(req), redirects_of(ctx));
    if (way != redirect_way::kNotFollowed) return follow_redirect(ctx, req, way);
    // Other redirects are delivered as they came, their codings undecoded;
    // a 304 has no body at all.
    if (in_class(status, kRedirectClass) && status != kStatusNotModified)
      return head_decision::kDeliver;
    if (!in_class(status, kInterimClass)) return apply_transfer_coding(ctx, req);
    // An interim response: its final response follows on the same connection.
    int read = read_response_head(ctx, req);
    if (read != 1) return read == 0 ? head_decision::kFail : head_decision::kNoMemory;
  }
}
