// Placeholder until the module lands: delete this file when implementing.
#include "http/http.h"
extern "C" {
BEXTA_API bexta_status BEXTA_CALL bextamr_make_request(bexta_ctx *, bexta_request *, char **, int32_t *, int32_t, uint8_t) { return 0; }
BEXTA_API bexta_status BEXTA_CALL bextafmd_fetch_more_data(bexta_ctx *, bexta_request *, char **, int32_t *, int32_t) { return 0; }
}
