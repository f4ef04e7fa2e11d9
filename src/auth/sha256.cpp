// The SHA-256 message digest (FIPS 180-4), used for Digest credentials with
// the SHA-256 algorithms.
#include <cstddef>
#include <cstdint>

#include "auth/hash.h"

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr size_t kScheduleWords = 64;

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
inline uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
inline uint32_t majority(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }

void transform(uint32_t state[8], const unsigned char block[kHashBlockSize]) {
  uint32_t w[kScheduleWords];
  for (size_t i = 0; i < 16; ++i) {
    const unsigned char *p = block + 4 * i;
    w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  for (size_t i = 16; i < kScheduleWords; ++i)
    w[i] = small_sigma1(w[i - 2]) + w[i - 7] + small_sigma0(w[i - 15]) + w[i - 16];
  uint32_t v[8];
  for (size_t i = 0; i < 8; ++i) v[i] = state[i];
  for (size_t i = 0; i < kScheduleWords; ++i) {
    // v holds a, b, c, d, e, f, g, h.
    uint32_t t1 = v[7] + big_sigma1(v[4]) + choose(v[4], v[5], v[6]) + kRound[i] + w[i];
    uint32_t t2 = big_sigma0(v[0]) + majority(v[0], v[1], v[2]);
    for (size_t j = 7; j > 0; --j) v[j] = v[j - 1];
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (size_t i = 0; i < 8; ++i) state[i] += v[i];
  wipe_secret(w, sizeof w);
  wipe_secret(v, sizeof v);
}

}  // namespace

void sha256_init(sha256_context *ctx) {
  for (size_t i = 0; i < 8; ++i) ctx->state[i] = kInitial[i];
  ctx->bits = 0;
}

void sha256_update(sha256_context *ctx, const unsigned char *input, size_t len) {
  size_t used = static_cast<size_t>(ctx->bits >> 3) & (kHashBlockSize - 1);
  ctx->bits += uint64_t(len) * 8;
  feed_blocks(ctx->block, used, input, len,
              [ctx](const unsigned char *block) { transform(ctx->state, block); });
}

void sha256_final(sha256_context *ctx, unsigned char digest[kSha256DigestSize]) {
  // The bit count goes in big-endian order, unlike MD5's.
  unsigned char length[8];
  for (size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(ctx->bits >> (56 - 8 * i));
  size_t used = static_cast<size_t>(ctx->bits >> 3) & (kHashBlockSize - 1);
  sha256_update(ctx, kHashPadding, hash_padding_length(used));
  sha256_update(ctx, length, sizeof length);
  for (size_t i = 0; i < kSha256DigestSize; ++i)
    digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
  wipe_secret(ctx, sizeof *ctx);
}
