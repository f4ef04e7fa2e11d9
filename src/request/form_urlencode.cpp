// The application/x-www-form-urlencoded form of a text.
#include <array>
#include <cstring>

#include "bexut.h"
#include "request/request.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes written unchanged: letters, digits and ten marks.
constexpr std::array<bool, 256> make_url_safe() {
  std::array<bool, 256> safe{};
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  for (char c : {'!', '$', '\'', '(', ')', '*', ',', '-', '.', '_'})
    safe[static_cast<unsigned char>(c)] = true;
  return safe;
}
constexpr std::array<bool, 256> kUrlSafe = make_url_safe();

bool needs_escape(unsigned char c) { return c != ' ' && !kUrlSafe[c]; }

}  // namespace

char *form_urlencode(bexta_rtctx *rt, const char *text) {
  const auto *in = reinterpret_cast<const unsigned char *>(text ? text : "");
  size_t length = 0;
  size_t escapes = 0;
  for (; in[length] != '\0'; ++length)
    if (needs_escape(in[length])) ++escapes;
  // Each escape adds two characters; a size past the address range is no
  // block at all.
  if (escapes > (SIZE_MAX - 1 - length) / 2) {
    refuse_too_large(rt);
    return nullptr;
  }
  auto *out = static_cast<char *>(heap_alloc(rt, length + 2 * escapes + 1));
  if (!out) return nullptr;
  char *o = out;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if (c == ' ') {
      *o++ = '+';
    } else if (kUrlSafe[c]) {
      *o++ = static_cast<char>(c);
    } else {
      *o++ = '%';
      *o++ = kHexDigits[c >> 4];
      *o++ = kHexDigits[c & 0x0F];
    }
  }
  *o = '\0';
  return out;
}
