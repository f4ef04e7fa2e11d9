// Set-Cookie values from a server: parsing, settling their scope against the
// request they came with, storing them in the jar, and choosing the cookies
// for a later request. The jar is released after each input.
//
// Input: the host and path the response came from ("www.example.com/a/b",
// read as an http:// URL), a line feed, the host and path of the next
// request, a line feed, then one Set-Cookie value a line.
#include <string>

#include "cookies/cookies.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kFixedPieces = 2;
const char kFallbackUrl[] = "http://www.example.com/";

bexta_request *request_for(const fuzz::text &host_and_path) {
  std::string url = "http://" + std::string(host_and_path.get());
  bexta_request *req = bextacr_create_request(fuzz::context(), url.c_str());
  return req ? req : bextacr_create_request(fuzz::context(), kFallbackUrl);
}

// What store_response_cookies does with each Set-Cookie header.
void take_cookie(bexta_ctx *ctx, bexta_request *from, const char *value, bool checks) {
  fuzz::framed_void([&] {
    bexta_cookie *cookie = parse_set_cookie(ctx, value);
    if (!cookie) return;
    if (checks) fuzz::expect(cookie->name && cookie->value, "a parsed cookie has no name");
    if (!settle_cookie_scope(ctx, cookie, from)) {
      release_cookie(ctx, cookie);
      return;
    }
    if (checks) {
      fuzz::expect(cookie->domain && cookie->path, "a settled cookie has no scope");
      fuzz::expect(domain_matches(from->settings.host, cookie->domain),
                   "a cookie was settled on a domain its host does not match");
    }
    store_cookie(ctx, cookie);  // the jar takes it, linked in or released
  });
}

// The jar's shape: one entry a domain; under it paths in ascending byte order
// linked both ways and found by the path tree; under each path the cookies of
// that domain and path, one a name, linked both ways and found by name.
void check_jar(bexta_ctx *ctx) {
  auto *first = static_cast<bexta_cookie_domain *>(ctx->cookie_domains);
  for (bexta_cookie_domain *d = first; d; d = d->next) {
    fuzz::expect(d->domain != nullptr, "a jar domain has no text");
    for (bexta_cookie_domain *e = d->next; e; e = e->next)
      fuzz::expect(std::strcmp(d->domain, e->domain) != 0, "a domain is twice in the jar");
    fuzz::expect(!d->paths || !d->paths->prev, "the first path has a predecessor");
    for (bexta_cookie_path *p = d->paths; p; p = p->next) {
      if (p->next) {
        fuzz::expect(p->next->prev == p, "the path links disagree");
        fuzz::expect(std::strcmp(p->path, p->next->path) < 0, "the paths are out of order");
      }
      cookie_path_place place{};
      fuzz::expect(find_path_entry(d, p->path, &place) == p, "the path tree misses a path");
      uint32_t count = 0;
      for (bexta_cookie *c = p->cookies, *before = nullptr; c; before = c, c = c->next, ++count) {
        fuzz::expect(std::strcmp(c->domain, d->domain) == 0 && std::strcmp(c->path, p->path) == 0,
                     "a cookie is filed under another scope");
        fuzz::expect(c->prev == before, "the cookie links disagree");
        fuzz::expect(find_named_cookie(p, c->name) == c, "the name index misses a cookie");
        for (bexta_cookie *o = c->next; o; o = o->next)
          fuzz::expect(std::strcmp(c->name, o->name) != 0, "a name is twice under one path");
      }
      fuzz::expect(count == p->cookie_count, "a path miscounts its cookies");
    }
  }
}

void select_for(bexta_ctx *ctx, bexta_request *req, bool checks) {
  fuzz::framed_void([&] {
    char *value = select_cookies(ctx, req);
    if (!value) return;
    if (checks) {
      size_t n = std::strlen(value);
      fuzz::expect(n > 0 && value[n - 1] == ';', "a Cookie value does not end its last pair");
    }
    heap_free(ctx->rtctx, value);
  });
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  bexta_ctx *ctx = fuzz::context();
  // Pieces beyond the two URLs are cut as they are met, one value a line.
  std::vector<fuzz::text> head = fuzz::pieces(data, size, kFixedPieces + 1);
  bexta_request *from = request_for(head[0]);
  bexta_request *next = request_for(head[1]);
  if (from && next) {
    const fuzz::text &values = head[kFixedPieces];
    for (char *line = values.get();;) {
      char *lf = std::strchr(line, '\n');
      if (lf) *lf = '\0';
      take_cookie(ctx, from, line, checks);
      if (!lf) break;
      line = lf + 1;
    }
    if (checks) check_jar(ctx);
    select_for(ctx, next, checks);
    select_for(ctx, from, checks);
    if (checks) check_jar(ctx);
  }
  fuzz::framed_void([&] { release_cookie_jar(ctx); });
  if (checks) fuzz::expect(ctx->cookie_domains == nullptr, "the jar was not emptied");
  bextadr_destroy_request(ctx, from);
  bextadr_destroy_request(ctx, next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::run_input(data, size, one_input);
  return 0;
}
