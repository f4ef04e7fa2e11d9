// A URL as a request keeps it and sends it: without its fragment, which never
// goes on the wire, and with the bytes a request target cannot hold
// %-encoded, as browsers do, so that no space splits the request line.
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kFragmentMark = '#';
// Bytes a request target cannot hold as they are (RFC 3986 section 2 lists
// none of them); a browser %-encodes them in a Location it follows.
constexpr char kUnsafeMarks[] = "\"<>\\^`{|}";
// A URL's length is counted in 32 bits wherever it goes.
constexpr size_t kUrlLimit = INT32_MAX - 1;

bool needs_escape(unsigned char c, target_escapes escapes) {
  if (c == ' ') return true;
  if (escapes == target_escapes::kSpaces) return false;
  return c >= 0x80 || (c != '\0' && std::strchr(kUnsafeMarks, c));
}

}  // namespace

size_t trimmed_length(const char *text, size_t length) {
  while (length > 0 &&
         (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\n'))
    --length;
  return length;
}

char *url_for_target(bexta_rtctx *rt, const char *text, size_t length, target_escapes escapes) {
  const void *fragment = std::memchr(text, kFragmentMark, length);
  if (fragment) length = static_cast<size_t>(static_cast<const char *>(fragment) - text);
  scoped_text_builder out(rt, kUrlLimit);
  // Runs of bytes that stay go in whole; each other byte as its escape.
  for (size_t i = 0; i < length;) {
    size_t run = i;
    while (run < length && !needs_escape(static_cast<unsigned char>(text[run]), escapes)) ++run;
    text_append(&out.builder, text + i, run - i);
    if (run == length) break;
    auto c = static_cast<unsigned char>(text[run]);
    const char escape[] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
    text_append(&out.builder, escape, sizeof escape);
    i = run + 1;
  }
  // An empty URL still is a text.
  text_append(&out.builder, "", 0);
  return text_take(&out.builder);
}
