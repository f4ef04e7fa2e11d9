// Building and tearing down the runtime context of a client context.
#include <cstring>

#include "runtime/runtime.h"

namespace {

const char *const kProgramNames[] = {"bexta", nullptr};
const rt_startup_table kStartupTable = {rt_entry};
constexpr int32_t kFacilityLow = 600;
constexpr int32_t kFacilityHigh = 666;
constexpr int kStartAttempts = 3;

// The runtime root, the runtime started first when it is not running; null
// when it cannot be had. The last context of another thread may stop the
// runtime between our look at its state and our taking the root: then it is
// started again.
rt_root *take_root() {
  rt_root *root = nullptr;
  for (int attempt = 0; attempt < kStartAttempts && !root; ++attempt) {
    rt_state_rec *state = rt_state();
    if (!state || state->running == 0) rt_start(kProgramNames, &kStartupTable);
    root = rt_root_get(0);
  }
  return root;
}

// The formatting service and its formatter; false, holding neither, when
// there is none.
bool take_formatter(bexta_rtctx *rt, rt_root *root) {
  rt->fmt_service = rt_root_lookup(root, kRtFormatServiceName);
  rt->formatter = rt->fmt_service ? rt_fmt_obtain(rt->fmt_service) : nullptr;
  if (rt->formatter) return true;
  if (rt->fmt_service) rt_root_release(root, rt->fmt_service);
  return false;
}

}  // namespace

int runtime_start(bexta_rtctx **where, const char *component) {
  rt_root *root = take_root();
  *where = nullptr;
  if (!root) return -1;
  auto *rt = static_cast<bexta_rtctx *>(rt_root_alloc(root, sizeof(bexta_rtctx)));
  *where = rt;
  if (!rt) {
    rt_shutdown(root);  // give back the use that rt_root_get counted
    return -1;
  }
  std::memset(rt, 0, sizeof *rt);
  rt->root = root;
  rt->mem_mgr = root->mem_mgr;
  rt->heap = rt_mm_default_heap(rt->mem_mgr);
  if (!take_formatter(rt, root)) {
    rt_mm_release(rt->heap, rt, 0);
    *where = nullptr;
    rt_shutdown(root);
    return -1;
  }
  rt->extra_object = root->extra_object;
  rt->err_mgr = root->err_mgr;
  rt->err_facility = rt_em_register(rt->err_mgr, 0, "PLM", "PLM", kFacilityLow, kFacilityHigh);
  rt->component = component;
  return 0;
}

int runtime_stop(bexta_rtctx **where) {
  bexta_rtctx *rt = *where;
  if (!rt) return 0;
  rt_root *root = rt->root;
  rt_em_deregister(rt->err_mgr, rt->err_facility);
  rt_fmt_release(rt->formatter);
  rt_root_release(root, rt->fmt_service);
  rt_mm_release(rt->heap, rt, 0);
  rt_shutdown(nullptr);
  return 0;
}
