// Growing a heap block in fixed steps, as the body and head readers do:
// the cost per byte must stay flat as the block gets large.
#include <benchmark/benchmark.h>

#include "bexta.h"
#include "bexut.h"

namespace {

constexpr size_t kStep = 6144;

void GrowByFixedSteps(benchmark::State &state) {
  bexta_ctx *ctx = bextari_initialize();
  bexta_rtctx *rt = ctx->rtctx;
  const size_t target = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    size_t size = kStep;
    char *block = static_cast<char *>(heap_alloc(rt, size));
    while (size < target) {
      block = static_cast<char *>(heap_realloc(rt, block, size + kStep));
      block[size] = 1;  // touch the new step as a reader would
      size += kStep;
    }
    benchmark::DoNotOptimize(block);
    heap_free(rt, block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target));
  bextaclf_cleanf(rt, ctx);
  bextarc_cleanup(&rt);
}
BENCHMARK(GrowByFixedSteps)->RangeMultiplier(8)->Range(64 << 10, 64 << 20);

}  // namespace
