// The two message digests Digest authentication uses, MD5 (RFC 1321) and
// SHA-256 (FIPS 180-4), as init/update/final steps, and the wipe that clears
// what they leave behind.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHashBlockSize = 64;  // both digests take 64-byte blocks
constexpr size_t kMd5DigestSize = 16;
constexpr size_t kSha256DigestSize = 32;

struct md5_context {
  uint32_t state[4];
  uint64_t bits;  // bits processed, modulo 2^64
  unsigned char block[kHashBlockSize];
};
void md5_init(md5_context *ctx);
void md5_update(md5_context *ctx, const unsigned char *input, size_t len);
// Writes the digest and wipes the context.
void md5_final(md5_context *ctx, unsigned char digest[kMd5DigestSize]);

struct sha256_context {
  uint32_t state[8];
  uint64_t bits;  // bits processed, modulo 2^64
  unsigned char block[kHashBlockSize];
};
void sha256_init(sha256_context *ctx);
void sha256_update(sha256_context *ctx, const unsigned char *input, size_t len);
// Writes the digest and wipes the context.
void sha256_final(sha256_context *ctx, unsigned char digest[kSha256DigestSize]);

// Both digests buffer their input in 64-byte blocks: feeds len bytes into
// block (used bytes already there), runs transform on each block that fills,
// and returns how many bytes the block then holds.
template <typename Transform>
size_t feed_blocks(unsigned char *block, size_t used, const unsigned char *input, size_t len,
                   Transform &&transform) {
  while (len > 0) {
    size_t take = kHashBlockSize - used;
    if (take > len) take = len;
    for (size_t i = 0; i < take; ++i) block[used + i] = input[i];
    used += take;
    input += take;
    len -= take;
    if (used == kHashBlockSize) {
      transform(block);
      used = 0;
    }
  }
  return used;
}

// Both pad alike: a 0x80 byte, then zeros up to 56 bytes modulo 64, where
// the 8-byte bit count goes. The padding for a last block holding used bytes.
constexpr size_t kHashLengthAt = 56;
inline size_t hash_padding_length(size_t used) {
  return used < kHashLengthAt ? kHashLengthAt - used : kHashBlockSize + kHashLengthAt - used;
}
extern const unsigned char kHashPadding[kHashBlockSize];

// The contexts and scratch words hold material derived from secrets (the
// password goes through here), so they are wiped after use. The volatile
// stores keep the compiler from dropping a wipe of storage that dies next.
void wipe_secret(void *where, size_t size);
