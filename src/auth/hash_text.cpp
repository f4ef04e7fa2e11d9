// The digests of Digest authentication as the protocol writes them: the
// texts joined by ':' and hashed, in lower-case hex.
#include <cstring>

#include "auth/auth.h"
#include "auth/hash.h"

const unsigned char kHashPadding[kHashBlockSize] = {0x80};

void wipe_secret(void *where, size_t size) {
  volatile unsigned char *p = static_cast<volatile unsigned char *>(where);
  while (size--) *p++ = 0;
}

void bytes_to_hex(const unsigned char *bytes, size_t size, char *out) {
  static const char kHexDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  out[2 * size] = '\0';
}

namespace {

const unsigned char kJoiner = ':';

// Feeds the texts joined by ':' (a null text counts as empty) to update.
template <typename Update>
void feed_joined(std::initializer_list<const char *> texts, Update &&update) {
  bool first = true;
  for (const char *text : texts) {
    if (!first) update(&kJoiner, 1);
    first = false;
    if (text) update(reinterpret_cast<const unsigned char *>(text), std::strlen(text));
  }
}

// The texts joined, hashed with one digest's steps, in hex at out.
template <typename Context, size_t DigestSize>
void joined_hex(void (*init)(Context *), void (*update)(Context *, const unsigned char *, size_t),
                void (*final)(Context *, unsigned char *),
                std::initializer_list<const char *> texts, char *out) {
  Context ctx;
  unsigned char digest[DigestSize];
  init(&ctx);
  feed_joined(texts, [&](const unsigned char *p, size_t n) { update(&ctx, p, n); });
  final(&ctx, digest);
  bytes_to_hex(digest, DigestSize, out);
  wipe_secret(digest, sizeof digest);
}

void md5_joined(std::initializer_list<const char *> texts, char *out) {
  joined_hex<md5_context, kMd5DigestSize>(md5_init, md5_update, md5_final, texts, out);
}

}  // namespace

void md5_hex(const char *text, char out[kMd5HexSize]) { md5_joined({text}, out); }

void hash_hex_joined(digest_algorithm algorithm, std::initializer_list<const char *> texts,
                     char out[kHashHexMax]) {
  if (uses_sha256(algorithm))
    joined_hex<sha256_context, kSha256DigestSize>(sha256_init, sha256_update, sha256_final, texts,
                                                  out);
  else
    md5_joined(texts, out);
}

void sha256_hex(const char *text, char out[kHashHexMax]) {
  hash_hex_joined(digest_algorithm::kSha256, {text}, out);
}
