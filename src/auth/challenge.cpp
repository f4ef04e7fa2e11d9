// Reading authentication challenges (WWW-Authenticate values): the realm of
// a Basic challenge, and the realm, nonce, opaque and stale parameters of a
// Digest challenge, copied into the caller's fields.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

inline bool is_space(char c) { return c == ' ' || c == '\t'; }
inline bool is_separator(char c) { return c == ',' || c == ';'; }

// A piece of the challenge text: [begin, begin + len).
struct span {
  const char *begin;
  size_t len;
};

span trim_end(const char *begin, const char *end) {
  while (end > begin && is_space(end[-1])) --end;
  return {begin, static_cast<size_t>(end - begin)};
}

bool name_is(span name, const char *word) {
  size_t len = std::strlen(word);
  return name.len == len && rt_strnicmp(name.begin, word, len) == 0;
}

void capture(bexta_rtctx *rt, char **field, span value) {
  replace_span(rt, field, value.begin, value.len);
}

struct challenge_fields {
  char **realm;
  char **nonce;
  char **opaque;
  char **stale;
};

void store_parameter(bexta_rtctx *rt, const challenge_fields &fields, span name, span value) {
  if (name_is(name, "realm")) {
    capture(rt, fields.realm, value);
  } else if (name_is(name, "nonce")) {
    capture(rt, fields.nonce, value);
  } else if (name_is(name, "opaque")) {
    capture(rt, fields.opaque, value);
  } else if (name_is(name, "stale")) {
    capture(rt, fields.stale, value);
  }
}

// Reads the value after '=' at p; returns where the next parameter starts.
const char *read_value(const char *p, span *value) {
  p = skip_spaces_tabs(p);
  if (*p == '"') {
    // No escapes: the value ends at the next quotation mark, or at the end.
    const char *begin = p + 1;
    const char *end = std::strchr(begin, '"');
    if (!end) end = begin + std::strlen(begin);
    *value = {begin, static_cast<size_t>(end - begin)};
    p = *end ? skip_spaces_tabs(end + 1) : end;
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
  while (*p && !is_space(*p) && !is_separator(*p) && *p != '=') ++p;
  if (!*p) return nullptr;
  // A first word ending in '=' is a parameter name, not a scheme.
  return *p == '=' ? text : p + 1;
}

}  // namespace

void parse_challenge(bexta_ctx *ctx, const char *challenge, char **realm, char **nonce,
                     char **opaque, char **stale) {
  if (!challenge) return;
  const char *p = skip_scheme(challenge);
  if (!p) return;
  const challenge_fields fields = {realm, nonce, opaque, stale};
  while (*p) {
    p = skip_spaces_tabs(p);
    const char *name_end = p;
    while (*name_end && *name_end != '=' && !is_separator(*name_end)) ++name_end;
    span name = trim_end(p, name_end);
    if (*name_end == '=') {
      span value;
      p = read_value(name_end + 1, &value);
      store_parameter(ctx->rtctx, fields, name, value);
    } else {
      // A name without a value captures nothing.
      p = *name_end ? name_end + 1 : name_end;
    }
  }
}

bool parse_basic_realm(bexta_rtctx *rt, const char *params, char **realm) {
  static constexpr char kRealmWord[] = "Realm";
  static constexpr size_t kRealmLength = sizeof kRealmWord - 1;
  const char *p = params;
  while (*p == ' ') ++p;
  const char *equals = nullptr;
  const char *open = nullptr;
  const char *close = nullptr;
  if (rt_strnicmp(p, kRealmWord, kRealmLength) == 0) equals = std::strchr(p + kRealmLength, '=');
  if (equals) open = std::strchr(equals + 1, '"');
  if (open) close = std::strchr(open + 1, '"');
  if (!close) return false;
  replace_span(rt, realm, open + 1, static_cast<size_t>(close - open - 1));
  return true;
}
