// Turning one Set-Cookie header value into a cookie record, and releasing
// cookie records.
#include <cstring>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

enum attribute_kind { kAttrNone, kAttrExpires, kAttrPath, kAttrDomain, kAttrSecure };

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
  return kAttrNone;
}

// Copies may be longer than a 16-bit count allows, so no copy_text_n here.
char *copy_between(bexta_rtctx *rt, const char *begin, const char *end) {
  return copy_span(rt, begin, static_cast<size_t>(end - begin));
}

// A later attribute of the same kind replaces the earlier text.
void replace_text(bexta_rtctx *rt, char **field, const char *begin, const char *end) {
  replace_span(rt, field, begin, static_cast<size_t>(end - begin));
}

// False when the token makes the header unacceptable.
bool apply_attribute(bexta_rtctx *rt, bexta_cookie *cookie, attribute_kind kind, const token &t) {
  switch (kind) {
    case kAttrExpires:
      if (!t.eq) {
        cookie->expires = -1;
        return true;
      }
      replace_text(rt, &cookie->expires_text, t.eq + 1, t.end);
      cookie->expires = parse_cookie_date(cookie->expires_text);
      return true;
    case kAttrPath:
      if (!t.eq) return false;
      replace_text(rt, &cookie->path, t.eq + 1, t.end);
      return true;
    case kAttrDomain:
      if (!t.eq) return false;
      replace_text(rt, &cookie->domain, t.eq + 1, t.end);
      return true;
    case kAttrSecure:
      cookie->secure = 1;
      return true;
    case kAttrNone:
      break;
  }
  return true;
}

// A control byte (tab apart) in a name or value would reach the Cookie line
// of later requests: a CR or LF there starts a header or a request of the
// server's choosing.
bool holds_control_byte(const char *begin, const char *end) {
  for (const char *p = begin; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c < kFirstPrintable && c != '\t') || c == kDelete) return true;
  }
  return false;
}

bool apply_token(bexta_rtctx *rt, bexta_cookie *cookie, const token &t) {
  attribute_kind kind = exact_prefix_attribute(t);
  if (kind != kAttrNone) return apply_attribute(rt, cookie, kind, t);
  if (!cookie->name) {
    if (!t.eq || holds_control_byte(t.begin, t.end)) return false;
    cookie->name = copy_between(rt, t.begin, t.eq);
    cookie->value = copy_between(rt, t.eq + 1, t.end);
    return true;
  }
  return apply_attribute(rt, cookie, any_case_attribute(t), t);
}

bexta_cookie *new_cookie(bexta_rtctx *rt) {
  auto *cookie = static_cast<bexta_cookie *>(heap_alloc(rt, sizeof(bexta_cookie)));
  std::memset(cookie, 0, sizeof *cookie);
  cookie->expires = -1;
  return cookie;
}

// Takes every token of the header [value, value_end); false as soon as one
// rejects it.
bool apply_tokens(bexta_rtctx *rt, bexta_cookie *cookie, const char *value, const char *value_end) {
  const char *p = value;
  for (;;) {
    const auto *end =
        static_cast<const char *>(std::memchr(p, ';', static_cast<size_t>(value_end - p)));
    if (!end) end = value_end;
    token t{skip_blanks(p, end), end, nullptr};
    t.eq = static_cast<const char *>(std::memchr(t.begin, '=', static_cast<size_t>(end - t.begin)));
    if (!apply_token(rt, cookie, t)) return false;
    if (end == value_end) return true;
    p = end + 1;
  }
}

}  // namespace

bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value) {
  return value ? parse_set_cookie(ctx, value, std::strlen(value)) : nullptr;
}

bexta_cookie *parse_set_cookie(bexta_ctx *ctx, const char *value, size_t length) {
  if (!value) return nullptr;
  bexta_rtctx *rt = ctx->rtctx;
  bexta_cookie *cookie = new_cookie(rt);
  auto guard = on_unwind([&] { release_cookie_quiet(rt, cookie); });
  bool accepted = apply_tokens(rt, cookie, value, value + length) && cookie->name;
  guard.dismiss();
  if (accepted) return cookie;
  release_cookie(ctx, cookie);
  return nullptr;
}

bexta_cookie *release_cookie(bexta_ctx *ctx, bexta_cookie *cookie) {
  if (!cookie) return nullptr;
  bexta_rtctx *rt = ctx->rtctx;
  bexta_cookie *next = cookie->next;
  char *texts[] = {cookie->name, cookie->value, cookie->expires_text, cookie->domain, cookie->path};
  for (char *text : texts) {
    if (text) heap_free(rt, text);
  }
  heap_free(rt, cookie);
  return next;
}

void release_cookie_quiet(bexta_rtctx *rt, bexta_cookie *cookie) {
  if (!cookie) return;
  heap_free_quiet(rt, cookie->name);
  heap_free_quiet(rt, cookie->value);
  heap_free_quiet(rt, cookie->expires_text);
  heap_free_quiet(rt, cookie->domain);
  heap_free_quiet(rt, cookie->path);
  heap_free_quiet(rt, cookie);
}
