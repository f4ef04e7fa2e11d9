// Creating and destroying request handles, and releasing what a handle owns.
#include <cstring>

#include "bexut.h"
#include "request/request.h"
#include "runtime/last_error.h"

void release_owned(bexta_rtctx *rt, char **field) {
  char *block = *field;
  *field = nullptr;
  if (block) heap_free(rt, block);
}

void release_entryarr(bexen_entryarr **field) {
  bexen_entryarr *arr = *field;
  *field = nullptr;
  if (arr) bexenfe_free_entryarr(arr);
}

void drop_pending(bexta_ctx *ctx, bexta_request *req) {
  req->conn.pending_pos = nullptr;
  req->conn.pending_len = 0;
  release_owned(ctx->rtctx, &req->conn.pending_buf);
}

namespace {

// Every field is cleared as it goes, so a failed release part way leaves a
// handle that can be destroyed again without touching a freed block.
void release_request(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  for (char **text : {&req->settings.url, &req->settings.host, &req->settings.path,
                      &req->settings.user, &req->settings.password, &req->auth.realm,
                      &req->auth.nonce, &req->auth.opaque, &req->auth.stale, &req->resp.reason})
    release_owned(rt, text);
  drop_pending(ctx, req);
  release_owned(rt, &req->resp.body_buf);
  release_owned(rt, &req->resp.transfer_encoding);
  release_owned(rt, &req->auth.host);
  // The session says goodbye over the socket, so it ends first.
  if (plat_tls *session = req->conn.tls) {
    req->conn.tls = nullptr;
    plat_tls_close(session);
  }
  if (plat_tls *block = req->conn.tls_block) {
    req->conn.tls_block = nullptr;
    heap_free(rt, block);
  }
  if (req->conn.sock != 0) {
    plat_socket sock = req->conn.sock;
    req->conn.sock = 0;
    plat_close(sock);
  }
  release_entryarr(&req->settings.headers);
  release_entryarr(&req->settings.form);
  release_entryarr(&req->resp.headers);
  heap_free(rt, req);
}

// On the unwinding path of creation only the URL and its parts can be set.
void discard_unfinished(bexta_rtctx *rt, bexta_request *req) {
  heap_free_quiet(rt, req->settings.url);
  heap_free_quiet(rt, req->settings.host);
  heap_free_quiet(rt, req->settings.path);
  heap_free_quiet(rt, req);
}

}  // namespace

extern "C" {

BEXTA_API bexta_request *BEXTA_CALL bextacr_create_request(bexta_ctx *ctx, const char *url) {
  if (!ctx || !ctx->rtctx) return nullptr;
  if (!url) return fail_with(ctx, BEXTA_E_BAD_ARGUMENT, static_cast<bexta_request *>(nullptr));
  bexta_rtctx *rt = ctx->rtctx;
  return run_recorded(ctx, static_cast<bexta_request *>(nullptr), [&]() -> bexta_request * {
    const char *start = skip_blanks(url);
    if (*start == '\0')
      return fail_with(ctx, BEXTA_E_BAD_URL, static_cast<bexta_request *>(nullptr));
    auto *req = static_cast<bexta_request *>(heap_alloc(rt, sizeof(bexta_request)));
    std::memset(req, 0, sizeof *req);
    auto guard = on_unwind([&] { discard_unfinished(rt, req); });
    copy_text(rt, &req->settings.url, start);
    int parsed = parse_url(ctx, req);
    guard.dismiss();
    if (!parsed) {
      release_request(ctx, req);
      return fail_with(ctx, BEXTA_E_BAD_URL, static_cast<bexta_request *>(nullptr));
    }
    req->settings.method = kMethodGet;
    req->settings.mode = ctx->dispatch ? kModeDispatch : kModeEngine;
    return req;
  });
}

BEXTA_API bexta_status BEXTA_CALL bextadr_destroy_request(bexta_ctx *ctx, bexta_request *req) {
  if (!ctx || !ctx->rtctx) return 0;
  return run_in_frame(ctx->rtctx, bexta_status{0}, [&] {
    if (req) release_request(ctx, req);
    return bexta_status{1};
  });
}

}  // extern "C"
