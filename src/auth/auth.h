// Authorization values (Basic, and Digest in its RFC 2069 form), MD5 and
// Base64, and the parsing of Digest challenges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bexta.h"
#include "request/request.h"

constexpr int kMd5HexSize = 33;

// "Basic " + Base64 of credentials ("ENCBUF", owned by the caller): its length.
int32_t basic_credentials(bexta_ctx *ctx, const char *credentials, char **out);
// The Digest value for the handle's challenge fields: its length, or 0.
int32_t digest_credentials(bexta_ctx *ctx, bexta_request *req, char **out);
// 32 lower-case hex digits of the MD5 digest of text, and a NUL.
void md5_hex(const char *text, char out[kMd5HexSize]);

// Characters of the Base64 text of n bytes, terminator excluded; SIZE_MAX when
// that count does not fit in a size_t.
size_t base64_length(size_t n);
// Writes the Base64 text of the n bytes at in, and a NUL, at out.
void base64_encode(const unsigned char *in, size_t n, char *out);

// Takes the quoted realm of a Basic challenge (the text behind the scheme
// word) into *realm. False when the challenge has no quoted realm; *realm
// is then unchanged.
bool parse_basic_realm(bexta_rtctx *rt, const char *params, char **realm);
// Fills realm, nonce, opaque and stale from a WWW-Authenticate value.
void parse_challenge(bexta_ctx *ctx, const char *challenge, char **realm, char **nonce,
                     char **opaque, char **stale);
