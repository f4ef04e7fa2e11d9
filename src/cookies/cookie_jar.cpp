// The cookie jar of a client context: storing the cookies of a response,
// finding domain entries, and releasing the whole jar.
#include <cstring>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

const char kSetCookieHeader[] = "Set-Cookie";

bexta_cookie_domain *jar_head(bexta_ctx *ctx) {
  return static_cast<bexta_cookie_domain *>(ctx->cookie_domains);
}

bexta_cookie_domain *domain_entry_for(bexta_ctx *ctx, const char *domain) {
  bexta_cookie_domain *entry = find_cookie_domain(ctx, domain, kDomainExact, nullptr);
  if (entry) return entry;
  bexta_rtctx *rt = ctx->rtctx;
  entry = static_cast<bexta_cookie_domain *>(heap_alloc(rt, sizeof(bexta_cookie_domain)));
  std::memset(entry, 0, sizeof *entry);
  auto guard = on_unwind([&] { heap_free_quiet(rt, entry); });
  copy_text(rt, &entry->domain, domain);
  guard.dismiss();
  entry->next = jar_head(ctx);
  ctx->cookie_domains = entry;
  return entry;
}

// A path entry holding only the cookie, linked in at its place.
void insert_path_entry(bexta_ctx *ctx, bexta_cookie_domain *domain, const cookie_path_place &place,
                       bexta_cookie *cookie) {
  bexta_rtctx *rt = ctx->rtctx;
  auto *entry = static_cast<bexta_cookie_path *>(heap_alloc(rt, sizeof(bexta_cookie_path)));
  std::memset(entry, 0, sizeof *entry);
  auto guard = on_unwind([&] { heap_free_quiet(rt, entry); });
  copy_text(rt, &entry->path, cookie->path);
  guard.dismiss();
  cookie->next = cookie->prev = nullptr;
  entry->cookies = cookie;
  entry->cookie_count = 1;
  entry->prev = place.prev;
  entry->next = place.next;
  if (place.next) place.next->prev = entry;
  if (place.prev) {
    place.prev->next = entry;
  } else {
    domain->paths = entry;
  }
  add_path_to_tree(domain, entry);
}

// Links the cookie into the jar; anything that can raise comes before the
// link. The cookie it replaced, or null. Paths stay in ascending byte order, a
// path before its own extensions (strcmp's order); a new name goes in front
// of its path's cookies, a replacement takes the place of its namesake.
bexta_cookie *link_cookie(bexta_ctx *ctx, bexta_cookie *cookie) {
  bexta_cookie_domain *domain = domain_entry_for(ctx, cookie->domain);
  cookie_path_place place{};
  bexta_cookie_path *entry = find_path_entry(domain, cookie->path, &place);
  if (!entry) {
    insert_path_entry(ctx, domain, place, cookie);
    return nullptr;
  }
  bexta_cookie *old = find_named_cookie(entry, cookie->name);
  if (!old) reserve_named_cookie(ctx, entry);
  put_named_cookie(entry, cookie, old);
  return old;
}

void release_path_entry(bexta_ctx *ctx, bexta_cookie_path *entry) {
  // Each piece leaves the jar before it is released, so a failed release
  // never leaves the jar pointing at freed blocks.
  release_name_index(ctx, entry);
  while (bexta_cookie *cookie = entry->cookies) {
    entry->cookies = cookie->next;
    release_cookie(ctx, cookie);
  }
  if (entry->path) heap_free(ctx->rtctx, entry->path);
  heap_free(ctx->rtctx, entry);
}

}  // namespace

bexta_cookie_domain *find_cookie_domain(bexta_ctx *ctx, const char *text, cookie_domain_mode mode,
                                        bexta_cookie_domain *after) {
  for (bexta_cookie_domain *entry = after ? after->next : jar_head(ctx); entry;
       entry = entry->next) {
    bool found = mode == kDomainExact ? std::strcmp(entry->domain, text) == 0
                                      : domain_matches(text, entry->domain);
    if (found) return entry;
  }
  return nullptr;
}

uint16_t store_cookie(bexta_ctx *ctx, bexta_cookie *cookie) {
  if (!cookie) return 0;
  // The jar takes the cookie whatever happens: a raise before it is linked
  // releases it here.
  auto guard = on_unwind([&] { release_cookie_quiet(ctx->rtctx, cookie); });
  bexta_cookie *replaced = link_cookie(ctx, cookie);
  guard.dismiss();
  if (replaced) release_cookie(ctx, replaced);
  return 1;
}

void store_response_cookies(bexta_ctx *ctx, bexta_request *req) {
  bexen_entryarr *headers = req->resp.headers;
  if (!headers) return;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor)) {
    // Header names ignore letter case: front ends that write every name in
    // lower case still set cookies.
    if (rt_stricmp(e->name, kSetCookieHeader) != 0) continue;
    bexta_cookie *cookie =
        parse_set_cookie(ctx, e->value, e->value_len > 0 ? static_cast<size_t>(e->value_len) : 0);
    if (!cookie) continue;
    {
      auto guard = on_unwind([&] { release_cookie_quiet(ctx->rtctx, cookie); });
      settle_cookie_scope(ctx, cookie, req);
      guard.dismiss();
    }
    if (!store_cookie(ctx, cookie)) release_cookie(ctx, cookie);
  }
}

void release_cookie_jar(bexta_ctx *ctx) {
  while (bexta_cookie_domain *domain = jar_head(ctx)) {
    while (bexta_cookie_path *entry = domain->paths) {
      domain->paths = entry->next;
      if (entry->next) entry->next->prev = nullptr;
      release_path_entry(ctx, entry);
    }
    ctx->cookie_domains = domain->next;
    if (domain->domain) heap_free(ctx->rtctx, domain->domain);
    heap_free(ctx->rtctx, domain);
  }
}
