// Creating the client context and tearing its runtime context down.
#include <cstring>

#include "bexut.h"
#include "platform/platform.h"

namespace {

const char kComponent[] = "zup";

}  // namespace

extern "C" {

BEXTA_API bexta_ctx *BEXTA_CALL bextari_initialize(void) {
  plat_net_startup();
  bexta_rtctx *rt = nullptr;
  // Every way out without a context gives back the sockets start-up it took.
  if (runtime_start(&rt, kComponent) != 0) {
    plat_net_cleanup();
    return nullptr;
  }
  // No frame: a failed allocation raises, the raise returns, and so does a
  // null block.
  bexta_ctx *ctx = nullptr;
  run_unframed(
      [&] { ctx = static_cast<bexta_ctx *>(heap_alloc(rt, sizeof(bexta_ctx), "BEXTASES")); });
  if (!ctx) {
    runtime_stop(&rt);
    plat_net_cleanup();
    return nullptr;
  }
  std::memset(ctx, 0, sizeof *ctx);
  ctx->rtctx = rt;
  return ctx;
}

BEXTA_API int32_t BEXTA_CALL bextarc_cleanup(bexta_rtctx **where) {
  // No word at all is a bad argument: touch nothing, not even the sockets count.
  if (!where) return 0;
  bexta_rtctx *rt = *where;
  plat_net_cleanup();
  return runtime_stop(&rt);
}

}  // extern "C"
