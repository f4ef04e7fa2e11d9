// The parts of a Digest answer with qop that change from one request to the
// next: the count of each nonce used in the client context, and client
// nonces from the system's random bytes.
#include <cstring>

#include "auth/auth.h"
#include "bexut.h"
#include "platform/platform.h"

// One nonce and how often the context has used it; the text follows the
// record in the same block.
struct digest_nonce_count {
  digest_nonce_count *next;
  uint32_t count;
  char nonce[1];
};

namespace {

constexpr size_t kCnonceBytes = (kCnonceSize - 1) / 2;

// A new record for nonce at the head of the list, the oldest dropped when
// more than kNonceCountsKept would be kept: a nonce that old has most likely
// expired at its server.
digest_nonce_count *add_count(bexta_rtctx *rt, const char *nonce) {
  size_t length = std::strlen(nonce);
  auto *record =
      static_cast<digest_nonce_count *>(heap_alloc(rt, sizeof(digest_nonce_count) + length));
  if (!record) return nullptr;
  record->next = rt->nonce_counts;
  record->count = 0;
  std::memcpy(record->nonce, nonce, length + 1);
  rt->nonce_counts = record;
  size_t kept = 1;
  for (digest_nonce_count *r = record; r->next; r = r->next) {
    if (++kept > kNonceCountsKept) {
      digest_nonce_count *oldest = r->next;
      r->next = nullptr;
      heap_free(rt, oldest);
      break;
    }
  }
  return record;
}

}  // namespace

uint32_t next_nonce_count(bexta_rtctx *rt, const char *nonce) {
  const char *text = nonce ? nonce : "";
  digest_nonce_count *record = rt->nonce_counts;
  while (record && std::strcmp(record->nonce, text) != 0) record = record->next;
  if (!record) record = add_count(rt, text);
  if (!record) return 0;
  // Past 2^32 - 1 uses the count would wrap to a value the server has seen.
  if (record->count != UINT32_MAX) ++record->count;
  return record->count;
}

void release_nonce_counts(bexta_rtctx *rt) {
  digest_nonce_count *record = rt->nonce_counts;
  rt->nonce_counts = nullptr;
  while (record) {
    digest_nonce_count *next = record->next;
    heap_free(rt, record);
    record = next;
  }
}

bool make_cnonce(char out[kCnonceSize]) {
  unsigned char bytes[kCnonceBytes];
  if (!plat_random_bytes(bytes, sizeof bytes)) return false;
  bytes_to_hex(bytes, sizeof bytes, out);
  return true;
}
