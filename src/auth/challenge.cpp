// Reading authentication challenges (WWW-Authenticate and Proxy-Authenticate
// values): the realm of a Basic challenge, the realm, nonce, opaque and stale
// parameters of a Digest challenge copied into the caller's fields, and the
// choice of the challenge to answer among several.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

inline bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_separator(char c) { return c == ',' || c == ';'; }

text_span trim_end(const char *begin, const char *end) {
  while (end > begin && is_space_or_tab(end[-1])) --end;
  return {begin, static_cast<size_t>(end - begin)};
}

// Letter case ignored, as for every word of a challenge.
bool starts_with_word(const char *text, const char *word) {
  return rt_strnicmp(text, word, std::strlen(word)) == 0;
}

bool name_is(text_span name, const char *word) {
  return name.length == std::strlen(word) && starts_with_word(name.begin, word);
}

// The text after the quotation mark at open, up to the next one, or up to
// the end when none follows: there are no escapes.
text_span quoted_text(const char *open) {
  const char *begin = open + 1;
  const char *end = std::strchr(begin, '"');
  if (!end) end = begin + std::strlen(begin);
  return {begin, static_cast<size_t>(end - begin)};
}

bool is_closed(text_span quoted) { return quoted.begin[quoted.length] == '"'; }

// Replaces the text of *field with a copy of value; false when the copy
// cannot be made (the old text stays).
bool store_copy(bexta_rtctx *rt, char **field, text_span value) {
  return replace_span(rt, field, value.begin, value.length);
}

struct challenge_fields {
  char **realm;
  char **nonce;
  char **opaque;
  char **stale;
};

// True as well for a name that is none of the four.
bool store_parameter(bexta_rtctx *rt, const challenge_fields &fields, text_span name,
                     text_span value) {
  if (name_is(name, "realm")) return store_copy(rt, fields.realm, value);
  if (name_is(name, "nonce")) return store_copy(rt, fields.nonce, value);
  if (name_is(name, "opaque")) return store_copy(rt, fields.opaque, value);
  if (name_is(name, "stale")) return store_copy(rt, fields.stale, value);
  return true;
}

// Reads the value after '=' at p; returns where the next parameter starts.
const char *read_value(const char *p, text_span *value) {
  p = skip_spaces_tabs(p);
  if (*p == '"') {
    *value = quoted_text(p);
    const char *after = value->begin + value->length;
    p = *after ? skip_spaces_tabs(after + 1) : after;
    return is_separator(*p) ? p + 1 : p;
  }
  const char *end = p;
  while (*end && !is_separator(*end)) ++end;
  *value = trim_end(p, end);
  return *end ? end + 1 : end;
}

// One parameter of a challenge: a name, and a value when '=' follows it.
struct auth_param {
  text_span name;
  text_span value;
  bool has_value;
};

