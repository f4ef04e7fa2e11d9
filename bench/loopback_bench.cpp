// End-to-end loopback benchmark: whole exchanges through the shipped library
// beside libcurl (where it is built in) and a bare recv loop, against a
// server thread in the same process. Prints throughput, ratios, peak memory
// beyond the process's baseline, and a growth table that shows whether any
// step costs more than linear time, and uploads from a source. Under
// scripts/with-interop-servers.sh (as run-bench.sh runs it) it adds TLS rows
// against the local nginx, and rows of a gzip body from it, decoded by both
// clients.
//
// usage: bexta_loopback_bench [--size MIB] [--repeat N]   (256 MiB, best of 5)
//        bexta_loopback_bench --compressed-only [--repeat N]   (the gzip rows alone)
//        bexta_loopback_bench --small-only bexta|curl|bare[-kept] N   (for callgrind)
//        bexta_loopback_bench --only len|close|chunked PIECE   (bexta alone, for a profiler)
//        bexta_loopback_bench --kept-only [--repeat N]   (the kept-alive rows alone)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <malloc.h>
#endif

#ifdef BEXTA_BENCH_CURL
#include <curl/curl.h>
#endif
#ifdef BEXTA_BENCH_TLS
#include <openssl/ssl.h>
#endif
#include <zlib.h>

#include "bexta.h"
#include "support/test_socket.h"

namespace {

using testnet::handle;
using testnet::kForever;
using testnet::send_all;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kChunk = 16 * 1024;
constexpr int32_t kPiece = 64 * 1024;
constexpr int kBacklog = 64;

// ---- the server ----

// Serves one request per connection and closes: /len/N, /close/N and
// /chunked/N send N bytes (N a multiple of 1 MiB, or below it), /small a
// small response, /head/N a head of about N bytes, /cookies/N N Set-Cookie
// lines on one path, /paths/N N cookies on paths in descending order;
// /upload takes a request body of its Content-Length or in chunks and
// answers how many bytes of it came. A connection whose first request is
// /kept/... stays open on a thread of its own for more: /kept/small as
// /small, /kept/hop a cookie and a redirect to /kept/small.
class server {
 public:
  server() {
    pattern_.resize(kMiB);
    for (size_t i = 0; i < kMiB; ++i) pattern_[i] = static_cast<char>('a' + i % 26);
    for (size_t at = 0; at < kMiB; at += kChunk) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
      chunked_ += size;
      chunked_.append(pattern_, at, kChunk);
      chunked_ += "\r\n";
    }
    make_gzip_zeros();
    listener_ = testnet::listen_loopback(&port_, kBacklog);
    thread_ = std::thread([this] { serve(); });
  }
  ~server() {
    stop_ = true;
    testnet::close(testnet::connect_for(port_, kForever));  // wakes the accept
    thread_.join();
    while (kept_alive_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testnet::close(listener_);
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    while (!stop_) {
      handle s = testnet::accept_for(listener_, kForever);
      if (stop_) {
        testnet::close(s);
        break;
      }
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = testnet::recv_for(s, buf, sizeof buf, kForever);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      if (request.compare(0, 10, "GET /kept/") == 0) {
        // Each kept connection has a thread until its client closes it.
        ++kept_alive_;
        std::thread([this, s, request] {
          serve_kept(s, request);
          --kept_alive_;
        }).detach();
        continue;
      }
      if (request.compare(0, 4, "PUT ") == 0) {
        take_upload(s, &request);
      } else {
        respond(s, request);
      }
      testnet::close(s);
    }
  }

  // Reads and drops a request body (the bench's sources send letters only,
  // so a chunked body ends at the first CR LF "0" CR LF CR LF), then answers
  // with the count of bytes behind the head.
  void take_upload(handle s, std::string *request) {
    size_t head_end = request->find("\r\n\r\n") + 4;
    const char *length = std::strstr(request->c_str(), "Content-Length: ");
    size_t want = length ? std::strtoull(length + 16, nullptr, 10) : SIZE_MAX;
    static const char kEnd[] = "\r\n0\r\n\r\n";
    std::string tail = request->substr(head_end);
    size_t got = tail.size();
    std::vector<char> buf(kPiece);
    while (got < want && (length || tail.find(kEnd) == std::string::npos)) {
      int n = testnet::recv_for(s, buf.data(), kPiece, kForever);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
      if (!length) {
        tail = tail.substr(tail.size() > 8 ? tail.size() - 8 : 0) + std::string(buf.data(), n);
      }
    }
    std::string count = std::to_string(got);
    send_all(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count.size()) + "\r\n\r\n" +
                    count);
  }

