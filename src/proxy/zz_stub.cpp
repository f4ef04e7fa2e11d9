// Placeholder until the module lands: delete this file when implementing.
#include "proxy/proxy.h"
void route_request(bexta_ctx *, bexta_request *req) { req->via_proxy = 0; }
extern "C" {
BEXTA_API bexta_status BEXTA_CALL bextasp_set_proxy(bexta_ctx *, const char *) { return 0; }
BEXTA_API bexta_status BEXTA_CALL bextasnp_set_no_proxy(bexta_ctx *, const char *) { return 0; }
}
