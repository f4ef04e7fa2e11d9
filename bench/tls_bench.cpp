// HTTPS against a local nginx, beside libcurl over TLS against the same
// server: a 256 MiB body whole and in 64 KiB pieces, and new connections per
// second, each with a full handshake. Both sides use the system's OpenSSL and
// trust the test CA. Run under the interop servers:
//   bash scripts/with-interop-servers.sh build/bench/bench/bexta_bench --benchmark_filter=Tls
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "bexta.h"

namespace {

constexpr int32_t kPiece = 64 << 10;
constexpr int64_t kBigBody = 256 << 20;

// The URL on nginx's TLS port, or empty when the servers are not running.
std::string tls_url(const char *path) {
  const char *port = std::getenv("BEXTA_TLS_PORT");
  return port ? std::string("https://localhost:") + port + path : std::string();
}

struct client {
  bexta_ctx *ctx = bextari_initialize();
  ~client() {
    bexta_rtctx *rt = ctx->rtctx;
    bextaclf_cleanf(rt, ctx);
    bextarc_cleanup(&rt);
  }
  // One exchange on a new connection; the bytes of its body, or -1.
  int64_t fetch(const std::string &url, int32_t piece) {
    bexta_request *req = bextacr_create_request(ctx, url.c_str());
    if (!req) return -1;
    char *body = nullptr;
    int32_t length = 0;
    int64_t total = 0;
    bexta_status code = bextamr_make_request(ctx, req, &body, &length, piece, piece == 0);
    while (code == BEXTA_MORE_DATA || code == BEXTA_COMPLETE) {
      total += length;
      benchmark::DoNotOptimize(body);
      if (code == BEXTA_COMPLETE) break;
      code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
    }
    bextadr_destroy_request(ctx, req);
    return code == BEXTA_COMPLETE ? total : -1;
  }
};

size_t count_bytes(char *, size_t size, size_t count, void *total) {
  *static_cast<int64_t *>(total) += static_cast<int64_t>(size * count);
  return size * count;
}

size_t collect_bytes(char *data, size_t size, size_t count, void *body) {
  static_cast<std::string *>(body)->append(data, size * count);
  return size * count;
}

// One transfer with a fresh easy handle: a new connection and a full
// handshake, as the library makes for every exchange. The body is counted
// and dropped, as in pieces, or kept whole in memory when body is given.
int64_t curl_fetch(const std::string &url, std::string *body = nullptr) {
  CURL *curl = curl_easy_init();
  int64_t total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body ? collect_bytes : count_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body ? static_cast<void *>(body) : &total);
  if (const char *ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (body) total = static_cast<int64_t>(body->size());
  return result == CURLE_OK ? total : -1;
}

void report(benchmark::State &state, int64_t bytes, int64_t items) {
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(items);
}

void TlsBody(benchmark::State &state) {
  std::string url = tls_url("/256m.bin");
  if (url.empty()) return state.SkipWithError("BEXTA_TLS_PORT is not set");
  client c;
  int64_t bytes = 0;
  for (auto _ : state) {
    int64_t got = c.fetch(url, static_cast<int32_t>(state.range(0)));
    if (got != kBigBody) return state.SkipWithError("the body did not arrive whole");
    bytes += got;
  }
  report(state, bytes, state.iterations());
}
BENCHMARK(TlsBody)
    ->ArgName("piece")
    ->Arg(0)
    ->Arg(kPiece)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// whole: 1 keeps the body in one growing block, as a caller wanting it
// whole would; 0 drops each piece as it comes.
void TlsBodyCurl(benchmark::State &state) {
  std::string url = tls_url("/256m.bin");
  if (url.empty()) return state.SkipWithError("BEXTA_TLS_PORT is not set");
  int64_t bytes = 0;
  for (auto _ : state) {
    std::string body;
    int64_t got = curl_fetch(url, state.range(0) ? &body : nullptr);
    if (got != kBigBody) return state.SkipWithError("the body did not arrive whole");
    bytes += got;
  }
  report(state, bytes, state.iterations());
}
BENCHMARK(TlsBodyCurl)
    ->ArgName("whole")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void TlsConnections(benchmark::State &state) {
  std::string url = tls_url("/index.html");
  if (url.empty()) return state.SkipWithError("BEXTA_TLS_PORT is not set");
  client c;
  for (auto _ : state) {
    if (c.fetch(url, 0) < 0) return state.SkipWithError("an exchange failed");
  }
  report(state, 0, state.iterations());
}
BENCHMARK(TlsConnections)->Unit(benchmark::kMicrosecond)->UseRealTime();

void TlsConnectionsCurl(benchmark::State &state) {
  std::string url = tls_url("/index.html");
  if (url.empty()) return state.SkipWithError("BEXTA_TLS_PORT is not set");
  for (auto _ : state) {
    if (curl_fetch(url) < 0) return state.SkipWithError("an exchange failed");
  }
  report(state, 0, state.iterations());
}
BENCHMARK(TlsConnectionsCurl)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
