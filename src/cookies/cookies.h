// Set-Cookie parsing with expiry dates and the domain rule, and the cookie
// jar of a client context with its selection for outgoing requests.
#pragma once

#include <cstdint>

#include "bexta.h"
#include "request/request.h"

struct bexta_cookie {
  bexta_cookie *next;
  char *name;
  char *value;
  char *expires_text;
  char *domain;
  char *path;
  uint16_t secure;
  int32_t expires;  // seconds since 1970 UTC; -1: none
};

struct bexta_cookie_path {
  bexta_cookie_path *next;
  bexta_cookie_path *prev;
  char *path;
  bexta_cookie *cookies;
};

struct bexta_cookie_domain {
  bexta_cookie_domain *next;
  bexta_cookie_path *paths;
  char *domain;
};

enum cookie_domain_mode { kDomainExact = 0, kDomainTail = 1 };

bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value);
void settle_cookie_scope(bexta_ctx *ctx, bexta_cookie *cookie, bexta_request *req);
bool domain_has_enough_dots(const char *domain);
// RFC 6265 domain-match: equal, or host ends with domain on a dot boundary.
bool domain_matches(const char *host, const char *domain);
int32_t parse_cookie_date(const char *text);
int month_index(const char *three);
bexta_cookie *release_cookie(bexta_ctx *ctx, bexta_cookie *cookie);
// Releases the cookie's texts and record without raising: for the unwinding path.
void release_cookie_quiet(bexta_rtctx *rt, bexta_cookie *cookie);

void store_response_cookies(bexta_ctx *ctx, bexta_request *req);
// The jar takes the cookie (domain and path settled) for good: should a raise
// come before it is linked in, it is released.
uint16_t store_cookie(bexta_ctx *ctx, bexta_cookie *cookie);
bexta_cookie_domain *find_cookie_domain(bexta_ctx *ctx, const char *text, cookie_domain_mode mode,
                                        bexta_cookie_domain *after);
// The Cookie header value ("name=value;" pairs, owned by the caller), or null.
char *select_cookies(bexta_ctx *ctx, bexta_request *req);
void release_cookie_jar(bexta_ctx *ctx);
// Releases what the library keeps for a client context at the end of its
// runtime context (the TLS provider, the secure proxy from the settings);
// part of releasing the context.
void release_context_state(bexta_rtctx *rt);
