// The domain and path a cookie applies to: the domain-match rule, the rule on
// the dots a domain attribute needs, and settling a new cookie's scope against
// the request that received it.
#include <cstring>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

// Endings under which two dots are enough; every other domain needs three.
const char *const kGenericEndings[] = {".com", ".edu", ".net", ".org", ".gov", ".mil", ".int"};
constexpr int kDotsUnderGenericEnding = 2;
constexpr int kDotsOtherwise = 3;

bool ends_with(const char *text, size_t text_len, const char *tail, size_t tail_len) {
  return text_len >= tail_len && std::memcmp(text + text_len - tail_len, tail, tail_len) == 0;
}

// Copies text into an empty field; false when the copy could not be made.
bool copy_if_missing(bexta_rtctx *rt, char **field, const char *text) {
  if (*field) return true;
  copy_text(rt, field, text);
  return *field || !text;
}

}  // namespace

bool domain_matches(const char *host, const char *domain) {
  if (!host || !domain) return false;
  size_t host_len = std::strlen(host);
  size_t domain_len = std::strlen(domain);
  if (host_len == domain_len) return std::memcmp(host, domain, host_len) == 0;
  // A tail counts only on a label boundary, so ample.com is not example.com's,
  // and an empty domain (equal only to an empty host) is nobody's tail.
  if (domain_len == 0 || !ends_with(host, host_len, domain, domain_len)) return false;
  return domain[0] == '.' || host[host_len - domain_len - 1] == '.';
}

bool domain_has_enough_dots(const char *domain) {
  size_t len = std::strlen(domain);
  int required = kDotsOtherwise;
  for (const char *ending : kGenericEndings) {
    if (ends_with(domain, len, ending, std::strlen(ending))) {
      required = kDotsUnderGenericEnding;
      break;
    }
  }
  int dots = 0;
  for (const char *p = domain; *p; ++p) dots += *p == '.';
  return dots >= required;
}

bool settle_cookie_scope(bexta_ctx *ctx, bexta_cookie *cookie, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  if (cookie->domain && !(domain_matches(req->settings.host, cookie->domain) &&
                          domain_has_enough_dots(cookie->domain))) {
    release_owned(rt, &cookie->domain);
  }
  return copy_if_missing(rt, &cookie->domain, req->settings.host) &&
         copy_if_missing(rt, &cookie->path, req->settings.path);
}
