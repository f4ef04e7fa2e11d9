// Reading the outcome of the last exchange: status line texts, realm,
// headers, the URL last sent, the redirects that led there and the peer last
// connected to, by name and by address.
#include "request/request.h"

#include "bexut.h"

namespace {

const char *info_text(const bexta_request *req, uint32_t type) {
  switch (type) {
    case BEXTA_INFO_STATUS:
      return req->resp.status;
    case BEXTA_INFO_VERSION:
      return req->resp.version;
    case BEXTA_INFO_REASON:
      return req->resp.reason;
    case BEXTA_INFO_REALM:
      return req->auth.realm;
    case BEXTA_INFO_URL:
      return req->outcome.url;
    case BEXTA_INFO_PEER:
      return req->outcome.peer;
    case BEXTA_INFO_REDIRECTS:
      return req->outcome.url ? req->outcome.redirects_text : nullptr;
    case BEXTA_INFO_PEER_ADDRESS:
      return req->outcome.peer_address[0] ? req->outcome.peer_address : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

BEXTA_API const char *BEXTA_CALL bextaghv_get_header_val(bexta_ctx *ctx, bexta_request *req,
                                                         const char *name) {
  if (!ctx || !ctx->rtctx || !req) return nullptr;
  return run_in_frame(ctx->rtctx, static_cast<const char *>(nullptr), [&]() -> const char * {
    if (!name) return nullptr;
    return bexen_find_value(req->resp.headers, name, -1);
  });
}

// The array stays the request's: release_response frees it later, so a caller that frees it too
// would release it twice.
BEXTA_API bexta_status BEXTA_CALL bextagph_get_parsed_header(bexta_ctx *ctx, bexta_request *req,
                                                             bexen_entryarr **out) {
  if (!ctx || !ctx->rtctx || !req) return 0;
  return run_in_frame(ctx->rtctx, bexta_status{0}, [&] {
    if (!out) return bexta_status{0};
    *out = req->resp.headers;
    // Success means that *out was written, not that there are headers: *out is null when the
    // request holds none.
    return bexta_status{1};
  });
}

BEXTA_API const char *BEXTA_CALL bextagi_get_info(bexta_ctx *ctx, bexta_request *req,
                                                  uint32_t type) {
  if (!ctx || !ctx->rtctx || !req) return nullptr;
  return run_in_frame(ctx->rtctx, static_cast<const char *>(nullptr),
                      [&] { return info_text(req, type); });
}

}  // extern "C"
