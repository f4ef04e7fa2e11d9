// Runtime state, start-up, the root with its services, shut-down counted by
// users, the case-insensitive comparisons and the constant empty text.
// Start, root and shut-down take one lock, so that contexts made and torn
// down on different threads count their uses correctly.
#include <cstring>
#include <mutex>

#include "runtime/runtime_internal.h"

namespace {

constexpr uint32_t kStateMagic = 0x4B454C52u;

rt_state_rec g_state = {kStateMagic, 0};
rt_root g_root = {nullptr, nullptr, nullptr};
long g_users = 0;
int g_extra_object = 0;
std::mutex g_lock;

int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

void stop_everything() {
  rt_em_destroy(g_root.err_mgr);
  rt_mm_destroy(g_root.mem_mgr);
  g_root = {nullptr, nullptr, nullptr};
  g_state.running = 0;
}

}  // namespace

const char rt_empty_text[] = "";

rt_state_rec *rt_state() { return &g_state; }

void rt_start(const char *const *, const rt_startup_table *) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_state.running) return;
  g_root.mem_mgr = rt_mm_create();
  g_root.err_mgr = rt_em_create();
  g_root.extra_object = &g_extra_object;
  if (!g_root.mem_mgr || !g_root.err_mgr) {
    stop_everything();
    return;
  }
  g_users = 0;
  g_state.running = 1;
}

rt_root *rt_root_get(int) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_state.running) return nullptr;
  ++g_users;
  return &g_root;
}

void rt_shutdown(rt_root *) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_state.running || g_users <= 0) return;
  if (--g_users == 0) stop_everything();
}

void rt_entry() {}

int rt_strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int d = lower(static_cast<unsigned char>(a[i])) - lower(static_cast<unsigned char>(b[i]));
    if (d != 0 || a[i] == '\0') return d;
  }
  return 0;
}

int rt_stricmp(const char *a, const char *b) { return rt_strnicmp(a, b, static_cast<size_t>(-1)); }

void *rt_root_alloc(rt_root *root, size_t size) {
  if (!root || !root->mem_mgr) return nullptr;
  return rt_mm_alloc(rt_mm_default_heap(root->mem_mgr), size, 0, "root", 0);
}

rt_service *rt_root_lookup(rt_root *root, const char *name) {
  if (!root || !name || std::strcmp(name, kRtFormatServiceName) != 0) return nullptr;
  return rt_service_create();
}

void rt_root_release(rt_root *, rt_service *service) { rt_service_destroy(service); }
