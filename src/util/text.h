// The text helpers every module shares. Each name says which characters it
// accepts; none of them allocates (copies into the heap are in bexut.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- pieces of texts ----

// A piece of a text, [begin, begin + length), not NUL-terminated. Where a
// piece may be missing, a null begin says so (an empty piece is there).
struct text_span {
  const char *begin;
  size_t length;
};

// ---- stepping over white space ----

// Steps over spaces, tabs and line feeds (not carriage returns); null stays null.
const char *skip_blanks(const char *text);
inline char *skip_blanks(char *text) {
  return const_cast<char *>(skip_blanks(static_cast<const char *>(text)));
}
// The same within [text, end): never steps past end.
const char *skip_blanks(const char *text, const char *end);
// 1 when text holds nothing but spaces, tabs and line feeds, else 0.
int is_blank(const char *text);
// Steps over spaces only.
const char *skip_spaces(const char *text);
// Steps over spaces and tabs.
const char *skip_spaces_tabs(const char *text);

// ---- lines ----

constexpr size_t kCrlfLength = 2;
// The first CR LF in [from, end), or null.
const char *find_crlf(const char *from, const char *end);
inline char *find_crlf(char *from, const char *end) {
  return const_cast<char *>(find_crlf(static_cast<const char *>(from), end));
}

// ---- control bytes ----

// 0x00-0x1F and 0x7F.
inline bool is_control_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}
// Whether [text, text + length) holds a control byte; with tab_allowed a tab
// does not count.
bool holds_control_byte(const char *text, size_t length, bool tab_allowed);

// ---- tokens ----

// Whether [text, text + length) is an HTTP token (RFC 9110 section 5.6.2):
// at least one byte, each a letter, a digit or one of !#$%&'*+-.^_`|~.
bool is_token(const char *text, size_t length);

// ---- hexadecimal digits ----

// The value of a hexadecimal digit in either letter case, or -1.
int hex_value(char c);

// ---- decimal numbers ----

// The white space a C library number reading steps over (the "C" locale's);
// tested by value, so that bytes above 0x7F never reach a ctype function.
bool is_number_space(char c);
// Steps over what may come before a number's digits as a C library reading
// takes it: white space, then one sign (*negative says whether it was '-').
const char *skip_number_prologue(const char *text, const char *end, bool *negative);

// How the one decimal reader reads [text, end).
enum class decimal_mode : uint8_t {
  kLenient,  // as atoi reads: the prologue, digits up to the first other character
  kStrict,   // digits only, from the first character
};
struct decimal_reading {
  uint64_t value;    // the digits' value; UINT64_MAX once it would pass it
  bool negative;     // a '-' came before the digits (lenient only)
  bool has_digits;   // at least one digit was read
  const char *stop;  // the first character not read
};
decimal_reading read_decimal(const char *text, const char *end, decimal_mode mode);
// The decimal number at the start of [text, end) read as atoi reads one
// (leading white space, a sign, digits up to the first other character; 0
// without digits), but clamped to the int32 range instead of overflowing.
int32_t parse_decimal(const char *text, const char *end);
// The same for a NUL-terminated text.
int32_t parse_decimal(const char *text);

// Room for the digits of any 64-bit unsigned value (no NUL is written).
constexpr size_t kDecimalDigitsMax = 20;
// Writes value's decimal digits at out; their count.
size_t write_decimal(uint64_t value, char *out);

// ---- host and port ----

// An IPv6 address in a "host:port" text (a URL's, a proxy setting's, a
// no-proxy item's) goes in brackets: "[::1]:8080".
struct bracketed_host {
  const char *host;  // the address, without its brackets
  const char *host_end;
  const char *port;  // the text behind the port's colon, or null when there is none
};
// Splits [text, end) when it starts with '[': true when the brackets hold
// an IPv6 address and nothing but a port's colon follows them.
bool split_bracketed_host(const char *text, const char *end, bracketed_host *out);
// Whether a host is written in brackets before a port: an IPv6 address
// (the only kind of host that holds a colon).
bool host_needs_brackets(const char *host);
