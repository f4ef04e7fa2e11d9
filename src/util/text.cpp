// The shared text helpers: white space, CR LF, control bytes, tokens and decimal
// numbers, over plain bytes.
#include "util/text.h"

#include <cstring>

namespace {

// Scans plain bytes by comparing their values and hands back pointers into the caller's own text,
// so nothing is copied and no state is kept between calls. Decimal reading goes through one loop
// in read_decimal, which saturates at 64 bits. Both parse_decimal forms rest on it and clamp its
// result to int32.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

const char *skip_blanks(const char *text) {
  if (!text) return nullptr;
  while (is_blank_char(*text)) ++text;
  return text;
}

const char *skip_blanks(const char *text, const char *end) {
  while (text < end && is_blank_char(*text)) ++text;
  return text;
}

int is_blank(const char *text) { return *skip_blanks(text) == '\0' ? 1 : 0; }

const char *skip_spaces(const char *text) {
  while (*text == ' ') ++text;
  return text;
}

const char *skip_spaces_tabs(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

const char *find_crlf(const char *from, const char *end) {
  const char *p = from;
  while (p + 1 < end) {
    // The search leaves out the last byte, so p[1] below is always inside the range; a CR that
    // ends the range is not reported.
    const void *cr = std::memchr(p, '\r', static_cast<size_t>(end - 1 - p));
    if (!cr) return nullptr;
    p = static_cast<const char *>(cr);
    if (p[1] == '\n') return p;
    ++p;
  }
  return nullptr;
}

bool holds_control_byte(const char *text, size_t length, bool tab_allowed) {
  for (size_t i = 0; i < length; ++i) {
    if (is_control_byte(text[i]) && !(tab_allowed && text[i] == '\t')) return true;
  }
  return false;
}

bool is_token(const char *text, size_t length) {
  static const char kTokenMarks[] = "!#$%&'*+-.^_`|~";
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // strchr also matches the terminating NUL of kTokenMarks, so a NUL byte has to be ruled out
    // first.
    if (!alnum && (c == '\0' || !std::strchr(kTokenMarks, c))) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_number_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char *skip_number_prologue(const char *text, const char *end, bool *negative) {
  const char *p = text;
  while (p < end && is_number_space(*p)) ++p;
  *negative = false;
  // Takes one sign only: "+-5" stops at the '-', and the reader then finds no digits.
  if (p < end && (*p == '+' || *p == '-')) *negative = *p++ == '-';
  return p;
}

decimal_reading read_decimal(const char *text, const char *end, decimal_mode mode) {
  decimal_reading r{0, false, false, text};
  const char *p =
      mode == decimal_mode::kLenient ? skip_number_prologue(text, end, &r.negative) : text;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    r.has_digits = true;
    auto digit = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so the value cannot wrap. Once at UINT64_MAX it stays there, while
    // the loop still steps over the remaining digits.
    r.value = r.value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : r.value * 10 + digit;
  }
  r.stop = p;
  return r;
}

int32_t parse_decimal(const char *text, const char *end) {
  decimal_reading r = read_decimal(text, end, decimal_mode::kLenient);
  // 2147483648, the magnitude of INT32_MIN, does not fit int32_t, so it is caught before the cast
  // and negation.
  constexpr uint64_t kMostNegative = uint64_t{INT32_MAX} + 1;
  if (r.negative) return r.value >= kMostNegative ? INT32_MIN : -static_cast<int32_t>(r.value);
  return r.value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r.value);
}

int32_t parse_decimal(const char *text) { return parse_decimal(text, text + std::strlen(text)); }

size_t write_decimal(uint64_t value, char *out) {
  char digits[kDecimalDigitsMax];
  size_t n = 0;
  // Runs at least once, so 0 gives "0". Digits come lowest first: 120 is stored as 0, 2, 1 and
  // then reversed.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}
