// Choosing the cookies a request carries and writing them as the value of its
// Cookie header; expired cookies met on the way leave the jar.
#include <cstring>
#include <ctime>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

constexpr int32_t kCookieHeaderStep = 1024;

// The Cookie value being built.
struct cookie_headers {
  char *text;
  int32_t capacity;
  int32_t length;
};

struct selection {
  bexta_ctx *ctx;
  cookie_headers *out;
  const char *path;
  bool may_carry_secure;
  time_t now;
};

bool path_applies(const bexta_cookie_path *entry, const char *request_path) {
  return std::strncmp(request_path, entry->path, std::strlen(entry->path)) == 0;
}

void append_cookie(selection &sel, const bexta_cookie *cookie) {
  cookie_headers *out = sel.out;
  int32_t written = vsbuf_print(sel.ctx->rtctx, &out->text, &out->capacity, kCookieHeaderStep,
                                out->length, "%s=%s;", rt_args(cookie->name, cookie->value).data());
  if (written > 0) out->length += written;
}

void append_path_entry(selection &sel, bexta_cookie_path *entry) {
  for (bexta_cookie *cookie = entry->cookies; cookie;) {
    bexta_cookie *next = cookie->next;
    // A cookie whose expiry is this very second still goes.
    if (cookie->expires != -1 && cookie->expires < sel.now) {
      take_out_cookie(entry, cookie);
      release_cookie(sel.ctx, cookie);
    } else if (sel.may_carry_secure || !cookie->secure) {
      append_cookie(sel, cookie);
    }
    cookie = next;
  }
}

// Longest paths first, so a path comes before each of its prefixes.
void append_domain_entry(selection &sel, bexta_cookie_domain *domain) {
  bexta_cookie_path *last = domain->paths;
  while (last && last->next) last = last->next;
  for (bexta_cookie_path *entry = last; entry; entry = entry->prev) {
    if (path_applies(entry, sel.path)) append_path_entry(sel, entry);
  }
}

// The host's own domain entry first, then every other entry whose domain
// the host matches.
void append_for_host(selection &sel, const char *host) {
  bexta_cookie_domain *same = find_cookie_domain(sel.ctx, host, kDomainExact, nullptr);
  if (same) append_domain_entry(sel, same);
  for (bexta_cookie_domain *tail = find_cookie_domain(sel.ctx, host, kDomainTail, nullptr); tail;
       tail = find_cookie_domain(sel.ctx, host, kDomainTail, tail)) {
    if (tail != same) append_domain_entry(sel, tail);
  }
}

}  // namespace

char *select_cookies(bexta_ctx *ctx, bexta_request *req) {
  if (!req->settings.host || !req->settings.path) return nullptr;
  bexta_rtctx *rt = ctx->rtctx;
  auto *out = static_cast<cookie_headers *>(heap_alloc(rt, sizeof(cookie_headers)));
  std::memset(out, 0, sizeof *out);
  char *text = nullptr;
  auto guard = on_unwind([&] {
    heap_free_quiet(rt, out ? out->text : text);
    heap_free_quiet(rt, out);
  });

  selection sel{ctx, out, req->settings.path, req->settings.secure != 0, std::time(nullptr)};
  append_for_host(sel, req->settings.host);

  text = out->text;
  int32_t length = out->length;
  cookie_headers *done = out;
  out = nullptr;
  heap_free(rt, done);
  if (length == 0 && text) {
    char *unused = text;
    text = nullptr;
    heap_free(rt, unused);
  }
  guard.dismiss();
  return text;
}