  // Answers each request of a kept-alive connection until the client closes.
  void serve_kept(handle s, std::string request) {
    char buf[4096];
    for (;;) {
      size_t end;
      while ((end = request.find("\r\n\r\n")) == std::string::npos) {
        int n = testnet::recv_for(s, buf, sizeof buf, kForever);
        if (n <= 0) {
          testnet::close(s);
          return;
        }
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string common = "HTTP/1.1 ";
      if (request.compare(0, 13, "GET /kept/hop") == 0) {
        send_all(s,
                 "HTTP/1.1 302 Found\r\nLocation: /kept/small\r\n"
                 "Set-Cookie: hop=1; Path=/\r\nContent-Length: 0\r\n\r\n");
      } else {
        send_all(s, "HTTP/1.1 200 OK\r\nServer: loopback\r\nContent-Length: 100\r\n\r\n" +
                        pattern_.substr(0, 100));
      }
      request.erase(0, end + 4);
    }
  }

  void send_repeated(handle s, const std::string &block, size_t n) {
    for (; n >= block.size(); n -= block.size())
      if (!send_all(s, block)) return;
    send_all(s, block.data(), n);
  }

  void respond(handle s, const std::string &request) {
    size_t space = request.find(' ');
    size_t end = request.find(' ', space + 1);
    std::string path = request.substr(space + 1, end - space - 1);
    size_t slash = path.find('/', 1);
    std::string kind = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    size_t n =
        slash == std::string::npos ? 0 : std::strtoull(path.c_str() + slash + 1, nullptr, 10);
    const std::string common = "Server: loopback\r\nContent-Type: application/octet-stream\r\n";
    std::string head = "HTTP/1.1 200 OK\r\n" + common;
    if (kind == "small") {
      head += "Content-Length: 100\r\n\r\n" + pattern_.substr(0, 100);
      send_all(s, head);
    } else if (kind == "len" || kind == "close") {
      if (kind == "len") head += "Content-Length: " + std::to_string(n) + "\r\n";
      head += "\r\n";
      send_all(s, head);
      send_repeated(s, pattern_, n);
    } else if (kind == "chunked") {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      send_all(s, head);
      send_repeated(s, chunked_, n / kMiB * chunked_.size());
      send_all(s, "0\r\n\r\n", 5);
    } else if (kind == "gzipzeros") {
      send_gzip_zeros(s, head, n / kMiB);
    } else if (kind == "head") {
      const std::string line = "X-Fill: " + std::string(990, 'h') + "\r\n";
      while (head.size() + line.size() < n) head += line;
      head += "Content-Length: 2\r\n\r\nok";
      send_all(s, head);
    } else if (kind == "cookies" || kind == "paths") {
      for (size_t i = 0; i < n; ++i) {
        head += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/";
        if (kind == "paths") head += "p" + std::to_string(n - i);
        head += "\r\n";
      }
      head += "Content-Length: 2\r\n\r\nok";
      send_all(s, head);
    }
  }

  // The parts of a gzip member of zeros, a few KiB per GiB, made before any
  // measuring: each MiB is compressed after a full flush, so every one after
  // the first is the same bytes.
  void make_gzip_zeros() {
    const std::string zeros(kMiB, '\0');
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    for (std::string *out : {&gzip_first_, &gzip_next_}) {
      std::string block(deflateBound(&zs, kMiB), '\0');
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
      zs.avail_in = static_cast<uInt>(kMiB);
      zs.next_out = reinterpret_cast<Bytef *>(&block[0]);
      zs.avail_out = static_cast<uInt>(block.size());
      deflate(&zs, Z_FULL_FLUSH);
      out->assign(block, 0, block.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    zeros_crc_ = crc32(0, reinterpret_cast<const Bytef *>(zeros.data()), static_cast<uInt>(kMiB));
  }

  // mib MiB of zeros as one gzip member: the parts, then an empty final
  // block and the check values of the whole.
  void send_gzip_zeros(handle s, std::string head, size_t mib) {
    uLong crc = zeros_crc_;
    for (size_t i = 1; i < mib; ++i)
      crc = crc32_combine(crc, zeros_crc_, static_cast<z_off_t>(kMiB));
    std::string tail = "\x03";
    tail += '\0';
    for (uint64_t v : {static_cast<uint64_t>(crc), static_cast<uint64_t>(mib) * kMiB})
      for (int b = 0; b < 4; ++b) tail += static_cast<char>((v >> (8 * b)) & 0xff);
    size_t length = gzip_first_.size() + (mib - 1) * gzip_next_.size() + tail.size();
    head += "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!send_all(s, head + gzip_first_)) return;
    for (size_t i = 1; i < mib; ++i)
      if (!send_all(s, gzip_next_)) return;
    send_all(s, tail);
  }

  std::string gzip_first_;
  std::string gzip_next_;
  uLong zeros_crc_ = 0;
  std::string pattern_;
  std::string chunked_;
  handle listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> kept_alive_{0};
  std::atomic<bool> stop_{false};
};

// ---- the clients: each returns the body bytes it received ----

bexta_ctx *g_ctx = nullptr;

size_t bexta_get_in(bexta_ctx *ctx, const std::string &url, int32_t piece) {
  bexta_request *req = bextacr_create_request(ctx, url.c_str());
  char *body = nullptr;
  int32_t length = 0;
  size_t total = 0;
  bexta_status code = bextamr_make_request(ctx, req, &body, &length, piece, 0);
  for (;;) {
    total += static_cast<size_t>(length);
    if (code != BEXTA_MORE_DATA) break;
    code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
  }
  if (code != BEXTA_COMPLETE) std::fprintf(stderr, "bexta: %s gave %u\n", url.c_str(), code);
  bextadr_destroy_request(ctx, req);
  return total;
}

// A body of n letters, handed out in whatever room the library gives.
struct upload_source {
  uint64_t left;
  static int32_t BEXTA_CALL give(void *user, char *buffer, int32_t room) {
    auto *src = static_cast<upload_source *>(user);
    if (!buffer) return -1;
    size_t n = src->left < static_cast<uint64_t>(room) ? static_cast<size_t>(src->left)
                                                       : static_cast<size_t>(room);
    std::memset(buffer, 'u', n);
    src->left -= n;
    return static_cast<int32_t>(n);
  }
};

// PUTs n bytes from a source, with their length or chunked; the bytes the
// server says it took.
size_t bexta_put(const std::string &url, size_t n, bool chunked) {
  bexta_request *req = bextacr_create_request(g_ctx, url.c_str());
  bextasm_set_method(g_ctx, req, BEXTA_METHOD_PUT);
  upload_source src{n};
  bextasbs_set_body_source(g_ctx, req, &upload_source::give, &src,
                           chunked ? -1 : static_cast<int64_t>(n));
  char *body = nullptr;
  int32_t length = 0;
  bexta_status code = bextamr_make_request(g_ctx, req, &body, &length, 0, 0);
  size_t taken =
      code == BEXTA_COMPLETE ? std::strtoull(std::string(body, length).c_str(), nullptr, 10) : 0;
  if (code != BEXTA_COMPLETE) std::fprintf(stderr, "bexta: upload gave %u\n", code);
  bextadr_destroy_request(g_ctx, req);
  // A chunked body counts its framing too.
  return taken < n ? taken : n;
}

size_t bexta_get(const std::string &url, int32_t piece) { return bexta_get_in(g_ctx, url, piece); }

// A client context of its own for kept-alive or resumed connections, so that
// they close when a row is done with them.
struct bexta_client {
  bexta_ctx *ctx = bextari_initialize();
  explicit bexta_client(bool keep_alive) {
    bextaso_set_option(ctx, BEXTA_OPT_KEEP_ALIVE, keep_alive ? 1 : 0);
  }
  ~bexta_client() {
    bexta_rtctx *rt = ctx->rtctx;
    bextaclf_cleanf(rt, ctx);
    bextarc_cleanup(&rt);
  }
  bexta_client(const bexta_client &) = delete;
  bexta_client &operator=(const bexta_client &) = delete;
};
#ifdef BEXTA_BENCH_CURL
struct memory {
  char *data = nullptr;
  size_t size = 0;
};

// As libcurl's own example keeps a body in memory.
size_t keep(char *ptr, size_t size, size_t nmemb, void *user) {
  auto *m = static_cast<memory *>(user);
  size_t n = size * nmemb;
  auto *grown = static_cast<char *>(std::realloc(m->data, m->size + n + 1));
  if (!grown) return 0;
  m->data = grown;
  std::memcpy(m->data + m->size, ptr, n);
  m->size += n;
  return n;
}

size_t discard(char *, size_t size, size_t nmemb, void *user) {
  *static_cast<size_t *>(user) += size * nmemb;
  return size * nmemb;
}

CURL *g_curl = nullptr;
// libcurl asks for and decodes every coding it knows, as bexta does with
// BEXTA_OPT_DECODE_CONTENT.
bool g_curl_decodes = false;

size_t curl_source(char *buffer, size_t size, size_t nmemb, void *user) {
  return upload_source::give(user, buffer, static_cast<int32_t>(size * nmemb));
}

size_t curl_put(const std::string &url, size_t n, bool chunked) {
  CURL *c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  upload_source src{n};
  curl_easy_setopt(c, CURLOPT_READFUNCTION, curl_source);
  curl_easy_setopt(c, CURLOPT_READDATA, &src);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kPiece));
  curl_slist *headers = nullptr;
  if (chunked) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  } else {
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(n));
  }
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  memory m;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &m);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
  size_t taken = m.data ? std::strtoull(std::string(m.data, m.size).c_str(), nullptr, 10) : 0;
  std::free(m.data);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return taken < n ? taken : n;
}

