// Reading the port numbers of proxy texts and no-proxy items the way atoi
// does, without its undefined behaviour on overflow.
#include <cstdint>

#include "proxy/proxy.h"

namespace {

// The white space atoi skips in the "C" locale; tested by value so that
// bytes above 0x7F never reach a ctype function.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int64_t kMagnitudeLimit = int64_t(INT32_MAX) + 1;

}  // namespace

int32_t parse_decimal(const char *text, const char *end) {
  const char *p = text;
  while (p < end && is_space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Digits beyond the limit no longer change the clamped result.
  int64_t magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (magnitude < kMagnitudeLimit) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) return magnitude >= kMagnitudeLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}
