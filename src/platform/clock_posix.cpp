// The monotonic clock behind the platform seam on POSIX.
#include <ctime>

#include "platform/platform.h"

int64_t plat_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}