size_t curl_get(const std::string &url, int32_t piece) {
  CURL *c = g_curl;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // Over TLS: the interop servers' test CA, and a full handshake for every
  // connection, as the library makes.
  if (const char *ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, g_curl_decodes ? "" : nullptr);
  memory m;
  size_t discarded = 0;
  if (piece == 0) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &m);
  } else {
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(piece));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &discarded);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
  std::free(m.data);
  return piece == 0 ? m.size : discarded;
}

// One easy handle as libcurl's users keep it: its connection is reused, or
// with fresh set every transfer connects anew and resumes the TLS session
// from the handle's session cache.
struct curl_client {
  CURL *c = curl_easy_init();
  explicit curl_client(bool fresh) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (const char *ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
  }
  ~curl_client() { curl_easy_cleanup(c); }
  curl_client(const curl_client &) = delete;
  curl_client &operator=(const curl_client &) = delete;
  size_t get(const std::string &url) {
    memory m;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &m);
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
    std::free(m.data);
    return m.size;
  }
};
#endif

// A request, then recv until the server closes; whole keeps every byte in a
// buffer grown by half, pieces reuse one buffer of the piece size.
size_t bare_get(uint16_t port, const std::string &path, int32_t piece) {
  handle s = testnet::connect_for(port, kForever);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send_all(s, request);
  size_t total = 0;
  if (piece == 0) {
    size_t capacity = 16384;
    auto *buf = static_cast<char *>(std::malloc(capacity));
    for (;;) {
      if (total == capacity) {
        capacity += capacity / 2;
        buf = static_cast<char *>(std::realloc(buf, capacity));
      }
      int n = testnet::recv_for(s, buf + total, static_cast<int>(capacity - total), kForever);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    std::free(buf);
  } else {
    std::vector<char> buf(static_cast<size_t>(piece));
    for (;;) {
      int n = testnet::recv_for(s, buf.data(), piece, kForever);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }
  testnet::close(s);
  return total;
}

// The limit of a blocking client on one kept-alive connection: n requests,
// each answer read by its known size.
size_t bare_kept(uint16_t port, int n) {
  static const size_t kAnswer =
      std::strlen("HTTP/1.1 200 OK\r\nServer: loopback\r\nContent-Length: 100\r\n\r\n") + 100;
  handle s = testnet::connect_for(port, kForever);
  const std::string request = "GET /kept/small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  char buf[4096];
  size_t total = 0;
  for (int i = 0; i < n; ++i) {
    send_all(s, request);
    for (size_t got = 0; got < kAnswer;) {
      int r = testnet::recv_for(s, buf, static_cast<int>(kAnswer - got), kForever);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
      total += static_cast<size_t>(r);
    }
  }
  testnet::close(s);
  return total;
}

// ---- measuring ----

// Peak resident memory since the last reset, beyond what was resident then
// (Linux; elsewhere nothing is measured).
struct peak_memory {
  long baseline_kb = -1;
  static long status_kb(const char *field) {
#ifdef _WIN32
    (void)field;
    return -1;
#endif
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
  }
  void reset() {
#ifdef _WIN32
    return;
#endif
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    baseline_kb = status_kb("VmRSS");
  }
  double beyond_mib() const {
    long peak = status_kb("VmHWM");
    if (peak < 0 || baseline_kb < 0) return -1;
    return static_cast<double>(peak - baseline_kb) / 1024.0;
  }
};

double seconds_of(const std::function<void()> &run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct result {
  double mb_per_s = 0;
  double peak_mib = -1;
};

// One run of a client: its rate and its peak memory.
result measure_once(size_t bytes, const std::function<size_t()> &get) {
  peak_memory mem;
  mem.reset();
  size_t got = 0;
  double s = seconds_of([&] { got = get(); });
  if (got < bytes) std::fprintf(stderr, "short: %zu of %zu bytes\n", got, bytes);
  return {static_cast<double>(bytes) / 1e6 / s, mem.beyond_mib()};
}

// The best of a few runs of each client, taking turns so that whatever else
// the machine runs meanwhile weighs on each of them alike.
std::vector<result> measure(int repeat, size_t bytes,
                            const std::vector<std::function<size_t()>> &clients) {
  std::vector<result> best(clients.size());
  for (int i = 0; i < repeat; ++i) {
    for (size_t c = 0; c < clients.size(); ++c) {
      if (!clients[c]) continue;
      result r = measure_once(bytes, clients[c]);
      if (r.mb_per_s > best[c].mb_per_s) best[c].mb_per_s = r.mb_per_s;
      if (best[c].peak_mib < 0 || r.peak_mib < best[c].peak_mib) best[c].peak_mib = r.peak_mib;
    }
  }
  return best;
}

void print_ratio(double a, double b) {
  if (b > 0)
    std::printf(" %7.2fx", a / b);
  else
    std::printf(" %8s", "-");
}

#ifdef BEXTA_BENCH_TLS
// Reads one answer with a Content-Length from the session: false when the
// stream ends or fails first.
bool read_tls_answer(SSL *ssl) {
  static const char kLength[] = "Content-Length: ";
  std::string got;
  char buf[16384];
  size_t head_end = std::string::npos;
  size_t want = 0;
  for (;;) {
    int r = SSL_read(ssl, buf, sizeof buf);
    if (r <= 0) return false;
    got.append(buf, static_cast<size_t>(r));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      size_t at = got.find(kLength);
      if (at == std::string::npos || at > head_end) return false;
      want = head_end + 4 + std::strtoull(got.c_str() + at + sizeof kLength - 1, nullptr, 10);
    }
    if (head_end != std::string::npos && got.size() >= want) return true;
  }
}

// The limit of a blocking TLS client on one kept-alive connection: one
// OpenSSL session on a blocking socket to nginx, each answer read to the end
// of its Content-Length. Only the exchanges are timed, so the certificate is
// not checked. Exchanges per second; 0 when the session cannot be had.
double bare_tls_kept(uint16_t port, const std::string &path, int n) {
  SSL_CTX *tls = SSL_CTX_new(TLS_client_method());
  handle s = testnet::connect_for(port, kForever);
  SSL *ssl = SSL_new(tls);
  SSL_set_fd(ssl, static_cast<int>(s));
  double rate = 0;
  if (SSL_connect(ssl) == 1) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    int done = 0;
    double seconds = seconds_of([&] {
      for (; done < n; ++done) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        if (!read_tls_answer(ssl)) break;
      }
    });
    if (done == n) rate = n / seconds;
  }
  SSL_free(ssl);
  testnet::close(s);
  SSL_CTX_free(tls);
  return rate;
}
#endif

