// Authorization values (Basic, and Digest in its RFC 2069 form), MD5 and
// Base64, and the parsing of Basic and Digest challenges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "bexta.h"
#include "request/request.h"

constexpr int kMd5HexSize = 33;
constexpr int kHashHexMax = 65;  // a SHA-256 digest in hex, and a NUL

// The Digest algorithms answered, weakest first: of several challenges the
// one with the strongest wins.
enum class digest_algorithm : uint8_t { kMd5, kMd5Sess, kSha256, kSha256Sess };
inline bool uses_sha256(digest_algorithm a) {
  return a == digest_algorithm::kSha256 || a == digest_algorithm::kSha256Sess;
}
inline bool is_session_variant(digest_algorithm a) {
  return a == digest_algorithm::kMd5Sess || a == digest_algorithm::kSha256Sess;
}

// "Basic " + Base64 of credentials, a heap block owned by the caller, at
// *out: its length, or 0 (and *out null) when the block cannot be had.
int32_t basic_credentials(bexta_ctx *ctx, const char *credentials, char **out);
// The Digest value for the handle's challenge fields, a heap block owned by
// the caller, at *out: its length, or 0 (and *out null) when it cannot be
// built. A missing realm, nonce or opaque counts as the empty text.
int32_t digest_credentials(bexta_ctx *ctx, const bexta_request *req, char **out);
// 32 lower-case hex digits of the MD5 digest of text, and a NUL.
void md5_hex(const char *text, char out[kMd5HexSize]);
// The same for the texts joined by ':' (a null text counts as empty).
void md5_hex_joined(std::initializer_list<const char *> texts, char out[kMd5HexSize]);
// The texts joined by ':' and hashed with the algorithm's digest, in
// lower-case hex (32 or 64 digits) and a NUL.
void hash_hex_joined(digest_algorithm algorithm, std::initializer_list<const char *> texts,
                     char out[kHashHexMax]);
// 64 lower-case hex digits of the SHA-256 digest of text, and a NUL.
void sha256_hex(const char *text, char out[kHashHexMax]);

// Characters of the Base64 text of n bytes, terminator excluded; SIZE_MAX when
// that count does not fit in a size_t.
size_t base64_length(size_t n);
// Writes the Base64 text of the n bytes at in, and a NUL, at out.
void base64_encode(const unsigned char *in, size_t n, char *out);

// What parse_basic_realm did. kRealmMissing is the one that reads as false.
enum basic_realm_result : int {
  kRealmMissing = 0,    // no quoted realm: *realm unchanged
  kRealmStored = 1,     // *realm holds a copy of the realm
  kRealmNotCopied = 2,  // the copy could not be made: *realm unchanged
};
// Takes the quoted realm of a Basic challenge (the text behind the scheme
// word) into *realm.
basic_realm_result parse_basic_realm(bexta_rtctx *rt, const char *params, char **realm);
// Fills realm, nonce, opaque and stale from a WWW-Authenticate value. False
// when a value cannot be copied: the fields read before it hold their new
// texts, the others their old ones.
bool parse_challenge(bexta_ctx *ctx, const char *challenge, char **realm, char **nonce,
                     char **opaque, char **stale);
