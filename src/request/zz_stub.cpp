// Placeholder until the module lands: delete this file when implementing.
#include "request/request.h"
// Defines the method name table and gives the request functions bodies that touch none of their
// arguments. Pointer results are null and statuses are 0, which callers of the exports read as
// failure. The table is indexed by method number, so GET is 1 and POST is 3, and its order must
// match the method constants.
const char *const kMethodNames[kMethodCount] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
int parse_url(bexta_ctx *, bexta_request *) { return 0; }
void drop_pending(bexta_ctx *, bexta_request *) {}
char *url_encode(bexta_rtctx *, const char *) { return nullptr; }
extern "C" {
BEXTA_API bexta_request *BEXTA_CALL bextacr_create_request(bexta_ctx *, const char *) { return nullptr; }
// The request is not freed and stays as it was.
BEXTA_API bexta_status BEXTA_CALL bextadr_destroy_request(bexta_ctx *, bexta_request *) { return 0; }
BEXTA_API bexta_status BEXTA_CALL bextasm_set_method(bexta_ctx *, bexta_request *, int32_t) { return 0; }
BEXTA_API bexta_status BEXTA_CALL bextasai_set_auth_info(bexta_ctx *, bexta_request *, const char *, const char *) { return 0; }
BEXTA_API bexta_status BEXTA_CALL bextash_set_headers(bexta_ctx *, bexta_request *, bexen_entryarr *) { return 0; }
BEXTA_API const char *BEXTA_CALL bextaghv_get_header_val(bexta_ctx *, bexta_request *, const char *) { return nullptr; }
// Nothing is written through the out pointer, so the caller's variable keeps its earlier value.
BEXTA_API bexta_status BEXTA_CALL bextagph_get_parsed_header(bexta_ctx *, bexta_request *, bexen_entryarr **) { return 0; }
BEXTA_API const char *BEXTA_CALL bextagi_get_info(bexta_ctx *, bexta_request *, uint32_t) { return nullptr; }
BEXTA_API bexta_status BEXTA_CALL bextasp_set_postdata(bexta_ctx *, bexta_request *, bexen_entryarr *) { return 0; }
}