void body_table(const server &srv, size_t mib, int repeat) {
  size_t bytes = mib * kMiB;
  std::printf(
      "\nBodies of %zu MiB (MB/s; peak memory beyond the baseline, as a share of the body)\n", mib);
  std::printf("%-24s %9s %9s %9s %9s %9s %9s\n", "workload", "bexta", "libcurl", "bare", "vs curl",
              "vs bare", "peak");
  for (const char *kind : {"len", "close", "chunked"}) {
    for (int32_t piece : {0, kPiece}) {
      std::string path = "/" + std::string(kind) + "/" + std::to_string(bytes);
      std::function<size_t()> curl;
#ifdef BEXTA_BENCH_CURL
      curl = [&] { return curl_get(srv.url(path), piece); };
#endif
      std::vector<result> r3 = measure(repeat, bytes,
                                       {[&] { return bexta_get(srv.url(path), piece); }, curl,
                                        [&] { return bare_get(srv.port(), path, piece); }});
      const result &b = r3[0];
      const result &c = r3[1];
      const result &r = r3[2];
      std::string name = std::string(kind) + (piece ? " pieces 64K" : " whole");
      std::printf("%-24s %9.0f %9.0f %9.0f", name.c_str(), b.mb_per_s, c.mb_per_s, r.mb_per_s);
      print_ratio(b.mb_per_s, c.mb_per_s);
      print_ratio(b.mb_per_s, r.mb_per_s);
      if (b.peak_mib >= 0) {
        if (piece == 0)
          std::printf(" %8.2fx\n", b.peak_mib / static_cast<double>(mib));
        else
          std::printf(" %6.2fMiB\n", b.peak_mib);
      } else {
        std::printf(" %9s\n", "-");
      }
    }
  }
}

