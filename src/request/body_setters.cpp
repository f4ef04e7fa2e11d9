// Setting a request's body: a copy of the host's bytes, or the host's source
// that streams them.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

extern "C" {

BEXTA_API bexta_status BEXTA_CALL bextasb_set_body(bexta_ctx *ctx, bexta_request *req,
                                                   const void *data, int32_t length) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req || length < 0 || (!data && length > 0))
    return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, bexta_status{0}, [&] {
    if (!data) {
      release_body(rt, &req->body);
      return bexta_status{1};
    }
    // The copy is made first: a body that cannot be copied leaves the one
    // set before.
    char *copy = nullptr;
    if (length > 0) {
      copy = static_cast<char *>(heap_alloc(rt, static_cast<size_t>(length)));
      if (!copy) return bexta_status{0};
      std::memcpy(copy, data, static_cast<size_t>(length));
    }
    release_body(rt, &req->body);
    req->body.kind = kBodyBytes;
    req->body.bytes = copy;
    req->body.length = length;
    return bexta_status{1};
  });
}

BEXTA_API bexta_status BEXTA_CALL bextasbs_set_body_source(bexta_ctx *ctx, bexta_request *req,
                                                           bexta_body_source source, void *user,
                                                           int64_t length) {
  if (!ctx || !ctx->rtctx) return 0;
  if (!req || !source || length < kBodyChunked)
    return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, bexta_status{0});
  return run_recorded(ctx, bexta_status{0}, [&] {
    release_body(ctx->rtctx, &req->body);
    req->body.kind = kBodySource;
    req->body.source = source;
    req->body.user = user;
    req->body.length = length;
    return bexta_status{1};
  });
}

}  // extern "C"
