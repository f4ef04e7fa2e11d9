// Set-Cookie parsing with expiry dates and the domain rule, and the cookie
// jar of a client context with its selection for outgoing requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bexta.h"
#include "bexut.h"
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
  // The domain's paths are also a balanced search tree (child[0] before,
  // child[1] after), so that a new path finds its place without walking the list.
  bexta_cookie_path *child[2];
  int32_t height;
};

struct bexta_cookie_domain {
  bexta_cookie_domain *next;
  bexta_cookie_path *paths;
  char *domain;
  bexta_cookie_path *path_root;
};

// How find_cookie_domain compares: the entry's domain equal to the text, or
// one the host text domain-matches.
enum cookie_domain_mode { kDomainExact = 0, kDomainTail = 1 };

// Releases the record and its texts (null: nothing).
void release_cookie(bexta_ctx *ctx, bexta_cookie *cookie);

// Owns a cookie that is in no jar: on scope exit its record and texts are
// released, unless take() handed it over.
using owned_cookie = owned<bexta_cookie, bexta_ctx, release_cookie>;

// Parses a Set-Cookie value of length bytes (zero bytes allowed) into
// *cookie, which stays null when the value is rejected: no name, a path or
// domain without '=', a control byte but tab in the name or value. False when
// an allocation failed.
bool parse_set_cookie(bexta_ctx *ctx, const char *value, size_t length, bexta_cookie **cookie);
// The cookie of a NUL-terminated value; null when rejected or when an
// allocation failed.
bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value);
// Drops a domain the request's host may not set, then fills a missing domain
// or path from the request's host and path; false when an allocation failed.
bool settle_cookie_scope(bexta_ctx *ctx, bexta_cookie *cookie, bexta_request *req);
// Whether a domain attribute has the dots it needs: two under the generic
// endings (.com, .org, ...), three under any other.
bool domain_has_enough_dots(const char *domain);
// RFC 6265 domain-match: equal, or host ends with domain on a dot boundary.
bool domain_matches(const char *host, const char *domain);
// An expires date as seconds since 1970 UTC, clamped to 0 .. INT32_MAX; -1
// for a text too short, or without the comma after the day name.
int32_t parse_cookie_date(const char *text);
// A Max-Age value [text, end) read by RFC 6265 section 5.2.2 as the expiry it
// gives at now: 0 (long past) for a value of 0 or less, now plus the value,
// clamped to INT32_MAX, for a positive one. False, and *expires untouched,
// for a value that is not a number (blanks around it aside).
bool parse_max_age(const char *text, const char *end, int64_t now, int32_t *expires);
// The month (0: January) the first three letters of name spell in any letter
// case; 0 for any other.
int month_index(const char *name);

// Where a path entry that is not there yet goes in the domain's list.
struct cookie_path_place {
  bexta_cookie_path *prev;  // null: first
  bexta_cookie_path *next;  // null: last
};
// The path entry holding the cookies of exactly path, or null with its place.
bexta_cookie_path *find_path_entry(const bexta_cookie_domain *domain, const char *path,
                                   cookie_path_place *place);
// The domain's last path entry in list order, or null.
bexta_cookie_path *last_path_entry(const bexta_cookie_domain *domain);
// Adds a new entry (not yet in the tree) to the domain's tree. Never fails.
void add_path_to_tree(bexta_cookie_domain *domain, bexta_cookie_path *entry);
// The cookie of the entry with that name, or null.
bexta_cookie *find_named_cookie(const bexta_cookie_path *entry, const char *name);
// Makes room for one more cookie in the entry's name index; false when an
// allocation failed, the entry left as it was.
bool reserve_named_cookie(bexta_ctx *ctx, bexta_cookie_path *entry);
// Puts the cookie in front of the entry's cookies, or in the place of old
// (same name), which leaves the entry. Never fails once room is reserved.
void put_named_cookie(bexta_cookie_path *entry, bexta_cookie *cookie, bexta_cookie *old);
// Takes the cookie out of the entry's list and index. Never fails.
void take_out_cookie(bexta_cookie_path *entry, bexta_cookie *cookie);
void release_name_index(bexta_ctx *ctx, bexta_cookie_path *entry);

// Stores the cookies of the response's Set-Cookie headers; false when an
// allocation failed, the cookies before it stored.
bool store_response_cookies(bexta_ctx *ctx, bexta_request *req);
// The jar takes the cookie (domain and path settled) whatever happens: when
// it cannot be linked in (an allocation failed) it is released and the
// answer is false, as it is for a null cookie.
bool store_cookie(bexta_ctx *ctx, bexta_cookie *cookie);
// The first domain entry after after (null: from the jar's start) that
// matches text as mode says, or null.
bexta_cookie_domain *find_cookie_domain(bexta_ctx *ctx, const char *text, cookie_domain_mode mode,
                                        bexta_cookie_domain *after);
// The Cookie header value ("name=value;" pairs, owned by the caller), or null
// when no cookie applies or an allocation failed; *failed (when given) tells
// which.
char *select_cookies(bexta_ctx *ctx, bexta_request *req, bool *failed = nullptr);
void release_cookie_jar(bexta_ctx *ctx);
