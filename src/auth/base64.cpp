// Base64 with the standard alphabet and '=' padding, without line breaks.
#include <cstdint>

#include "auth/auth.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

}  // namespace

size_t base64_length(size_t n) {
  size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
  if (groups > SIZE_MAX / 4) return SIZE_MAX;
  return groups * 4;
}

void base64_encode(const unsigned char *in, size_t n, char *out) {
  for (; n >= 3; n -= 3, in += 3) {
    uint32_t bits = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
    *out++ = kAlphabet[bits >> 18];
    *out++ = kAlphabet[(bits >> 12) & 0x3f];
    *out++ = kAlphabet[(bits >> 6) & 0x3f];
    *out++ = kAlphabet[bits & 0x3f];
  }
  if (n > 0) {
    // The missing bytes count as zero bits; characters made only of them are '='.
    uint32_t bits = uint32_t(in[0]) << 16 | (n == 2 ? uint32_t(in[1]) << 8 : 0);
    *out++ = kAlphabet[bits >> 18];
    *out++ = kAlphabet[(bits >> 12) & 0x3f];
    *out++ = n == 2 ? kAlphabet[(bits >> 6) & 0x3f] : kPad;
    *out++ = kPad;
  }
  *out = '\0';
}
