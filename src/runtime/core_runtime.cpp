// Runtime start-up and shut-down counted by users, the case-insensitive
// comparisons and the constant empty text. Taking the root (starting the
// runtime when it is down) and shutting down hold one lock, so that contexts
// made and torn down on different threads count their uses correctly.
#include <atomic>
#include <mutex>

#include "runtime/runtime_internal.h"

namespace {

std::atomic<bool> g_running{false};
rt_root g_root = {nullptr, nullptr};
long g_users = 0;
std::mutex g_lock;

int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

void stop_everything() {
  rt_em_destroy(g_root.err_mgr);
  rt_mm_destroy(g_root.mem_mgr);
  g_root = {nullptr, nullptr};
  g_users = 0;
  g_running = false;
}

// Under the lock: false, with nothing left running, when a part cannot be made.
bool start_everything() {
  g_root.mem_mgr = rt_mm_create();
  g_root.err_mgr = rt_em_create();
  if (!g_root.mem_mgr || !g_root.err_mgr) {
    stop_everything();
    return false;
  }
  g_running = true;
  return true;
}

}  // namespace

const char rt_empty_text[] = "";

bool rt_running() { return g_running; }

rt_root *rt_take_root() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_running && !start_everything()) return nullptr;
  ++g_users;
  return &g_root;
}

void rt_shutdown() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_running || g_users <= 0) return;
  if (--g_users == 0) stop_everything();
}

int rt_strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int d = lower(static_cast<unsigned char>(a[i])) - lower(static_cast<unsigned char>(b[i]));
    if (d != 0 || a[i] == '\0') return d;
  }
  return 0;
}

int rt_stricmp(const char *a, const char *b) { return rt_strnicmp(a, b, static_cast<size_t>(-1)); }