// Reads the parameter at p; returns where the next one starts.
const char *read_param(const char *p, auth_param *param) {
  p = skip_spaces_tabs(p);
  const char *name_end = p;
  while (*name_end && *name_end != '=' && !is_separator(*name_end)) ++name_end;
  param->name = trim_end(p, name_end);
  param->has_value = *name_end == '=';
  if (param->has_value) return read_value(name_end + 1, &param->value);
  // A name without a value captures nothing.
  param->value = {name_end, 0};
  return *name_end ? name_end + 1 : name_end;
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

// ---- choosing among several challenges ----

// What one challenge offers, as pieces of the header value.
struct challenge_offer {
  text_span scheme;
  const char *params;  // the text behind the scheme word
  text_span realm, nonce, opaque, stale, algorithm, qop;
  bool has_realm, has_nonce, has_opaque, has_stale, has_algorithm, has_qop;
};

void take_param(challenge_offer *offer, const auth_param &param) {
  struct slot {
    const char *name;
    text_span *value;
    bool *has;
  };
  const slot slots[] = {{"realm", &offer->realm, &offer->has_realm},
                        {"nonce", &offer->nonce, &offer->has_nonce},
                        {"opaque", &offer->opaque, &offer->has_opaque},
                        {"stale", &offer->stale, &offer->has_stale},
                        {"algorithm", &offer->algorithm, &offer->has_algorithm},
                        {"qop", &offer->qop, &offer->has_qop}};
  if (!param.has_value) return;
  for (const slot &s : slots) {
    if (name_is(param.name, s.name)) {
      *s.value = param.value;
      *s.has = true;
    }
  }
}

bool holds_blank(text_span text) {
  for (size_t i = 0; i < text.length; ++i) {
    if (is_space_or_tab(text.begin[i])) return true;
  }
  return false;
}

// Reads the challenge at p, its scheme word and its parameters, up to the
// next challenge of the value: a parameter "name" holding a blank is the
// next scheme word and its first parameter (Digest ..., Basic realm="x").
// Returns where the next challenge starts.
const char *read_challenge(const char *p, challenge_offer *offer) {
  *offer = challenge_offer{};
  while (*p && (is_space_or_tab(*p) || is_separator(*p))) ++p;
  const char *word_end = p;
  while (*word_end && !is_space_or_tab(*word_end) && !is_separator(*word_end) && *word_end != '=')
    ++word_end;
  // A first word ending in '=' is a parameter of a challenge without a scheme.
  if (*word_end != '=') {
    offer->scheme = {p, static_cast<size_t>(word_end - p)};
    p = word_end;
  }
  offer->params = p;
  while (*p) {
    auth_param param;
    const char *next = read_param(p, &param);
    if (holds_blank(param.name)) return param.name.begin;
    take_param(offer, param);
    p = next;
  }
  return p;
}

// The algorithm a Digest challenge names, MD5 when it names none; false for
// one the library does not answer.
bool known_algorithm(const challenge_offer &offer, digest_algorithm *algorithm) {
  struct named {
    const char *name;
    digest_algorithm algorithm;
  };
  static const named kKnown[] = {{"MD5", digest_algorithm::kMd5},
                                 {"MD5-sess", digest_algorithm::kMd5Sess},
                                 {"SHA-256", digest_algorithm::kSha256},
                                 {"SHA-256-sess", digest_algorithm::kSha256Sess}};
  if (!offer.has_algorithm) {
    *algorithm = digest_algorithm::kMd5;
    return true;
  }
  for (const named &n : kKnown) {
    if (name_is(offer.algorithm, n.name)) {
      *algorithm = n.algorithm;
      return true;
    }
  }
  return false;
}

// Whether the quoted qop list offers "auth" (letter case ignored).
bool offers_qop_auth(text_span list) {
  const char *p = list.begin;
  const char *end = list.begin + list.length;
  while (p < end) {
    const char *item_end = p;
    while (item_end < end && *item_end != ',') ++item_end;
    const char *item = p;
    while (item < item_end && is_space_or_tab(*item)) ++item;
    if (name_is(trim_end(item, item_end), "auth")) return true;
    p = item_end < end ? item_end + 1 : end;
  }
  return false;
}

// A Digest challenge the library can answer: a known algorithm, and no qop
// or one that offers auth (auth-int alone is not answered).
bool answerable_digest(const challenge_offer &offer, digest_algorithm *algorithm, bool *qop_auth) {
  if (!name_is(offer.scheme, "Digest") || !known_algorithm(offer, algorithm)) return false;
  *qop_auth = offer.has_qop && offers_qop_auth(offer.qop);
  return !offer.has_qop || *qop_auth;
}

// The best challenge seen so far.
struct challenge_best {
  challenge_pick pick;
  challenge_offer offer;
  digest_algorithm algorithm;
  bool qop_auth;
};

// Any Digest challenge the library answers beats a Basic one, and a Basic
// one beats a Digest challenge it does not answer.
void consider(challenge_best *best, const challenge_offer &offer) {
  digest_algorithm algorithm = digest_algorithm::kMd5;
  bool qop_auth = false;
  if (answerable_digest(offer, &algorithm, &qop_auth)) {
    if (best->pick == challenge_pick::kDigest && algorithm <= best->algorithm) return;
    *best = {challenge_pick::kDigest, offer, algorithm, qop_auth};
  } else if (name_is(offer.scheme, "Basic")) {
    if (best->pick == challenge_pick::kNone || best->pick == challenge_pick::kDigestUnanswerable)
      *best = {challenge_pick::kBasic, offer, algorithm, false};
  } else if (name_is(offer.scheme, "Digest") && best->pick == challenge_pick::kNone) {
    *best = {challenge_pick::kDigestUnanswerable, offer, algorithm, false};
  }
}

// A parameter of the chosen challenge into its field: a copy, or none when
// the challenge does not carry it (nothing of an earlier challenge stays).
bool store_or_clear(bexta_rtctx *rt, char **field, bool has, text_span value) {
  if (has) return store_copy(rt, field, value);
  char *old = *field;
  *field = nullptr;
  if (old) heap_free(rt, old);
  return true;
}

challenge_pick store_digest(bexta_rtctx *rt, const challenge_best &best,
                            const challenge_target &target) {
  const challenge_offer &o = best.offer;
  if (!store_or_clear(rt, target.realm, o.has_realm, o.realm) ||
      !store_or_clear(rt, target.nonce, o.has_nonce, o.nonce) ||
      !store_or_clear(rt, target.opaque, o.has_opaque, o.opaque) ||
      !store_or_clear(rt, target.stale, o.has_stale, o.stale))
    return challenge_pick::kNoMemory;
  target.terms->algorithm = static_cast<uint8_t>(best.algorithm);
  target.terms->algorithm_named = o.has_algorithm ? 1 : 0;
  target.terms->qop_auth = best.qop_auth ? 1 : 0;
  return challenge_pick::kDigest;
}

}  // namespace

