// The memory manager: one default heap over the C allocator. Each block carries
// a small header with its real capacity, so that growing a block by small steps
// reuses the slack left by an earlier geometric growth instead of copying.
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/runtime_internal.h"

namespace {

constexpr size_t kHeaderSize = 16;  // keeps the caller's block 16-byte aligned
constexpr uint32_t kBlockMagic = 0xB1E55EDu;
// No single block may be larger: a hostile length must fail, not commit gigabytes.
constexpr size_t kMaxBlock = size_t(1) << 30;

struct block_header {
  size_t capacity;
  uint32_t magic;
};

long g_live = 0;

#ifdef BEXTA_FAULT_INJECTION
long g_fail_at[3] = {0, 0, 0};
bool injected_failure(int op) {
  if (g_fail_at[op] == 0) return false;
  return --g_fail_at[op] == 0;
}
#else
bool injected_failure(int) { return false; }
#endif

block_header *header_of(void *block) {
  return reinterpret_cast<block_header *>(static_cast<char *>(block) - kHeaderSize);
}

void *block_of(block_header *header) { return reinterpret_cast<char *>(header) + kHeaderSize; }

block_header *raw_alloc(size_t capacity) {
  if (capacity > kMaxBlock) return nullptr;
  auto *h = static_cast<block_header *>(std::malloc(capacity + kHeaderSize));
  if (!h) return nullptr;
  h->capacity = capacity;
  h->magic = kBlockMagic;
  return h;
}

}  // namespace

struct rt_heap {
  int unused;
};

struct rt_memory_manager {
  rt_heap heap;
};

rt_memory_manager *rt_mm_create() { return new (std::nothrow) rt_memory_manager{}; }

void rt_mm_destroy(rt_memory_manager *mm) { delete mm; }

rt_heap *rt_mm_default_heap(rt_memory_manager *mm) { return mm ? &mm->heap : nullptr; }

void *rt_mm_alloc(rt_heap *heap, size_t size, int, const char *, int) {
  if (!heap || injected_failure(0)) return nullptr;
  block_header *h = raw_alloc(size ? size : 1);
  if (!h) return nullptr;
  ++g_live;
  return block_of(h);
}

void *rt_mm_realloc(rt_heap *heap, void *block, size_t new_size, size_t, int, const char *,
                    size_t) {
  if (!heap || injected_failure(1)) return nullptr;
  if (!block) return rt_mm_alloc(heap, new_size, 0, nullptr, 0);
  block_header *h = header_of(block);
  if (new_size <= h->capacity) return block;
  if (new_size > kMaxBlock) return nullptr;
  size_t grown = h->capacity + h->capacity / 2;
  size_t capacity = new_size > grown ? new_size : grown;
  if (capacity > kMaxBlock) capacity = kMaxBlock;
  void *moved = std::realloc(h, capacity + kHeaderSize);
  if (!moved) return nullptr;
  h = static_cast<block_header *>(moved);
  h->capacity = capacity;
  return block_of(h);
}

int rt_mm_release(rt_heap *heap, void *block, int) {
  if (!heap || !block || injected_failure(2)) return -1;
  block_header *h = header_of(block);
  if (h->magic != kBlockMagic) return -1;
  h->magic = 0;
  std::free(h);
  --g_live;
  return 0;
}

long rt_mm_live_blocks() { return g_live; }

#ifdef BEXTA_FAULT_INJECTION
void rt_mm_fail_nth(rt_mm_op op, long n) { g_fail_at[op] = n; }

long rt_mm_fail_remaining(rt_mm_op op) { return g_fail_at[op]; }
#endif
