// Form-urlencoding throughput: two passes over the input and one exact
// allocation, whatever the mix of bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "bexta.h"
#include "bexut.h"
#include "request/request.h"

namespace {

void UrlEncode(benchmark::State &state) {
  bexta_ctx *ctx = bextari_initialize();
  bexta_rtctx *rt = ctx->rtctx;
  std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (size_t i = 0; i < text.size(); i += 3) text[i] = (i % 2) ? ' ' : '&';
  for (auto _ : state) {
    char *encoded = form_urlencode(rt, text.c_str());
    benchmark::DoNotOptimize(encoded);
    heap_free(rt, encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  bextaclf_cleanf(rt, ctx);
  bextarc_cleanup(&rt);
}
BENCHMARK(UrlEncode)->Range(64, 1 << 20);

}  // namespace
