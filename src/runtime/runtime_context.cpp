// Building and tearing down the runtime context of a client context.
#include <cstring>

#include "runtime/runtime.h"

namespace {

// The library's own facility: apart from the one the error manager reports
// its own errors in.
constexpr int32_t kLibraryFacility = 600;

}  // namespace

int runtime_start(bexta_rtctx **where) {
  *where = nullptr;
  rt_root *root = rt_take_root();
  if (!root) return -1;
  rt_heap *heap = rt_mm_default_heap(root->mem_mgr);
  auto *rt = static_cast<bexta_rtctx *>(rt_mm_alloc(heap, sizeof(bexta_rtctx)));
  if (!rt) {
    rt_shutdown();  // give back the use that rt_take_root counted
    return -1;
  }
  std::memset(rt, 0, sizeof *rt);
  rt->heap = heap;
  rt->formatter = rt_fmt_obtain();
  rt->err_mgr = root->err_mgr;
  rt->err_facility = kLibraryFacility;
  *where = rt;
  return 0;
}

int runtime_stop(bexta_rtctx **where) {
  bexta_rtctx *rt = *where;
  if (!rt) return 0;
  rt_mm_release(rt->heap, rt);
  rt_shutdown();
  return 0;
}
