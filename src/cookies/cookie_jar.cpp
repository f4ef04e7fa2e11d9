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

// The jar's entry for the domain, made when there is none; null when an
// allocation failed.
bexta_cookie_domain *domain_entry_for(bexta_ctx *ctx, const char *domain) {
  bexta_cookie_domain *found = find_cookie_domain(ctx, domain, kDomainExact, nullptr);
  if (found) return found;
  auto entry = heap_new<bexta_cookie_domain>(ctx->rtctx);
  if (!entry) return nullptr;
  std::memset(entry.get(), 0, sizeof(bexta_cookie_domain));
  copy_text(ctx->rtctx, &entry->domain, domain);
  if (!entry->domain) return nullptr;
  entry->next = jar_head(ctx);
  ctx->cookie_domains = entry.get();
  return entry.take();
}

// A path entry holding only the cookie, linked in at its place; false when an
// allocation failed.
bool insert_path_entry(bexta_ctx *ctx, bexta_cookie_domain *domain, const cookie_path_place &place,
                       bexta_cookie *cookie) {
  auto entry = heap_new<bexta_cookie_path>(ctx->rtctx);
  if (!entry) return false;
  std::memset(entry.get(), 0, sizeof(bexta_cookie_path));
  copy_text(ctx->rtctx, &entry->path, cookie->path);
  if (!entry->path) return false;
  cookie->next = cookie->prev = nullptr;
  entry->cookies = cookie;
  entry->cookie_count = 1;
  entry->prev = place.prev;
  entry->next = place.next;
  if (place.next) place.next->prev = entry.get();
  if (place.prev) {
    place.prev->next = entry.get();
  } else {
    domain->paths = entry.get();
  }
  add_path_to_tree(domain, entry.take());
  return true;
}

// Links the cookie into the jar, with anything that can fail before the link;
// *replaced is the cookie it took the place of, or null. False when an
// allocation failed. Paths stay in ascending byte order, a path before its own
// extensions (strcmp's order); a new name goes in front of its path's cookies,
// a replacement takes the place of its namesake.
bool link_cookie(bexta_ctx *ctx, bexta_cookie *cookie, bexta_cookie **replaced) {
  *replaced = nullptr;
  bexta_cookie_domain *domain = domain_entry_for(ctx, cookie->domain);
  if (!domain) return false;
  cookie_path_place place{};
  bexta_cookie_path *entry = find_path_entry(domain, cookie->path, &place);
  if (!entry) return insert_path_entry(ctx, domain, place, cookie);
  bexta_cookie *old = find_named_cookie(entry, cookie->name);
  if (!old && !reserve_named_cookie(ctx, entry)) return false;
  put_named_cookie(entry, cookie, old);
  *replaced = old;
  return true;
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

bool store_cookie(bexta_ctx *ctx, bexta_cookie *cookie) {
  if (!cookie) return false;
  owned_cookie stored(ctx, cookie);
  bexta_cookie *replaced = nullptr;
  if (!link_cookie(ctx, cookie, &replaced)) return false;
  stored.take();
  release_cookie(ctx, replaced);
  return true;
}

bool store_response_cookies(bexta_ctx *ctx, bexta_request *req) {
  bexen_entryarr *headers = req->resp.headers;
  if (!headers) return true;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor)) {
    // Header names ignore letter case: front ends that write every name in
    // lower case still set cookies.
    if (rt_stricmp(e->name, kSetCookieHeader) != 0) continue;
    size_t length = e->value_len > 0 ? static_cast<size_t>(e->value_len) : 0;
    bexta_cookie *parsed = nullptr;
    if (!parse_set_cookie(ctx, e->value, length, &parsed)) return false;
    if (!parsed) continue;  // rejected: the others still go in
    owned_cookie cookie(ctx, parsed);
    if (!settle_cookie_scope(ctx, cookie.get(), req)) return false;
    if (!store_cookie(ctx, cookie.take())) return false;
  }
  return true;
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
