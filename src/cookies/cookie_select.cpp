// Choosing the cookies a request carries and writing them as the value of its
// Cookie header; expired cookies met on the way leave the jar.
#include <climits>
#include <cstring>
#include <ctime>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

// Past any block the heap gives, so that the heap's own failure is what
// stops a value too long to build.
constexpr size_t kCookieValueLimit = INT32_MAX;

struct selection {
  bexta_ctx *ctx;
  text_builder *value;
  const char *path;
  bool may_carry_secure;
  time_t now;
};

bool path_applies(const bexta_cookie_path *entry, const char *request_path) {
  return std::strncmp(request_path, entry->path, std::strlen(entry->path)) == 0;
}

// False when an allocation failed.
bool append_cookie(text_builder *value, const bexta_cookie *cookie) {
  return text_print(value, "%s=%s;", rt_args(cookie->name, cookie->value).data());
}

bool append_path_entry(selection &sel, bexta_cookie_path *entry) {
  for (bexta_cookie *cookie = entry->cookies; cookie;) {
    bexta_cookie *next = cookie->next;
    // A cookie whose expiry is this very second still goes.
    if (cookie->expires != -1 && cookie->expires < sel.now) {
      take_out_cookie(entry, cookie);
      release_cookie(sel.ctx, cookie);
    } else if (sel.may_carry_secure || !cookie->secure) {
      if (!append_cookie(sel.value, cookie)) return false;
    }
    cookie = next;
  }
  return true;
}

// Longest paths first, so a path comes before each of its prefixes.
bool append_domain_entry(selection &sel, bexta_cookie_domain *domain) {
  for (bexta_cookie_path *entry = last_path_entry(domain); entry; entry = entry->prev) {
    if (path_applies(entry, sel.path) && !append_path_entry(sel, entry)) return false;
  }
  return true;
}

// The host's own domain entry first, then every other entry whose domain
// the host matches.
bool append_for_host(selection &sel, const char *host) {
  bexta_cookie_domain *same = find_cookie_domain(sel.ctx, host, kDomainExact, nullptr);
  if (same && !append_domain_entry(sel, same)) return false;
  for (bexta_cookie_domain *tail = find_cookie_domain(sel.ctx, host, kDomainTail, nullptr); tail;
       tail = find_cookie_domain(sel.ctx, host, kDomainTail, tail)) {
    if (tail != same && !append_domain_entry(sel, tail)) return false;
  }
  return true;
}

}  // namespace

char *select_cookies(bexta_ctx *ctx, bexta_request *req, bool *failed) {
  if (failed) *failed = false;
  if (!req->settings.host || !req->settings.path) return nullptr;
  scoped_text_builder value(ctx->rtctx, kCookieValueLimit);
  selection sel{ctx, &value.builder, req->settings.path, req->settings.secure != 0,
                std::time(nullptr)};
  if (!append_for_host(sel, req->settings.host)) {
    if (failed) *failed = true;
    return nullptr;
  }
  return text_take(&value.builder);
}
