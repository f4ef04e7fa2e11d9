// Random bytes for the library's nonces, from OpenSSL's generator, which the
// library links already for TLS and which seeds itself from the system.
#include <openssl/rand.h>

#include <climits>

#include "platform/platform.h"

bool plat_random_bytes(unsigned char *out, size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) return false;
  return RAND_bytes(out, static_cast<int>(size)) == 1;
}