bool parse_challenge(bexta_ctx *ctx, const char *challenge, char **realm, char **nonce,
                     char **opaque, char **stale) {
  if (!challenge) return true;
  const char *p = skip_scheme(challenge);
  if (!p) return true;
  const challenge_fields fields = {realm, nonce, opaque, stale};
  while (*p) {
    auth_param param;
    p = read_param(p, &param);
    if (param.has_value && !store_parameter(ctx->rtctx, fields, param.name, param.value))
      return false;
  }
  return true;
}

challenge_pick pick_challenge(bexta_rtctx *rt, bexen_entryarr *headers, const char *name,
                              const challenge_target &target) {
  challenge_best best{};
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(headers, &cursor); e; e = bexennx_next(headers, &cursor)) {
    if (rt_stricmp(e->name, name) != 0) continue;
    for (const char *p = e->value; *p;) {
      challenge_offer offer;
      p = read_challenge(p, &offer);
      consider(&best, offer);
    }
  }
  switch (best.pick) {
    case challenge_pick::kDigest:
      return store_digest(rt, best, target);
    case challenge_pick::kBasic:
      switch (parse_basic_realm(rt, best.offer.params, target.realm)) {
        case kRealmMissing:
          return challenge_pick::kNone;
        case kRealmNotCopied:
          return challenge_pick::kNoMemory;
        case kRealmStored:
          break;
      }
      return challenge_pick::kBasic;
    case challenge_pick::kDigestUnanswerable:
      if (!store_or_clear(rt, target.realm, best.offer.has_realm, best.offer.realm))
        return challenge_pick::kNoMemory;
      return challenge_pick::kDigestUnanswerable;
    default:
      return challenge_pick::kNone;
  }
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
  text_span value = quoted_text(open);
  if (!is_closed(value)) return kRealmMissing;
  return store_copy(rt, realm, value) ? kRealmStored : kRealmNotCopied;
}
