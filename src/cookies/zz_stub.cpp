// Placeholder until the module lands: delete this file when implementing.
#include "cookies/cookies.h"
void store_response_cookies(bexta_ctx *, bexta_request *) {}
char *select_cookies(bexta_ctx *, bexta_request *) { return nullptr; }
void release_cookie_jar(bexta_ctx *) {}