// Request bodies streamed from a source: the rate, and the peak memory,
// which stays within one send's buffer whatever the size.
void upload_table(const server &srv, size_t mib, int repeat) {
  size_t bytes = mib * kMiB;
  std::printf("\nUploads of %zu MiB from a source (MB/s; peak memory beyond the baseline)\n", mib);
  std::printf("%-24s %9s %9s %9s %9s\n", "workload", "bexta", "libcurl", "vs curl", "peak");
  for (bool chunked : {false, true}) {
    std::function<size_t()> curl;
#ifdef BEXTA_BENCH_CURL
    curl = [&] { return curl_put(srv.url("/upload"), bytes, chunked); };
#endif
    std::vector<result> r2 = measure(
        repeat, bytes, {[&] { return bexta_put(srv.url("/upload"), bytes, chunked); }, curl});
    std::printf("%-24s %9.0f %9.0f", chunked ? "put chunked" : "put with length", r2[0].mb_per_s,
                r2[1].mb_per_s);
    print_ratio(r2[0].mb_per_s, r2[1].mb_per_s);
    if (r2[0].peak_mib >= 0) {
      std::printf(" %6.2fMiB\n", r2[0].peak_mib);
    } else {
      std::printf(" %9s\n", "-");
    }
  }
}

// Over TLS against the nginx of scripts/with-interop-servers.sh, which serves
// a 256 MiB file and a small page on BEXTA_TLS_PORT with its test CA in
// SSL_CERT_FILE: the body whole and in pieces, and fresh connections with a
// full handshake each (on BEXTA_TLS_FULL_PORT, which resumes no session),
// for the library and libcurl alike.
void tls_table(int repeat) {
  const char *port = std::getenv("BEXTA_TLS_PORT");
  if (!port) {
    std::printf("\nNo TLS rows: BEXTA_TLS_PORT is not set (run-bench.sh starts nginx for them)\n");
    return;
  }
  const std::string base = std::string("https://localhost:") + port;
  const size_t bytes = 256 * kMiB;
  std::printf("\nOver TLS from nginx: a 256 MiB body (MB/s), fresh connections (per second)\n");
  std::printf("%-24s %9s %9s %9s\n", "workload", "bexta", "libcurl", "vs curl");
  for (int32_t piece : {0, kPiece}) {
    std::function<size_t()> curl;
#ifdef BEXTA_BENCH_CURL
    curl = [&] { return curl_get(base + "/256m.bin", piece); };
#endif
    std::vector<result> r =
        measure(repeat, bytes, {[&] { return bexta_get(base + "/256m.bin", piece); }, curl});
    std::printf("%-24s %9.0f %9.0f", piece ? "tls pieces 64K" : "tls whole", r[0].mb_per_s,
                r[1].mb_per_s);
    print_ratio(r[0].mb_per_s, r[1].mb_per_s);
    std::printf("\n");
  }
  constexpr int kConnections = 500;
  // A server that resumes no session: every connection a full handshake.
  const char *full = std::getenv("BEXTA_TLS_FULL_PORT");
  const std::string page = (full ? std::string("https://localhost:") + full : base) + "/index.html";
  double b = 0, c = 0;
  for (int i = 0; i < repeat; ++i) {
    b = std::max(b, kConnections / seconds_of([&] {
                      for (int n = 0; n < kConnections; ++n) bexta_get(page, 0);
                    }));
#ifdef BEXTA_BENCH_CURL
    c = std::max(c, kConnections / seconds_of([&] {
                      for (int n = 0; n < kConnections; ++n) curl_get(page, 0);
                    }));
#endif
  }
  std::printf("%-24s %9.0f %9.0f", "tls new connections", b, c);
  print_ratio(b, c);
  std::printf("\n");
}

