// The Basic Authorization value: "Basic " and the Base64 of user:password.
#include <cstdint>
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"

namespace {

const char kBasicPrefix[] = "Basic ";
constexpr size_t kBasicPrefixLen = sizeof kBasicPrefix - 1;

}  // namespace

int32_t basic_credentials(bexta_ctx *ctx, const char *credentials, char **out) {
  bexta_rtctx *rt = ctx->rtctx;
  *out = nullptr;
  size_t n = std::strlen(credentials);
  // The block is sized from the text, so credentials of any length fit. A
  // value whose length the result cannot carry is refused as too large.
  size_t encoded = base64_length(n);
  if (encoded > static_cast<size_t>(INT32_MAX) - kBasicPrefixLen) {
    refuse_too_large(rt);
    return 0;
  }
  size_t length = kBasicPrefixLen + encoded;
  auto *value = static_cast<char *>(heap_alloc(rt, length + 1));
  if (!value) return 0;
  std::memcpy(value, kBasicPrefix, kBasicPrefixLen);
  base64_encode(reinterpret_cast<const unsigned char *>(credentials), n, value + kBasicPrefixLen);
  *out = value;
  return static_cast<int32_t>(length);
}
