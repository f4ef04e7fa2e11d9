// The monotonic clock behind the platform seam on Windows.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;

}  // namespace

int64_t plat_now_ms() {
  // The performance counter runs on every system this library loads on and,
  // unlike the tick count, does not wrap after 49 days.
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  int64_t per_ms = frequency.QuadPart / kMsPerSecond;
  return static_cast<int64_t>(now.QuadPart / (per_ms > 0 ? per_ms : 1));
}