// A gzip member of about 4 MiB from the loopback server that decodes to
// 4 GiB (1 GiB where the sizes count in 32 bits), read by the library in
// 64 KiB pieces, once: its rate and its peak memory, which the decoder's
// state bounds whatever the decoded length.
void zeros_row(const server &srv) {
  constexpr size_t kZerosMiB = sizeof(size_t) >= 8 ? 4096 : 1024;
  bextaso_set_option(g_ctx, BEXTA_OPT_DECODE_CONTENT, 1);
  const std::string url = srv.url("/gzipzeros/" + std::to_string(kZerosMiB * kMiB));
  result r = measure_once(kZerosMiB * kMiB, [&] { return bexta_get(url, kPiece); });
  bextaso_set_option(g_ctx, BEXTA_OPT_DECODE_CONTENT, 0);
  std::printf("\nA gzip body from loopback that decodes to %zu GiB of zeros (bexta)\n",
              kZerosMiB / 1024);
  std::printf("%-24s %9.0f MB/s", "gzip zeros pieces 64K", r.mb_per_s);
  if (r.peak_mib >= 0) std::printf(", peak %.2f MiB beyond the baseline", r.peak_mib);
  std::printf("\n");
}

// From the nginx of scripts/with-interop-servers.sh (run-bench.sh asks it
// for the file with BEXTA_LARGE_GZIP=1): 256 MiB of text sent as its gzip
// file with a length, decoded whole and in 64 KiB pieces by the library
// (BEXTA_OPT_DECODE_CONTENT) and by libcurl (CURLOPT_ACCEPT_ENCODING); peak
// memory as in the body table, for both. Then the 4 GiB of zeros.
void compressed_table(const server &srv, int repeat) {
  const char *port = std::getenv("BEXTA_NGINX_PORT");
  if (!port) {
    std::printf(
        "\nNo gzip rows: BEXTA_NGINX_PORT is not set (run-bench.sh starts nginx for them)\n");
    zeros_row(srv);
    return;
  }
  const std::string url = std::string("http://127.0.0.1:") + port + "/gz/256m.txt";
  const size_t bytes = 256 * kMiB;
  std::printf("\nA gzip body from nginx, 256 MiB decoded (MB/s of decoded bytes; peak memory)\n");
  std::printf("%-24s %9s %9s %9s %11s %11s\n", "workload", "bexta", "libcurl", "vs curl",
              "bexta peak", "curl peak");
  bextaso_set_option(g_ctx, BEXTA_OPT_DECODE_CONTENT, 1);
#ifdef BEXTA_BENCH_CURL
  g_curl_decodes = true;
#endif
  for (int32_t piece : {0, kPiece}) {
    std::function<size_t()> curl;
#ifdef BEXTA_BENCH_CURL
    curl = [&] { return curl_get(url, piece); };
#endif
    std::vector<result> r = measure(repeat, bytes, {[&] { return bexta_get(url, piece); }, curl});
    std::printf("%-24s %9.0f %9.0f", piece ? "gzip pieces 64K" : "gzip whole", r[0].mb_per_s,
                r[1].mb_per_s);
    print_ratio(r[0].mb_per_s, r[1].mb_per_s);
    for (const result &one : r) {
      if (one.peak_mib < 0)
        std::printf(" %11s", "-");
      else if (piece == 0)
        std::printf(" %10.2fx", one.peak_mib / 256.0);
      else
        std::printf(" %8.2fMiB", one.peak_mib);
    }
    std::printf("\n");
  }
  bextaso_set_option(g_ctx, BEXTA_OPT_DECODE_CONTENT, 0);
#ifdef BEXTA_BENCH_CURL
  g_curl_decodes = false;
#endif
  zeros_row(srv);
}

