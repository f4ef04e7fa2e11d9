// Reading authentication challenges (WWW-Authenticate values): the realm of
// a Basic challenge, and the realm, nonce, opaque and stale parameters of a
// Digest challenge, copied into the caller's fields.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_separator(char c) { return c == ',' || c == ';'; }

// A piece of the challenge text: [begin, begin + len).
struct span {
  const char *begin;
  size_t len;
};

span trim_end(const char *begin, const char *end) {
  while (end > begin && is_space_or_tab(end[-1])) --end;
  return {begin, static_cast<size_t>(end - begin)};
}

// Letter case ignored, as for every word of a challenge.
bool starts_with_word(const char *text, const char *word) {
  return rt_strnicmp(text, word, std::strlen(word)) == 0;
}

bool name_is(span name, const char *word) {
  return name.len == std::strlen(word) && starts_with_word(name.begin, word);
}

// The text after the quotation mark at open, up to the next one, or up to
// the end when none follows: there are no escapes.
span quoted_text(const char *open) {
  const char *begin = open + 1;
  const char *end = std::strchr(begin, '"');
  if (!end) end = begin + std::strlen(begin);
  return {begin, static_cast<size_t>(end - begin)};
}

bool is_closed(span quoted) { return quoted.begin[quoted.len] == '"'; }

// Replaces the text of *field with a copy of value; false when the copy
// cannot be made (the old text stays).
bool store_copy(bexta_rtctx *rt, char **field, span value) {
  return replace_span(rt, field, value.begin, value.len);
}

struct challenge_fields {
  char **realm;
  char **nonce;
  char **opaque;
  char **stale;
};

// True as well for a name that is none of the four.
bool store_parameter(bexta_rtctx *rt, const challenge_fields &fields, span name, span value) {
  if (name_is(name, "realm")) return store_copy(rt, fields.realm, value);
  if (name_is(name, "nonce")) return store_copy(rt, fields.nonce, value);
  if (name_is(name, "opaque")) return store_copy(rt, fields.opaque, value);
  if (name_is(name, "stale")) return store_copy(rt, fields.stale, value);
  return true;
}

// Reads the value after '=' at p; returns where the next parameter starts.
const char *read_value(const char *p, span *value) {
  p = skip_spaces_tabs(p);
  if (*p == '"') {
    *value = quoted_text(p);
    const char *after = value->begin + value->len;
    p = *after ? skip_spaces_tabs(after + 1) : after;
    return is_separator(*p) ? p + 1 : p;
  }
  const char *end = p;
  while (*end && !is_separator(*end)) ++end;
  *value = trim_end(p, end);
  return *end ? end + 1 : end;
}

// Where the parameters begin, after the scheme word; null when there are none.
const char *skip_scheme(const char *text) {
  const char *p = skip_spaces_tabs(text);
  if (!*p) return nullptr;
  while (*p && !is_space_or_tab(*p) && !is_separator(*p) && *p != '=') ++p;
  if (!*p) return nullptr;
  // A first word ending in '=' is a parameter name, not a scheme.
  return *p == '=' ? text : p + 1;
}

}  // namespace

bool parse_challenge(bexta_ctx *ctx, const char *challenge, char **realm, char **nonce,
                     char **opaque, char **stale) {
  if (!challenge) return true;
  const char *p = skip_scheme(challenge);
  if (!p) return true;
  const challenge_fields fields = {realm, nonce, opaque, stale};
  while (*p) {
    p = skip_spaces_tabs(p);
    const char *name_end = p;
    while (*name_end && *name_end != '=' && !is_separator(*name_end)) ++name_end;
    span name = trim_end(p, name_end);
    if (*name_end == '=') {
      span value;
      p = read_value(name_end + 1, &value);
      if (!store_parameter(ctx->rtctx, fields, name, value)) return false;
    } else {
      // A name without a value captures nothing.
      p = *name_end ? name_end + 1 : name_end;
    }
  }
  return true;
}

// Not a parameter list: the word "Realm" (any letter case, as a prefix), and
// the first quoted text after the first '=' behind it, which must be closed.
basic_realm_result parse_basic_realm(bexta_rtctx *rt, const char *params, char **realm) {
  static constexpr char kRealmWord[] = "Realm";
  const char *p = skip_spaces(params);
  if (!starts_with_word(p, kRealmWord)) return kRealmMissing;
  const char *equals = std::strchr(p + sizeof kRealmWord - 1, '=');
  const char *open = equals ? std::strchr(equals + 1, '"') : nullptr;
  if (!open) return kRealmMissing;
  span value = quoted_text(open);
  if (!is_closed(value)) return kRealmMissing;
  return store_copy(rt, realm, value) ? kRealmStored : kRealmNotCopied;
}
