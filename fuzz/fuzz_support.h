// What every fuzz target shares: one client context for the whole process,
// exact-size copies of the input (so the sanitizer sees any read past them),
// and the run of one input, which must give back every heap block and error
// frame it took: once as it comes, and once more with one of its allocations
// failing, so that the failure paths are fuzzed too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bexta.h"
#include "bexut.h"
#include "platform/platform.h"
#include "request/request.h"
#include "runtime/runtime.h"

namespace fuzz {

// Created before the first input and kept to the end: contexts are costly, and
// state a context wrongly keeps between inputs shows up as a leak.
inline bexta_ctx *context() {
  static bexta_ctx *ctx = [] {
    bexta_ctx *made = bextari_initialize();
    if (!made) {
      std::fprintf(stderr, "fuzz: no client context\n");
      std::abort();
    }
    return made;
  }();
  return ctx;
}

inline bexta_rtctx *runtime() { return context()->rtctx; }

// Runs an internal operation inside an error frame, as the exports do.
template <typename T, typename F>
T framed(T failure, F &&body) {
  return run_in_frame(runtime(), failure, body);
}
template <typename F>
void framed_void(F &&body) {
  run_in_frame(runtime(), 0, [&] {
    body();
    return 0;
  });
}

[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}
inline void expect(bool ok, const char *what) {
  if (!ok) fail(what);
}

// A NUL-terminated copy of bytes in a block of exactly their size plus one.
struct text {
  std::unique_ptr<char[]> block;
  size_t size = 0;
  text(const void *data, size_t n) : block(new char[n + 1]), size(n) {
    if (n) std::memcpy(block.get(), data, n);
    block[n] = '\0';
  }
  char *get() const { return block.get(); }
};

// The input cut at its first count - 1 line feeds: count pieces, the last one
// holding the rest (line feeds included); missing pieces are empty.
inline std::vector<text> pieces(const uint8_t *data, size_t size, size_t count) {
  std::vector<text> out;
  size_t at = 0;
  while (out.size() + 1 < count) {
    const void *lf = at < size ? std::memchr(data + at, '\n', size - at) : nullptr;
    size_t end = lf ? static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) : size;
    out.emplace_back(data + at, end - at);
    at = lf ? end + 1 : size;
  }
  out.emplace_back(data + at, size - at);
  return out;
}

inline uint64_t input_hash(const uint8_t *data, size_t size) {
  uint64_t h = 1469598103934665603u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
  return h;
}

inline void expect_settled(long blocks, uint32_t depth, const char *when) {
  if (rt_mm_live_blocks() != blocks) {
    std::fprintf(stderr, "fuzz: %ld heap blocks leaked %s\n", rt_mm_live_blocks() - blocks, when);
    std::abort();
  }
  if (rt_em_first_word(runtime()->err_mgr) != depth) {
    std::fprintf(stderr, "fuzz: error frames left pushed %s\n", when);
    std::abort();
  }
}

// Armed so far ahead that it never fires: what is left of it afterwards
// tells how many calls there were.
constexpr long kCountOnly = 1L << 40;

// Runs body(data, size, checks) with checks on, then again with checks off
// and the n-th of the allocations (or, now and then, reallocations) that the
// first run made failing, n drawn from the input so that a crash reproduces.
// body must release everything it made in both runs.
template <typename Body>
void run_input(const uint8_t *data, size_t size, Body &&body) {
  long blocks = rt_mm_live_blocks();
  uint32_t depth = rt_em_first_word(runtime()->err_mgr);
  rt_mm_fail_nth(kMmAlloc, kCountOnly);
  rt_mm_fail_nth(kMmRealloc, kCountOnly);
  body(data, size, true);
  long allocations = kCountOnly - rt_mm_fail_remaining(kMmAlloc);
  long reallocations = kCountOnly - rt_mm_fail_remaining(kMmRealloc);
  rt_mm_fail_nth(kMmAlloc, 0);
  rt_mm_fail_nth(kMmRealloc, 0);
  expect_settled(blocks, depth, "by the input");

  uint64_t h = input_hash(data, size);
  bool realloc_fails = reallocations > 0 && (h & 3) == 0;
  rt_mm_op op = realloc_fails ? kMmRealloc : kMmAlloc;
  long calls = realloc_fails ? reallocations : allocations;
  if (calls == 0) return;
  rt_mm_fail_nth(op, static_cast<long>(1 + (h >> 2) % static_cast<uint64_t>(calls)));
  body(data, size, false);
  rt_mm_fail_nth(op, 0);
  expect_settled(blocks, depth,
                 realloc_fails ? "with a reallocation failing" : "with an allocation failing");
}

using header_list = std::vector<std::pair<std::string, std::string>>;

// The entries of an array, sorted: the array's own order is its hash table's.
inline header_list sorted_headers(bexen_entryarr *arr) {
  header_list out;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(arr, &cursor); e; e = bexennx_next(arr, &cursor))
    out.emplace_back(std::string(e->name, static_cast<size_t>(e->name_len)),
                     std::string(e->value, static_cast<size_t>(e->value_len)));
  std::sort(out.begin(), out.end());
  return out;
}

// Hands the bytes to the request as pending on its connection, in a heap
// block of exactly their size (size > 0); false when the block cannot be had.
inline bool give_pending(bexta_request *req, const uint8_t *data, size_t size) {
  return framed(false, [&] {
    auto *bytes = static_cast<char *>(heap_alloc(runtime(), size));
    if (!bytes) return false;
    std::memcpy(bytes, data, size);
    req->conn.pending_buf = req->conn.pending_pos = bytes;
    req->conn.pending_len = static_cast<uint32_t>(size);
    return true;
  });
}

// One end of a connection whose other end is closed: a read past the pending
// bytes sees the stream end at once instead of waiting.
inline plat_socket ended_connection() {
  static plat_socket end = [] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) fail("no socket pair");
    close(pair[1]);
    // The platform layer's handles are descriptor + 1.
    return static_cast<plat_socket>(pair[0] + 1);
  }();
  return end;
}

}  // namespace fuzz

// The context exists before libFuzzer starts counting allocations per input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::context();
  return 0;
}
