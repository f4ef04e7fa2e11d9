// Set-Cookie parsing with expiry dates and the domain rule, and the cookie
// jar of a client context with its selection for outgoing requests.
#pragma once

#include <cstddef>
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
  int32_t expires;     // seconds since 1970 UTC; -1: none
  bexta_cookie *prev;  // the one before in its path entry, so it leaves in one step
};

// The cookies of one path entry by name: open addressing over a block of
// slots, made once the entry holds enough cookies for a search to cost.
struct cookie_name_index {
  bexta_cookie **slots;  // null until made
  uint32_t capacity;     // a power of two, or 0
};

struct bexta_cookie_path {
  bexta_cookie_path *next;
  bexta_cookie_path *prev;
  char *path;
  bexta_cookie *cookies;
  uint32_t cookie_count;
  cookie_name_index names;
  // The domain's paths are also a balanced search tree, so that a new path
  // finds its place without walking the list.
  bexta_cookie_path *left;
  bexta_cookie_path *right;
  int32_t height;
};

struct bexta_cookie_domain {
  bexta_cookie_domain *next;
  bexta_cookie_path *paths;
  char *domain;
  bexta_cookie_path *path_root;
};

enum cookie_domain_mode { kDomainExact = 0, kDomainTail = 1 };

bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value);
// The same for a value of length bytes, which may hold zero bytes: a cookie
// whose name or value holds a control byte (tab apart) is rejected.
bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value, size_t length);
void settle_cookie_scope(bexta_ctx *ctx, bexta_cookie *cookie, bexta_request *req);
bool domain_has_enough_dots(const char *domain);
// RFC 6265 domain-match: equal, or host ends with domain on a dot boundary.
bool domain_matches(const char *host, const char *domain);
int32_t parse_cookie_date(const char *text);
int month_index(const char *three);
bexta_cookie *release_cookie(bexta_ctx *ctx, bexta_cookie *cookie);
// Releases the cookie's texts and record without raising: for the unwinding path.
void release_cookie_quiet(bexta_rtctx *rt, bexta_cookie *cookie);

// Where a path entry that is not there yet goes in the domain's list.
struct cookie_path_place {
  bexta_cookie_path *prev;  // null: first
  bexta_cookie_path *next;  // null: last
};
// The path entry holding the cookies of exactly path, or null with its place.
bexta_cookie_path *find_path_entry(const bexta_cookie_domain *domain, const char *path,
                                   cookie_path_place *place);
// Adds a new entry (not yet in the tree) to the domain's tree. Never raises.
void add_path_to_tree(bexta_cookie_domain *domain, bexta_cookie_path *entry);
// The cookie of the entry with that name, or null.
bexta_cookie *find_named_cookie(const bexta_cookie_path *entry, const char *name);
// Makes room for one more cookie in the entry's name index; may raise, and
// leaves the entry as it was when it does.
void reserve_named_cookie(bexta_ctx *ctx, bexta_cookie_path *entry);
// Puts the cookie in front of the entry's cookies, or in the place of old
// (same name), which leaves the entry. Never raises once room is reserved.
void put_named_cookie(bexta_cookie_path *entry, bexta_cookie *cookie, bexta_cookie *old);
// Takes the cookie out of the entry's list and index. Never raises.
void take_out_cookie(bexta_cookie_path *entry, bexta_cookie *cookie);
// Releases the entry's name index.
void release_name_index(bexta_ctx *ctx, bexta_cookie_path *entry);

void store_response_cookies(bexta_ctx *ctx, bexta_request *req);
// The jar takes the cookie (domain and path settled) for good: should a raise
// come before it is linked in, it is released.
uint16_t store_cookie(bexta_ctx *ctx, bexta_cookie *cookie);
bexta_cookie_domain *find_cookie_domain(bexta_ctx *ctx, const char *text, cookie_domain_mode mode,
                                        bexta_cookie_domain *after);
// The Cookie header value ("name=value;" pairs, owned by the caller), or null.
char *select_cookies(bexta_ctx *ctx, bexta_request *req);
void release_cookie_jar(bexta_ctx *ctx);