// Open descriptors of the process (Linux; -1 elsewhere).
long open_descriptors() {
#ifdef _WIN32
  return -1;
#else
  long n = 0;
  if (FILE *p = popen("ls /proc/self/fd 2>/dev/null | wc -l", "r")) {
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
#endif
}

// Kept-alive connections and resumed TLS sessions: small GETs on one
// connection (the library's pool, libcurl reusing one easy handle, a bare
// loop on one socket), over TLS from nginx, new TLS connections that resume
// their session, and 10,000 requests through the pool with a cookie and a
// redirect each, for flat memory and descriptors.
void kept_table(const server &srv, int n, int repeat) {
  std::printf("\nKept-alive connections (exchanges per second)\n");
  std::printf("%-24s %9s %9s %9s %9s %9s\n", "workload", "bexta", "libcurl", "bare", "vs curl",
              "vs bare");
  const std::string url = srv.url("/kept/small");
  double b = 0, c = 0, r = 0;
  for (int i = 0; i < repeat; ++i) {
    {
      bexta_client kept(true);
      b = std::max(b, n / seconds_of([&] {
                        for (int k = 0; k < n; ++k) bexta_get_in(kept.ctx, url, 0);
                      }));
    }
#ifdef BEXTA_BENCH_CURL
    {
      curl_client kept(false);
      c = std::max(c, n / seconds_of([&] {
                        for (int k = 0; k < n; ++k) kept.get(url);
                      }));
    }
#endif
    r = std::max(r, n / seconds_of([&] { bare_kept(srv.port(), n); }));
  }
  std::printf("%-24s %9.0f %9.0f %9.0f", "small GET kept", b, c, r);
  print_ratio(b, c);
  print_ratio(b, r);
  std::printf("\n");

  if (const char *port = std::getenv("BEXTA_TLS_PORT")) {
    const std::string page = std::string("https://localhost:") + port + "/index.html";
    constexpr int kTlsConnections = 500;
    double kb = 0, kc = 0, kr = 0, nb = 0, nc = 0;
    for (int i = 0; i < repeat; ++i) {
      {
        bexta_client kept(true);
        kb = std::max(kb, n / seconds_of([&] {
                            for (int k = 0; k < n; ++k) bexta_get_in(kept.ctx, page, 0);
                          }));
      }
#ifdef BEXTA_BENCH_TLS
      kr = std::max(kr, bare_tls_kept(static_cast<uint16_t>(std::atoi(port)), "/index.html", n));
#endif
      {
        bexta_client resumed(false);
        bexta_get_in(resumed.ctx, page, 0);  // the session to resume
        nb = std::max(nb, kTlsConnections / seconds_of([&] {
                            for (int k = 0; k < kTlsConnections; ++k)
                              bexta_get_in(resumed.ctx, page, 0);
                          }));
      }
#ifdef BEXTA_BENCH_CURL
      {
        curl_client kept(false);
        kc = std::max(kc, n / seconds_of([&] {
                            for (int k = 0; k < n; ++k) kept.get(page);
                          }));
      }
      {
        curl_client resumed(true);
        resumed.get(page);
        nc = std::max(nc, kTlsConnections / seconds_of([&] {
                            for (int k = 0; k < kTlsConnections; ++k) resumed.get(page);
                          }));
      }
#endif
    }
    std::printf("%-24s %9.0f %9.0f %9.0f", "tls small GET kept", kb, kc, kr);
    print_ratio(kb, kc);
    print_ratio(kb, kr);
    std::printf("\n%-24s %9.0f %9.0f %9s", "tls resumed connections", nb, nc, "-");
    print_ratio(nb, nc);
    std::printf("\n");
  }

  bexta_client pooled(true);
  const std::string hop = srv.url("/kept/hop");
  std::printf("%-24s %9s %9s %9s\n", "10k hops through the pool", "1k", "5k", "10k");
  std::string rss = "", fds = "";
  int done = 0;
  for (int mark : {1000, 5000, 10000}) {
    for (; done < mark; ++done) bexta_get_in(pooled.ctx, hop, 0);
    char cell[32];
    std::snprintf(cell, sizeof cell, " %9.1f", peak_memory::status_kb("VmRSS") / 1024.0);
    rss += cell;
    std::snprintf(cell, sizeof cell, " %9ld", open_descriptors());
    fds += cell;
  }
  std::printf("%-24s%s\n%-24s%s\n", "  resident MiB", rss.c_str(), "  open descriptors",
              fds.c_str());
}

extern "C" {
// Separate functions, so that callgrind can count each client's
// instructions alone (--toggle-collect=small_exchanges_bexta).
__attribute__((noinline)) void small_exchanges_bexta(const std::string *url, int n) {
  for (int i = 0; i < n; ++i) bexta_get(*url, 0);
}
#ifdef BEXTA_BENCH_CURL
__attribute__((noinline)) void small_exchanges_curl(const std::string *url, int n) {
  for (int i = 0; i < n; ++i) curl_get(*url, 0);
}
#endif
__attribute__((noinline)) void small_exchanges_bare(const server *srv, int n) {
  const std::string path = "/small";
  for (int i = 0; i < n; ++i) bare_get(srv->port(), path, 0);
}
// The same over one kept-alive connection (counted after a first exchange
// has made it).
__attribute__((noinline)) void kept_exchanges_bexta(bexta_ctx *ctx, const std::string *url, int n) {
  for (int i = 0; i < n; ++i) bexta_get_in(ctx, *url, 0);
}
#ifdef BEXTA_BENCH_CURL
__attribute__((noinline)) void kept_exchanges_curl(curl_client *client, const std::string *url,
                                                   int n) {
  for (int i = 0; i < n; ++i) client->get(*url);
}
#endif
__attribute__((noinline)) void kept_exchanges_bare(const server *srv, int n) {
  bare_kept(srv->port(), n);
}
}

void kept_only(const server &srv, const std::string &who, int n) {
  const std::string url = srv.url("/kept/small");
  if (who == "bare-kept") kept_exchanges_bare(&srv, n);
  if (who == "bexta-kept") {
    bexta_client kept(true);
    bexta_get_in(kept.ctx, url, 0);
    kept_exchanges_bexta(kept.ctx, &url, n);
  }
#ifdef BEXTA_BENCH_CURL
  if (who == "curl-kept") {
    curl_client kept(false);
    kept.get(url);
    kept_exchanges_curl(&kept, &url, n);
  }
#endif
}

void small_table(const server &srv, int n) {
  std::printf("\nSmall GETs on fresh connections (exchanges per second)\n");
  const std::string url = srv.url("/small");
  double b = n / seconds_of([&] { small_exchanges_bexta(&url, n); });
  double c = 0;
#ifdef BEXTA_BENCH_CURL
  c = n / seconds_of([&] { small_exchanges_curl(&url, n); });
#endif
  double r = n / seconds_of([&] { small_exchanges_bare(&srv, n); });
  std::printf("%-24s %9.0f %9.0f %9.0f", "small GET", b, c, r);
  print_ratio(b, c);
  print_ratio(b, r);
  std::printf("\n");
}

// Cost per MiB for growing sizes: a flat column is linear cost.
void growth_table(const server &srv, int repeat) {
  std::printf("\nGrowth (bexta; ms per MiB for bodies, ms per exchange otherwise)\n");
  std::printf("%-24s %9s %9s %9s\n", "workload", "1 MiB", "16 MiB", "256 MiB");
  for (const char *kind : {"len", "close", "chunked"}) {
    for (int32_t piece : {0, kPiece}) {
      std::printf("%-24s", (std::string(kind) + (piece ? " pieces 64K" : " whole")).c_str());
      for (size_t mib : {1, 16, 256}) {
        std::string path = "/" + std::string(kind) + "/" + std::to_string(mib * kMiB);
        double best = 1e9;
        for (int i = 0; i < repeat; ++i)
          best = std::min(best, seconds_of([&] { bexta_get(srv.url(path), piece); }));
        std::printf(" %9.3f", best * 1000 / static_cast<double>(mib));
      }
      std::printf("\n");
    }
  }
  double head = 1e9;
  for (int i = 0; i < repeat; ++i)
    head = std::min(head, seconds_of([&] { bexta_get(srv.url("/head/1040000"), 0); }));
  std::printf("%-24s %9.3f\n", "a 1 MiB head", head * 1000);
  for (const char *kind : {"cookies", "paths"}) {
    double fill = seconds_of([&] { bexta_get(srv.url("/" + std::string(kind) + "/10000"), 0); });
    double next = seconds_of([&] { bexta_get(srv.url("/small"), 0); });
    std::printf("%-24s %9.3f  then one request %.3f\n",
                kind[0] == 'c' ? "10k cookies, one path" : "10k paths, descending", fill * 1000,
                next * 1000);
    // An empty jar for what follows.
    bexta_rtctx *rt = g_ctx->rtctx;
    bextaclf_cleanf(rt, g_ctx);
    bextarc_cleanup(&rt);
    g_ctx = bextari_initialize();
  }
}

}  // namespace

