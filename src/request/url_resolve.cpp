// Resolving a reference (a redirect's Location value) against the URL it was
// found at: relative references by the rules of RFC 3986 section 5.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kAuthorityMark[] = "//";
constexpr size_t kAuthorityMarkLength = sizeof kAuthorityMark - 1;
constexpr char kRootPath[] = "/";

// A part of a reference that is not there (an empty query is there).
constexpr text_span kAbsent{nullptr, 0};

bool present(const text_span &part) { return part.begin != nullptr; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a scheme followed by ':' at the start of text, or 0.
size_t scheme_length(const char *text) {
  if (!is_alpha(text[0])) return 0;
  size_t n = 1;
  while (is_alpha(text[n]) || is_digit(text[n]) || text[n] == '+' || text[n] == '-' ||
         text[n] == '.')
    ++n;
  return text[n] == ':' ? n : 0;
}

// The parts of a reference that resolution looks at; the fragment is left out.
struct reference {
  text_span authority;  // without its "//"
  text_span path;
  text_span query;  // without its '?'
};

// Splits text (no scheme) into authority, path and query.
reference split_reference(const char *text) {
  reference r{kAbsent, kAbsent, kAbsent};
  const char *p = text;
  if (std::strncmp(p, kAuthorityMark, kAuthorityMarkLength) == 0) {
    p += kAuthorityMarkLength;
    size_t n = std::strcspn(p, "/?#");
    r.authority = {p, n};
    p += n;
  }
  size_t n = std::strcspn(p, "?#");
  r.path = {p, n};
  p += n;
  if (*p == '?') {
    ++p;
    r.query = {p, std::strcspn(p, "#")};
  }
  return r;
}

bool starts_with(const char *p, size_t n, const char *prefix) {
  size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(p, prefix, k) == 0;
}

bool equals(const char *p, size_t n, const char *text) {
  return n == std::strlen(text) && std::memcmp(p, text, n) == 0;
}

// Drops the last segment of the output [p, p + w) with the '/' before it.
size_t drop_last_segment(const char *p, size_t w) {
  while (w > 0 && p[w - 1] != '/') --w;
  return w > 0 ? w - 1 : 0;
}

}  // namespace

size_t remove_dot_segments(char *p, size_t n) {
  // The output is written over the input it came from: it never outgrows it.
  size_t r = 0;
  size_t w = 0;
  while (r < n) {
    const char *in = p + r;
    size_t left = n - r;
    if (starts_with(in, left, "../")) {
      r += 3;
    } else if (starts_with(in, left, "./") || starts_with(in, left, "/./")) {
      r += 2;
    } else if (equals(in, left, "/.")) {
      r += 1;
      p[r] = '/';
    } else if (starts_with(in, left, "/../")) {
      r += 3;
      w = drop_last_segment(p, w);
    } else if (equals(in, left, "/..")) {
      r += 2;
      p[r] = '/';
      w = drop_last_segment(p, w);
    } else if (equals(in, left, ".") || equals(in, left, "..")) {
      r = n;
    } else {
      // The first segment, with its leading '/', moves to the output.
      do {
        p[w++] = p[r++];
      } while (r < n && p[r] != '/');
    }
  }
  return w;
}

namespace {

// Writes scheme, "//" authority, path (after the merge base's directory, when
// one is given) and query into a new text; the path loses its dot segments
// unless it is the base's own, which is kept as it stands.
char *write_reference(bexta_rtctx *rt, const char *scheme, size_t scheme_part, const reference &t,
                      text_span merge_base, bool remove_dots) {
  // Enough room for every part and its marks; what is written is never longer.
  size_t room = scheme_part + kAuthorityMarkLength + t.authority.length + merge_base.length + 1 +
                t.path.length + 1 + t.query.length + 1;
  auto *out = static_cast<char *>(heap_alloc(rt, room));
  if (!out) return nullptr;
  size_t w = 0;
  auto put = [&](const char *text, size_t length) {
    if (length > 0) std::memcpy(out + w, text, length);
    w += length;
  };
  put(scheme, scheme_part);
  if (present(t.authority)) put(kAuthorityMark, kAuthorityMarkLength);
  put(t.authority.begin, t.authority.length);
  size_t path_start = w;
  if (present(merge_base)) {
    // The base path up to its last '/'.
    size_t keep = merge_base.length;
    while (keep > 0 && merge_base.begin[keep - 1] != '/') --keep;
    put(merge_base.begin, keep);
  }
  put(t.path.begin, t.path.length);
  if (remove_dots) w = path_start + remove_dot_segments(out + path_start, w - path_start);
  if (present(t.query)) {
    put("?", 1);
    put(t.query.begin, t.query.length);
  }
  out[w] = '\0';
  return out;
}

}  // namespace

char *resolve_reference(bexta_rtctx *rt, const char *base, const char *ref) {
  // A reference with a scheme of its own is taken as it stands, but for its
  // dot segments, which go as they do from a relative one (RFC 3986 section
  // 5.2.2), and its fragment.
  if (size_t scheme = scheme_length(ref))
    return write_reference(rt, ref, scheme + 1, split_reference(ref + scheme + 1), kAbsent, true);
  // The base is an absolute URL that the request was made with: its scheme
  // and "://" are kept as they are, the rest splits like a reference.
  const char *base_rest = std::strstr(base, "://");
  size_t scheme_part = base_rest ? static_cast<size_t>(base_rest - base) + 1 : 0;
  reference b = split_reference(base + scheme_part);
  reference r = split_reference(ref);
  // An http URL's empty path is its root (the request went out for "/").
  if (b.path.length == 0) b.path = {kRootPath, 1};

  reference t{b.authority, r.path, r.query};
  text_span merge_base = kAbsent;  // the base path part the reference's path follows
  if (present(r.authority)) {
    t.authority = r.authority;
  } else if (r.path.length == 0) {
    t.path = b.path;
    if (!present(r.query)) t.query = b.query;
  } else if (r.path.begin[0] != '/') {
    merge_base = b.path;
  }
  // A reference without a path of its own keeps the base path as it stands.
  return write_reference(rt, base, scheme_part, t, merge_base, t.path.begin != b.path.begin);
}
