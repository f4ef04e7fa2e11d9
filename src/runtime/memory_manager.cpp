// The memory manager: one default heap over the C allocator. Each block carries
// a small header with its real capacity, so that growing a block by small steps
// reuses the slack left by an earlier geometric growth; a growth past the
// capacity is the C library's realloc, which grows large blocks in place.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "runtime/runtime_internal.h"

namespace {

constexpr uint32_t kBlockMagic = 0xB1E55EDu;
// No single block may be larger: a hostile length must fail, not commit gigabytes.
constexpr size_t kMaxBlock = size_t(1) << 30;
// A block allocated at once at this size or more gets the platform's advice
// for large blocks. (Not a block that grows: moving pages of a growing block
// can cost more than their faults.)
constexpr size_t kLargeBlock = size_t(8) << 20;

struct block_header {
  size_t capacity;
  uint32_t magic;
#ifdef BEXTA_FAULT_INJECTION
  // Test builds keep every live block on a list, so that a test can take back
  // what a failed release cut loose.
  block_header *prev;
  block_header *next;
  unsigned long serial;
#endif
};

// Keeps the caller's block 16-byte aligned.
constexpr size_t kHeaderSize = (sizeof(block_header) + 15) / 16 * 16;

std::atomic<long> g_live{0};

// The operations that tests can make fail, in the order of rt_mm_op.
constexpr int kOpAlloc = 0;
constexpr int kOpRealloc = 1;
constexpr int kOpRelease = 2;

#ifdef BEXTA_FAULT_INJECTION
long g_fail_at[3] = {0, 0, 0};
bool injected_failure(int op) {
  if (g_fail_at[op] == 0) return false;
  return --g_fail_at[op] == 0;
}

block_header *g_blocks = nullptr;
unsigned long g_serial = 0;
std::mutex g_blocks_lock;

void link_first(block_header *h) {
  h->prev = nullptr;
  h->next = g_blocks;
  if (g_blocks) g_blocks->prev = h;
  g_blocks = h;
}

void track(block_header *h) {
  std::lock_guard<std::mutex> hold(g_blocks_lock);
  h->serial = ++g_serial;
  link_first(h);
}

void unlink(block_header *h) {
  if (h->prev)
    h->prev->next = h->next;
  else
    g_blocks = h->next;
  if (h->next) h->next->prev = h->prev;
}

void untrack(block_header *h) {
  std::lock_guard<std::mutex> hold(g_blocks_lock);
  unlink(h);
}

// The list points at the header, which realloc may move: the block leaves the
// list while it is resized and comes back where it then is, with its age.
block_header *resize(block_header *h, size_t capacity) {
  std::lock_guard<std::mutex> hold(g_blocks_lock);
  unlink(h);
  auto *moved = static_cast<block_header *>(std::realloc(h, capacity + kHeaderSize));
  block_header *kept = moved ? moved : h;
  link_first(kept);
  return moved;
}
#else
bool injected_failure(int) { return false; }
void track(block_header *) {}
void untrack(block_header *) {}
block_header *resize(block_header *h, size_t capacity) {
  return static_cast<block_header *>(std::realloc(h, capacity + kHeaderSize));
}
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
  track(h);
  if (capacity >= kLargeBlock) plat_advise_large_block(h, capacity + kHeaderSize);
  return h;
}

// Capacity for a block that must hold new_size: at least half as much again
// as it has, so that a run of small growths moves the block O(log n) times.
size_t block_capacity_for(size_t capacity, size_t new_size) {
  size_t grown = capacity + capacity / 2;
  size_t wanted = new_size > grown ? new_size : grown;
  return wanted > kMaxBlock ? kMaxBlock : wanted;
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

void *rt_mm_alloc(rt_heap *heap, size_t size) {
  if (!heap || injected_failure(kOpAlloc)) return nullptr;
  block_header *h = raw_alloc(size ? size : 1);
  if (!h) return nullptr;
  ++g_live;
  return block_of(h);
}

void *rt_mm_realloc(rt_heap *heap, void *block, size_t new_size) {
  if (!heap || injected_failure(kOpRealloc)) return nullptr;
  if (!block) return rt_mm_alloc(heap, new_size);
  block_header *h = header_of(block);
  if (h->magic != kBlockMagic || new_size > kMaxBlock) return nullptr;
  if (new_size <= h->capacity) return block;
  // The geometric capacity keeps the reallocations O(log n) for n growths.
  size_t capacity = block_capacity_for(h->capacity, new_size);
  block_header *moved = resize(h, capacity);
  if (!moved) return nullptr;
  moved->capacity = capacity;
  return block_of(moved);
}

int rt_mm_release(rt_heap *heap, void *block) {
  if (!heap || !block || injected_failure(kOpRelease)) return -1;
  block_header *h = header_of(block);
  if (h->magic != kBlockMagic) return -1;
  h->magic = 0;
  untrack(h);
  std::free(h);
  --g_live;
  return 0;
}

long rt_mm_live_blocks() { return g_live; }

#ifdef BEXTA_FAULT_INJECTION
void rt_mm_fail_nth(rt_mm_op op, long n) { g_fail_at[op] = n; }

long rt_mm_fail_remaining(rt_mm_op op) { return g_fail_at[op]; }

unsigned long rt_mm_serial() {
  std::lock_guard<std::mutex> hold(g_blocks_lock);
  return g_serial;
}

long rt_mm_reclaim_since(unsigned long serial) {
  std::lock_guard<std::mutex> hold(g_blocks_lock);
  long reclaimed = 0;
  block_header *h = g_blocks;
  while (h) {
    block_header *next = h->next;
    if (h->serial > serial) {
      h->magic = 0;
      unlink(h);
      std::free(h);
      --g_live;
      ++reclaimed;
    }
    h = next;
  }
  return reclaimed;
}
#endif
