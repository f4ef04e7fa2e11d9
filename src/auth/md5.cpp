// The MD5 message digest (RFC 1321), used for Digest credentials.
#include <cstddef>
#include <cstdint>

#include "auth/hash.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t fun_f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t fun_g(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t fun_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t fun_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts, four for each round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine-derived constants T[1..64].
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Which message word each step of a round takes.
inline size_t word_index(int round, int step) {
  switch (round) {
    case 0:
      return static_cast<size_t>(step);
    case 1:
      return static_cast<size_t>((1 + 5 * step) % 16);
    case 2:
      return static_cast<size_t>((5 + 3 * step) % 16);
    default:
      return static_cast<size_t>((7 * step) % 16);
  }
}

inline uint32_t round_function(int round, uint32_t b, uint32_t c, uint32_t d) {
  switch (round) {
    case 0:
      return fun_f(b, c, d);
    case 1:
      return fun_g(b, c, d);
    case 2:
      return fun_h(b, c, d);
    default:
      return fun_i(b, c, d);
  }
}

void transform(uint32_t state[4], const unsigned char block[kHashBlockSize]) {
  uint32_t x[16];
  for (size_t i = 0; i < 16; ++i) {
    const unsigned char *p = block + 4 * i;
    x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int round = 0; round < 4; ++round) {
    for (int step = 0; step < 16; ++step) {
      uint32_t sum = a + round_function(round, b, c, d) + x[word_index(round, step)] +
                     kSine[round * 16 + step];
      a = d;
      d = c;
      c = b;
      b = b + rotl(sum, kShift[round][step % 4]);
    }
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  wipe_secret(x, sizeof x);
}

}  // namespace

void md5_init(md5_context *ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->bits = 0;
}

void md5_update(md5_context *ctx, const unsigned char *input, size_t len) {
  size_t used = static_cast<size_t>(ctx->bits >> 3) & (kHashBlockSize - 1);
  ctx->bits += uint64_t(len) * 8;
  feed_blocks(ctx->block, used, input, len,
              [ctx](const unsigned char *block) { transform(ctx->state, block); });
}

void md5_final(md5_context *ctx, unsigned char digest[kMd5DigestSize]) {
  // The bit count goes in little-endian order, unlike SHA-256's.
  unsigned char length[8];
  for (size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(ctx->bits >> (8 * i));
  size_t used = static_cast<size_t>(ctx->bits >> 3) & (kHashBlockSize - 1);
  md5_update(ctx, kHashPadding, hash_padding_length(used));
  md5_update(ctx, length, sizeof length);
  for (size_t i = 0; i < kMd5DigestSize; ++i) {
    digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (8 * (i % 4)));
  }
  wipe_secret(ctx, sizeof *ctx);
}
