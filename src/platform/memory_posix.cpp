// Advice on large heap blocks for POSIX systems: transparent huge pages.
#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr uintptr_t kPageSize = 4096;

}  // namespace

void plat_advise_large_block(void *block, size_t size) {
#ifdef MADV_HUGEPAGE
  // Only whole pages inside the block: the advice covers what it starts on.
  uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kPageSize - 1) & ~(kPageSize - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kPageSize - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}
