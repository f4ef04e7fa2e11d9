// Creating and destroying request handles.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

namespace {

void release_request(bexta_rtctx *rt, bexta_request *req) {
  release_settings(rt, &req->settings);
  release_auth_state(rt, &req->auth);
  release_proxy_auth_state(rt, &req->proxy_auth);
  release_connection(rt, &req->conn);
  release_response(rt, &req->resp);
  release_body(rt, &req->body);
  release_outcome(rt, &req->outcome);
  heap_free(rt, req);
}

}  // namespace

extern "C" {

BEXTA_API bexta_request *BEXTA_CALL bextacr_create_request(bexta_ctx *ctx, const char *url) {
  if (!ctx || !ctx->rtctx) return nullptr;
  if (!url) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, static_cast<bexta_request *>(nullptr));
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, static_cast<bexta_request *>(nullptr), [&]() -> bexta_request * {
    // Blanks around the URL are dropped. A control byte (tab included) or DEL
    // within it would split the request line, or through a proxy the Host
    // line; a space is %-encoded, as browsers do.
    const char *start = skip_blanks(url);
    size_t length = trimmed_length(start, std::strlen(start));
    if (length == 0 || holds_control_byte(start, length, false))
      return fail_with(ctx, BEXTA_E_BAD_URL, static_cast<bexta_request *>(nullptr));
    auto req = heap_new<bexta_request>(rt);
    if (!req) return nullptr;
    std::memset(req.get(), 0, sizeof(bexta_request));
    // Until the handle is handed out, the URL is the one block it owns
    // besides the host and path that a successful parse stores.
    heap_owned<char> owned_url(rt, url_for_target(rt, start, length, target_escapes::kSpaces));
    if (!owned_url) return nullptr;
    req->settings.url = owned_url.get();
    url_parse_result parsed = parse_url(ctx, req.get());
    if (parsed == kUrlNoMemory) return nullptr;
    if (parsed == kUrlRefused)
      return fail_with(ctx, BEXTA_E_BAD_URL, static_cast<bexta_request *>(nullptr));
    owned_url.take();
    req->settings.method = BEXTA_METHOD_GET;
    req->settings.mode = ctx->dispatch ? kModeDispatch : kModeEngine;
    return req.take();
  });
}

BEXTA_API bexta_status BEXTA_CALL bextadr_destroy_request(bexta_ctx *ctx, bexta_request *req) {
  if (!ctx || !ctx->rtctx) return 0;
  return run_in_frame(ctx->rtctx, bexta_status{0}, [&] {
    // A null request is nothing to release and still counts as success.
    if (req) release_request(ctx->rtctx, req);
    return bexta_status{1};
  });
}

}  // extern "C"
