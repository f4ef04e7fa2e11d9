// Filling the cookie jar from one response: many cookies on one path, and one
// cookie a path with the paths arriving in descending or shuffled order; and
// one request choosing from a full jar, on one path or among many. The cost per cookie must stay
// flat as the counts grow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bexta.h"
#include "bexut.h"
#include "cookies/cookies.h"
#include "entryarr/entryarr.h"

namespace {

const char kHost[] = "bench.test";
const char kUrl[] = "http://bench.test/";
// Under the first of the paths set_cookie_values makes.
const char kOnePathUrl[] = "http://bench.test/p1000001/x";

enum path_order { kOnePath, kDescendingPaths, kShuffledPaths };

std::vector<std::string> set_cookie_values(int count, path_order order) {
  std::vector<std::string> values;
  values.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = "c" + std::to_string(i);
    if (order == kOnePath) {
      values.push_back(name + "=v");
    } else {
      int path = order == kDescendingPaths ? count - i : i;
      values.push_back(name + "=v; path=/p" + std::to_string(1000000 + path));
    }
  }
  if (order == kShuffledPaths) std::shuffle(values.begin(), values.end(), std::mt19937(1));
  return values;
}

// A context and a request whose response headers hold the values.
struct jar_bench {
  bexta_ctx *ctx = bextari_initialize();
  bexta_request *req = bextacr_create_request(ctx, kUrl);

  explicit jar_bench(const std::vector<std::string> &values) {
    req->resp.headers = bexence_create_entryarr(ctx->rtctx);
    for (auto it = values.rbegin(); it != values.rend(); ++it)
      bexenae_add_entry(req->resp.headers, "Set-Cookie", 10, it->c_str(),
                        static_cast<int32_t>(it->size()), 0);
  }
  ~jar_bench() {
    bexta_rtctx *rt = ctx->rtctx;
    bextadr_destroy_request(ctx, req);
    bextaclf_cleanf(rt, ctx);
    bextarc_cleanup(&rt);
  }
  void fill() {
    run_in_frame(ctx->rtctx, 0, [&] {
      store_response_cookies(ctx, req);
      return 1;
    });
  }
  void empty() {
    run_in_frame(ctx->rtctx, 0, [&] {
      release_cookie_jar(ctx);
      return 1;
    });
  }
};

void fill_jar(benchmark::State &state, path_order order) {
  const int count = static_cast<int>(state.range(0));
  jar_bench bench(set_cookie_values(count, order));
  for (auto _ : state) {
    bench.fill();
    state.PauseTiming();
    bench.empty();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void JarFillOnePath(benchmark::State &state) { fill_jar(state, kOnePath); }
void JarFillDescendingPaths(benchmark::State &state) { fill_jar(state, kDescendingPaths); }
void JarFillShuffledPaths(benchmark::State &state) { fill_jar(state, kShuffledPaths); }
BENCHMARK(JarFillOnePath)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(JarFillDescendingPaths)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(JarFillShuffledPaths)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One request choosing its Cookie value from a jar of count cookies on one path.
void JarSelectFromOnePath(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  jar_bench bench(set_cookie_values(count, kOnePath));
  bench.fill();
  for (auto _ : state) {
    char *value = run_in_frame(bench.ctx->rtctx, static_cast<char *>(nullptr),
                               [&] { return select_cookies(bench.ctx, bench.req); });
    benchmark::DoNotOptimize(value);
    if (value) heap_free(bench.ctx->rtctx, value);
  }
  bench.empty();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(JarSelectFromOnePath)->Arg(10000)->Unit(benchmark::kMillisecond);

// One request choosing its Cookie value from count paths of one cookie each,
// one of which applies: the cost is the walk over the domain's paths.
void JarSelectFromManyPaths(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  jar_bench bench(set_cookie_values(count, kDescendingPaths));
  bench.fill();
  bexta_request *one_path = bextacr_create_request(bench.ctx, kOnePathUrl);
  for (auto _ : state) {
    char *value = run_in_frame(bench.ctx->rtctx, static_cast<char *>(nullptr),
                               [&] { return select_cookies(bench.ctx, one_path); });
    benchmark::DoNotOptimize(value);
    if (value) heap_free(bench.ctx->rtctx, value);
  }
  bextadr_destroy_request(bench.ctx, one_path);
  bench.empty();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(JarSelectFromManyPaths)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