int main(int argc, char **argv) {
  testnet::startup();
  size_t mib = 256;
  int repeat = 5;
  const char *small_only = nullptr;
  const char *only_kind = nullptr;
  int only_piece = 0;
  bool compressed_only = false;
  int small_n = 0;
  bool only_kept = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--kept-only") only_kept = true;
    if (a == "--size" && i + 1 < argc) mib = std::strtoul(argv[++i], nullptr, 10);
    if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
    if (a == "--compressed-only") compressed_only = true;
    if (a == "--only" && i + 2 < argc) {
      only_kind = argv[++i];
      only_piece = std::atoi(argv[++i]);
    }
    if (a == "--small-only" && i + 2 < argc) {
      small_only = argv[++i];
      small_n = std::atoi(argv[++i]);
    }
  }
#ifndef _WIN32
  // A fixed threshold: every large block is mapped and unmapped on its own.
  // (Left to adjust itself, the C library keeps a freed large block resident
  // for reuse, and the next workload's peak would hide in the baseline.)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  g_ctx = bextari_initialize();
#ifdef BEXTA_BENCH_CURL
  curl_global_init(CURL_GLOBAL_ALL);
  g_curl = curl_easy_init();
#endif
  {
    server srv;
    const std::string url = srv.url("/small");
    if (compressed_only) {
      compressed_table(srv, repeat);
    } else if (only_kept) {
      kept_table(srv, 5000, repeat);
    } else if (only_kind) {
      // One workload through bexta alone, for a profiler.
      std::string path = "/" + std::string(only_kind) + "/" + std::to_string(mib * kMiB);
      for (int i = 0; i < repeat; ++i) bexta_get(srv.url(path), only_piece);
    } else if (small_only) {
      std::string who = small_only;
      if (who == "bexta") small_exchanges_bexta(&url, small_n);
#ifdef BEXTA_BENCH_CURL
      if (who == "curl") small_exchanges_curl(&url, small_n);
#endif
      if (who == "bare") small_exchanges_bare(&srv, small_n);
      kept_only(srv, who, small_n);
    } else {
      // Warm up both clients and the loopback path.
      small_exchanges_bexta(&url, 50);
      body_table(srv, mib, repeat);
      upload_table(srv, mib, repeat);
      small_table(srv, 2000);
      kept_table(srv, 5000, repeat);
      tls_table(repeat);
      compressed_table(srv, repeat);
      growth_table(srv, repeat);
    }
  }
#ifdef BEXTA_BENCH_CURL
  curl_easy_cleanup(g_curl);
  curl_global_cleanup();
#endif
  bexta_rtctx *rt = g_ctx->rtctx;
  bextaclf_cleanf(rt, g_ctx);
  bextarc_cleanup(&rt);
  return 0;
}
