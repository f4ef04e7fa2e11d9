// Turning one Set-Cookie header value into a cookie record, and releasing
// cookie records.
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

enum attribute_kind { kAttrNone, kAttrExpires, kAttrPath, kAttrDomain, kAttrSecure, kAttrMaxAge };

struct attribute_word {
  const char *word;
  size_t len;
  attribute_kind kind;
};

template <size_t N>
constexpr attribute_word word(const char (&text)[N], attribute_kind kind) {
  return {text, N - 1, kind};
}

// Tried in this order; the byte-exact test is a prefix test.
const attribute_word kAttributes[] = {word("expires", kAttrExpires), word("path", kAttrPath),
                                      word("domain", kAttrDomain), word("secure", kAttrSecure)};
// After the name, in any letter case, these and Max-Age.
const attribute_word kMaxAge = word("max-age", kAttrMaxAge);

// What one header's parse has gathered besides the record: a Max-Age wins
// over any Expires of the same header, before it or after it (RFC 6265
// section 5.3, step 3).
struct cookie_parse {
  bexta_cookie *cookie;
  int64_t now;
  bool max_age_seen;
};

// One ';'-separated piece of the header, leading blanks skipped.
struct token {
  const char *begin;
  const char *end;
  const char *eq;  // the first '=', or null
};

bool is_trailing_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

attribute_kind exact_prefix_attribute(const token &t) {
  size_t len = static_cast<size_t>(t.end - t.begin);
  for (const attribute_word &a : kAttributes) {
    if (len >= a.len && std::memcmp(t.begin, a.word, a.len) == 0) return a.kind;
  }
  return kAttrNone;
}

// Servers also write Path=/ or Expires=...: once the cookie has its name, an
// attribute name that is one of the words apart from letter case counts too.
attribute_kind any_case_attribute(const token &t) {
  const char *name_end = t.eq ? t.eq : t.end;
  while (name_end > t.begin && is_trailing_blank(name_end[-1])) --name_end;
  size_t len = static_cast<size_t>(name_end - t.begin);
  for (const attribute_word &a : kAttributes) {
    if (len == a.len && rt_strnicmp(t.begin, a.word, a.len) == 0) return a.kind;
  }
  if (len == kMaxAge.len && rt_strnicmp(t.begin, kMaxAge.word, kMaxAge.len) == 0)
    return kAttrMaxAge;
  return kAttrNone;
}

// The bytes [begin, end) as a text; null when the allocation failed.
char *copy_between(bexta_rtctx *rt, const char *begin, const char *end) {
  return copy_span(rt, begin, static_cast<size_t>(end - begin));
}

// A later attribute of the same kind replaces the earlier text. False when the
// copy could not be made, and the field keeps its text.
bool replace_between(bexta_rtctx *rt, char **field, const char *begin, const char *end) {
  return replace_span(rt, field, begin, static_cast<size_t>(end - begin));
}

enum token_outcome { kTokenTaken, kHeaderRejected, kNoMemory };

token_outcome copy_outcome(bool copied) { return copied ? kTokenTaken : kNoMemory; }

token_outcome apply_attribute(bexta_rtctx *rt, cookie_parse *parse, attribute_kind kind,
                              const token &t) {
  bexta_cookie *cookie = parse->cookie;
  switch (kind) {
    case kAttrExpires:
      if (!t.eq) {
        if (!parse->max_age_seen) cookie->expires = -1;
        return kTokenTaken;
      }
      if (!replace_between(rt, &cookie->expires_text, t.eq + 1, t.end)) return kNoMemory;
      if (!parse->max_age_seen) cookie->expires = parse_cookie_date(cookie->expires_text);
      return kTokenTaken;
    case kAttrMaxAge:
      // A value that is no number is passed over, as if it were not there.
      if (t.eq && parse_max_age(t.eq + 1, t.end, parse->now, &cookie->expires))
        parse->max_age_seen = true;
      return kTokenTaken;
    case kAttrPath:
      if (!t.eq) return kHeaderRejected;
      return copy_outcome(replace_between(rt, &cookie->path, t.eq + 1, t.end));
    case kAttrDomain:
      if (!t.eq) return kHeaderRejected;
      return copy_outcome(replace_between(rt, &cookie->domain, t.eq + 1, t.end));
    case kAttrSecure:
      cookie->secure = 1;
      return kTokenTaken;
    case kAttrNone:
      break;
  }
  return kTokenTaken;
}

token_outcome apply_token(bexta_rtctx *rt, cookie_parse *parse, const token &t) {
  bexta_cookie *cookie = parse->cookie;
  attribute_kind kind = exact_prefix_attribute(t);
  if (kind != kAttrNone) return apply_attribute(rt, parse, kind, t);
  if (!cookie->name) {
    // A control byte would reach the Cookie line of later requests: a CR or
    // LF there starts a header or a request of the server's choosing.
    size_t length = static_cast<size_t>(t.end - t.begin);
    if (!t.eq || holds_control_byte(t.begin, length, /*tab_allowed=*/true)) return kHeaderRejected;
    cookie->name = copy_between(rt, t.begin, t.eq);
    if (!cookie->name) return kNoMemory;
    cookie->value = copy_between(rt, t.eq + 1, t.end);
    return copy_outcome(cookie->value != nullptr);
  }
  return apply_attribute(rt, parse, any_case_attribute(t), t);
}

// A record with no texts and no expiry, or null.
bexta_cookie *new_cookie(bexta_rtctx *rt) {
  auto *cookie = static_cast<bexta_cookie *>(heap_alloc(rt, sizeof(bexta_cookie)));
  if (!cookie) return nullptr;
  std::memset(cookie, 0, sizeof *cookie);
  cookie->expires = -1;
  return cookie;
}

// Takes every token of the header [value, value_end), up to the first that
// does not go.
token_outcome apply_tokens(bexta_rtctx *rt, bexta_cookie *cookie, const char *value,
                           const char *value_end) {
  cookie_parse parse{cookie, static_cast<int64_t>(std::time(nullptr)), false};
  const char *p = value;
  for (;;) {
    const auto *end =
        static_cast<const char *>(std::memchr(p, ';', static_cast<size_t>(value_end - p)));
    if (!end) end = value_end;
    token t{skip_blanks(p, end), end, nullptr};
    t.eq = static_cast<const char *>(std::memchr(t.begin, '=', static_cast<size_t>(end - t.begin)));
    token_outcome outcome = apply_token(rt, &parse, t);
    if (outcome != kTokenTaken || end == value_end) return outcome;
    p = end + 1;
  }
}

}  // namespace

bool parse_set_cookie(bexta_ctx *ctx, const char *value, size_t length, bexta_cookie **cookie) {
  *cookie = nullptr;
  if (!value) return true;
  owned_cookie parsed(ctx, new_cookie(ctx->rtctx));
  if (!parsed) return false;
  token_outcome outcome = apply_tokens(ctx->rtctx, parsed.get(), value, value + length);
  if (outcome == kNoMemory) return false;
  if (outcome == kTokenTaken && parsed->name) *cookie = parsed.take();
  return true;
}

bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value) {
  bexta_cookie *cookie = nullptr;
  if (value) parse_set_cookie(ctx, value, std::strlen(value), &cookie);
  return cookie;
}

void release_cookie(bexta_ctx *ctx, bexta_cookie *cookie) {
  if (!cookie) return;
  bexta_rtctx *rt = ctx->rtctx;
  for (char *text :
       {cookie->name, cookie->value, cookie->expires_text, cookie->domain, cookie->path}) {
    if (text) heap_free(rt, text);
  }
  heap_free(rt, cookie);
}
