// Authorization values (Basic, and Digest with or without qop), MD5, SHA-256
// and Base64, nonce counts and client nonces, and the parsing of Basic and
// Digest challenges with the choice among several.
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
// What one Digest answer covers: the credentials, the challenge, and the
// request it goes with. Null texts count as empty.
struct digest_request {
  const char *user;
  const char *password;
  const char *realm;
  const char *nonce;
  const char *opaque;
  digest_algorithm algorithm;
  bool algorithm_named;  // the challenge named its algorithm
  bool qop_auth;         // answer with qop=auth, nc and cnonce
  const char *method;
  const char *uri;  // the request target as the request line carries it
  const char *cnonce;
  uint32_t nc;  // this answer's count of the nonce
};
// The Digest value, a heap block owned by the caller, at *out: its length,
// or 0 (and *out null) when it cannot be built. Quotation marks and
// backslashes in quoted values are escaped.
int32_t digest_credentials(bexta_ctx *ctx, const digest_request &d, char **out);
// A new client nonce: 32 hex digits of the system's random bytes. False
// when the system gave none.
bool make_cnonce(char out[kCnonceSize]);
// The count of this use of the nonce within the context: 1 for a nonce not
// seen before, then 2, 3, ...; 0 when the record cannot be had. The context
// remembers the most recent kNonceCountsKept nonces.
constexpr size_t kNonceCountsKept = 32;
uint32_t next_nonce_count(bexta_rtctx *rt, const char *nonce);
// Releases the context's nonce counts.
void release_nonce_counts(bexta_rtctx *rt);

// The 2 * size lower-case hex digits of the bytes, and a NUL, at out.
void bytes_to_hex(const unsigned char *bytes, size_t size, char *out);
// 32 lower-case hex digits of the MD5 digest of text, and a NUL.
void md5_hex(const char *text, char out[kMd5HexSize]);
// The texts joined by ':' (a null text counts as empty) and hashed with the
// algorithm's digest, in lower-case hex (32 or 64 digits) and a NUL.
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

// Where the challenge chosen to be answered goes: the server's (the
// handle's realm, nonce, opaque, stale) or the proxy's.
struct challenge_target {
  char **realm;
  char **nonce;
  char **opaque;
  char **stale;
  digest_terms *terms;
};
enum class challenge_pick : uint8_t { kNone, kBasic, kDigest, kDigestUnanswerable, kNoMemory };
// Reads every challenge of the headers named name (several lines, several
// challenges in one value) and keeps the one to answer: the Digest challenge
// of the strongest algorithm the library answers (with no qop, or a qop
// offering auth), else a Basic challenge with a quoted realm. For Digest the
// four texts are replaced (a parameter the challenge lacks leaves none) and
// the terms set; for Basic only the realm is. kDigestUnanswerable, with the
// realm stored, when there are only Digest challenges of other algorithms or
// qop; kNone when no challenge can be read; kNoMemory when a copy could not
// be made.
challenge_pick pick_challenge(bexta_rtctx *rt, bexen_entryarr *headers, const char *name,
                              const challenge_target &target);
