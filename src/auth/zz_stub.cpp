// Placeholder until the module lands: delete this file when implementing.
#include "auth/auth.h"
int32_t basic_credentials(bexta_ctx *, const char *, char **out) { *out = nullptr; return 0; }
int32_t digest_credentials(bexta_ctx *, bexta_request *, char **out) { *out = nullptr; return 0; }
void md5_hex(const char *, char out[kMd5HexSize]) { out[0] = 0; }
void parse_challenge(bexta_ctx *, const char *, char **, char **, char **, char **) {}
