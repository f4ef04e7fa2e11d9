// Whole exchanges against a hostile server: the fuzzer's bytes are what a
// server on 127.0.0.1 sends back, connection by connection, to the requests
// that bextamr_make_request and bextafmd_fetch_more_data make, in every body
// mode (whole, pieces of 1, 7 and 4096 bytes, HEAD), direct or through a
// proxy. What the server receives is checked: each request is a well-formed
// head, its target is read the same way by the library and by a proxy, and
// credentials go only to their origin. A head larger than the head limit
// never makes an exchange succeed, and without content decoding no more body
// bytes come out than went in.
//
// Input: one byte of options (bits 0-2: body mode, bit 3: credentials, bit 4:
// direct, bit 5: gzip and deflate bodies decoded), then the bytes of each connection, cut at
// "\n~~~\n". In those bytes "$O" stands for the origin's host and port, and "$[N:...$]" for N
// copies of the text between, in which "$N" is the copy's number.
#include <poll.h>
#include <strings.h>

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "cookies/cookies.h"
#include "fuzz_support.h"
#include "request/request.h"
#include "support/test_socket.h"

namespace {

const char kSeparator[] = "\n~~~\n";
constexpr size_t kSeparatorLen = sizeof kSeparator - 1;
constexpr size_t kMaxConnections = 8;
// Room for a head past the limit, and no more: bodies read a byte a piece
// must stay quick.
constexpr size_t kMaxStream = 1536 * 1024;
constexpr unsigned long kMaxCopies = 100000;
constexpr size_t kHeadLimit = 1024 * 1024;
constexpr size_t kHeadSlack = 64 * 1024;
constexpr size_t kMaxRequest = 8 * 1024 * 1024;  // a Cookie line of a storm fits
constexpr int kClientWaitMs = 5000;
constexpr int kBacklog = 64;
constexpr int32_t kPieceSizes[] = {0, 1, 7, 4096};
constexpr uint8_t kModeHead = 4;
constexpr uint8_t kModeCount = 5;
constexpr uint8_t kCredentialsBit = 0x08;
constexpr uint8_t kDirectBit = 0x10;
constexpr uint8_t kDecodeBit = 0x20;
const char kUser[] = "fuzzuser";
const char kPassword[] = "fuzzsecret";
const char kHeadEnd[] = "\r\n\r\n";

// ---- the server side ----

// The listener and its thread live as long as the process. During an
// exchange the thread serves each connection the next script; told to
// finish, it serves what is still queued and reports.
struct server {
  testnet::handle listener = testnet::kNone;
  int wake[2] = {-1, -1};
  uint16_t port = 0;
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::string> scripts;   // per connection, in order of arrival
  std::vector<std::string> requests;  // what each connection sent
  bool finishing = false;
};

// Reads one request head (GET and HEAD carry no body), or whatever came
// before the client closed.
std::string read_request(testnet::handle fd) {
  std::string got;
  char buf[4096];
  while (got.find(kHeadEnd) == std::string::npos && got.size() < kMaxRequest) {
    int n = testnet::recv_for(fd, buf, sizeof buf, kClientWaitMs);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Waits for the client to close, so that nothing it still has to read is
// lost to a reset.
void wait_for_close(testnet::handle fd) {
  char buf[4096];
  while (testnet::recv_for(fd, buf, sizeof buf, kClientWaitMs) > 0) {
  }
}

void serve_one(server &s, testnet::handle fd) {
  std::string request = read_request(fd);
  std::string script;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    size_t index = s.requests.size();
    s.requests.push_back(request);
    if (index < s.scripts.size()) script = s.scripts[index];
  }
  // The client may have gone: a refusal may come at any byte.
  testnet::send_all(fd, script);
  testnet::shutdown_write(fd);
  wait_for_close(fd);
  testnet::close(fd);
}

// Every connection the library made has been queued by the kernel before its
// exchange went on, so once the queue is empty all of them have been served.
void serve_queued(server &s) {
  for (testnet::handle fd; (fd = testnet::accept_for(s.listener, 0)) != testnet::kNone;)
    serve_one(s, fd);
}

void serve_forever(server &s) {
  for (;;) {
    pollfd p[2] = {{static_cast<int>(s.listener), POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) <= 0) continue;
    if (p[0].revents & POLLIN) {
      testnet::handle fd = testnet::accept_for(s.listener, 0);
      if (fd != testnet::kNone) serve_one(s, fd);
    }
    if (p[1].revents & POLLIN) {
      char token;
      if (read(s.wake[0], &token, 1) != 1) continue;
      serve_queued(s);
      std::lock_guard<std::mutex> hold(s.lock);
      s.finishing = false;
      s.done.notify_all();
    }
  }
}

server &the_server() {
  static server *s = [] {
    auto *made = new server;
    made->listener = testnet::listen_loopback(&made->port, kBacklog);
    if (made->listener == testnet::kNone || pipe(made->wake) != 0)
      fuzz::fail("no listener on 127.0.0.1");
    std::thread(serve_forever, std::ref(*made)).detach();
    return made;
  }();
  return *s;
}

void start_serving(server &s, const std::vector<std::string> &scripts) {
  std::lock_guard<std::mutex> hold(s.lock);
  s.scripts = scripts;
  s.requests.clear();
}

// What each connection of the exchange sent, once all are served.
std::vector<std::string> finish_serving(server &s) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.finishing = true;
  char token = 1;
  if (write(s.wake[1], &token, 1) != 1) fuzz::fail("the server cannot be woken");
  s.done.wait(hold, [&] { return !s.finishing; });
  std::vector<std::string> got;
  got.swap(s.requests);
  return got;
}

// ---- the scripts ----

std::string origin() { return "127.0.0.1:" + std::to_string(the_server().port); }

// One copy of the text of a repeat block, "$N" standing for its number.
void append_copy(std::string &out, const std::string &body, unsigned long n) {
  for (size_t b = 0; b < body.size(); ++b) {
    if (body.compare(b, 2, "$N") == 0) {
      out += std::to_string(n);
      ++b;
    } else {
      out += body[b];
    }
  }
}

// Expands "$O" and "$[N:...$]". Copies stop once the stream holds kMaxStream
// bytes; the text after a block still follows, so a huge head can end.
std::string expand(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 2, "$O") == 0) {
      out += origin();
      i += 2;
      continue;
    }
    size_t colon = in.compare(i, 2, "$[") == 0 ? in.find(':', i + 2) : std::string::npos;
    size_t close = colon == std::string::npos ? colon : in.find("$]", colon);
    if (close == std::string::npos) {
      out += in[i++];
      continue;
    }
    unsigned long copies = 0;
    for (size_t d = i + 2; d < colon && std::isdigit(static_cast<unsigned char>(in[d])); ++d)
      copies = std::min(kMaxCopies, copies * 10 + static_cast<unsigned long>(in[d] - '0'));
    std::string body = in.substr(colon + 1, close - colon - 1);
    for (unsigned long n = 0; n < copies && out.size() < kMaxStream; ++n) append_copy(out, body, n);
    i = close + 2;
  }
  return out;
}

std::vector<std::string> scripts_of(const uint8_t *data, size_t size) {
  std::string all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> out;
  for (size_t at = 0; out.size() < kMaxConnections;) {
    size_t cut = all.find(kSeparator, at);
    out.push_back(expand(all.substr(at, cut == std::string::npos ? std::string::npos : cut - at)));
    if (cut == std::string::npos) break;
    at = cut + kSeparatorLen;
  }
  return out;
}

bool mentions_location(const uint8_t *data, size_t size) {
  static const char kWord[] = "location";
  for (size_t i = 0; i + sizeof kWord - 1 <= size; ++i) {
    size_t k = 0;
    while (k < sizeof kWord - 1 &&
           std::tolower(static_cast<unsigned char>(data[i + k])) == kWord[k])
      ++k;
    if (k == sizeof kWord - 1) return true;
  }
  return false;
}

// ---- what the server received ----

// A head whose lines end in CR LF and hold no other control byte but tab:
// anything else is a header or a request the server could slip in.
void check_well_formed(const std::string &head) {
  for (size_t i = 0; i < head.size(); ++i) {
    auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      fuzz::expect(i + 1 < head.size() && head[i + 1] == '\n', "a bare CR in a request");
    } else if (c == '\n') {
      fuzz::expect(i > 0 && head[i - 1] == '\r', "a bare LF in a request");
    } else {
      fuzz::expect(!((c < 0x20 && c != '\t') || c == 0x7f), "a control byte in a request");
    }
  }
}

std::string header_value(const std::string &head, const std::string &name) {
  std::string key = "\r\n" + name + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return {};
  size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

struct target {
  std::string host;
  long port;
};

// The authority of an absolute URL as a proxy reads it (RFC 3986): it ends at
// '/', '?' or '#', holds no user information, and names a host and a port.
target proxy_reading(const std::string &url) {
  fuzz::expect(url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0,
               "a proxied request line without an http:// URL");
  std::string authority = url.substr(7, url.find_first_of("/?#", 7) - 7);
  fuzz::expect(authority.find('@') == std::string::npos,
               "user information in a URL sent to the proxy");
  size_t colon = authority.find(':');
  target t{authority.substr(0, colon), 80};
  fuzz::expect(!t.host.empty(), "a URL with no host sent to the proxy");
  if (colon != std::string::npos) {
    std::string digits = authority.substr(colon + 1);
    fuzz::expect(!digits.empty() && digits.size() <= 5 &&
                     digits.find_first_not_of("0123456789") == std::string::npos,
                 "a port a proxy reads otherwise");
    t.port = std::stol(digits);
    fuzz::expect(t.port >= 1 && t.port <= 65535, "a port out of range sent to the proxy");
  }
  return t;
}

void check_request(const std::string &got, bool proxied) {
  if (got.empty()) return;  // the library gave up before sending
  size_t end = got.find(kHeadEnd);
  fuzz::expect(end != std::string::npos && end + 4 == got.size(),
               "a request that is not one whole head");
  std::string head = got.substr(0, end + 2);
  check_well_formed(head);
  std::string line = head.substr(0, head.find("\r\n"));
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  fuzz::expect(first != std::string::npos && last > first, "a request line without a target");
  std::string host_header = header_value(head, "Host");
  size_t colon = host_header.rfind(':');
  fuzz::expect(colon != std::string::npos, "a Host header without a port");
  target claimed{host_header.substr(0, colon), std::atol(host_header.c_str() + colon + 1)};
  if (!proxied) {
    fuzz::expect(host_header == origin(), "a direct request for another host");
    return;
  }
  // What the library meant and what the proxy will do must be the same.
  target read = proxy_reading(line.substr(first + 1, last - first - 1));
  fuzz::expect(read.host == claimed.host && read.port == claimed.port,
               "the proxy reads another target than the Host header names");
  if (!header_value(head, "Authorization").empty())
    fuzz::expect(strcasecmp(read.host.c_str(), "127.0.0.1") == 0 && read.port == the_server().port,
                 "credentials sent to another origin");
}

// The length of the first head of a stream, or its whole size plus one.
size_t first_head_length(const std::string &stream) {
  size_t end = stream.find(kHeadEnd);
  return end == std::string::npos ? stream.size() + 1 : end + 4;
}

// ---- one exchange ----

struct outcome {
  bexta_status code = 0;
  size_t delivered = 0;
};

outcome exchange(bexta_ctx *ctx, bexta_request *req, uint8_t mode) {
  outcome out;
  bool whole = mode == kModeHead || kPieceSizes[mode] == 0;
  int32_t piece = mode == kModeHead ? 0 : kPieceSizes[mode];
  char *body = nullptr;
  int32_t length = 0;
  out.code = bextamr_make_request(ctx, req, &body, &length, piece, whole ? 1 : 0);
  for (;;) {
    fuzz::expect(length >= 0 && (length == 0 || body), "a body piece without its bytes");
    if (out.code != 0) out.delivered += static_cast<size_t>(length);
    if (out.code != BEXTA_MORE_DATA) break;
    out.code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
  }
  fuzz::expect(out.code == 0 || out.code == BEXTA_COMPLETE || out.code == BEXTA_AUTH_REQUIRED,
               "an exchange ended with an unknown code");
  return out;
}

// The checks on what one exchange sent (requests) and was sent (scripts, by
// connection).
void check_exchange(const outcome &out, const std::vector<std::string> &requests,
                    const std::vector<std::string> &scripts, bool proxied, bool decoded) {
  size_t served = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    check_request(requests[i], proxied);
    if (i >= scripts.size()) continue;
    served += scripts[i].size();
    if (out.code != 0)
      fuzz::expect(first_head_length(scripts[i]) <= kHeadLimit + kHeadSlack,
                   "a head beyond the head limit was taken");
  }
  // A compressed body decodes to more bytes than it has.
  if (!decoded) fuzz::expect(out.delivered <= served, "more body bytes than the server sent");
}

void one_input(const uint8_t *data, size_t size, bool checks) {
  if (size == 0) return;
  bexta_ctx *ctx = fuzz::context();
  server &s = the_server();
  uint8_t options = data[0];
  uint8_t mode = static_cast<uint8_t>((options & 7) % kModeCount);
  // Only the proxy keeps a redirect to any name off the resolver.
  bool proxied = !(options & kDirectBit) || mentions_location(data + 1, size - 1);
  std::vector<std::string> scripts = scripts_of(data + 1, size - 1);
  if (proxied) bextasp_set_proxy(ctx, origin().c_str());
  bool decoded = (options & kDecodeBit) != 0;
  bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, decoded ? 1 : 0);

  std::string url = "http://" + origin() + "/start";
  bexta_request *req = bextacr_create_request(ctx, url.c_str());
  if (req) {
    if (mode == kModeHead) bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD);
    if (options & kCredentialsBit) bextasai_set_auth_info(ctx, req, kUser, kPassword);
    start_serving(s, scripts);
    outcome first = exchange(ctx, req, mode);
    bextadr_destroy_request(ctx, req);
    std::vector<std::string> requests = finish_serving(s);
    if (checks) check_exchange(first, requests, scripts, proxied, decoded);
    // Cookies the server set go with a later request too.
    if (ctx->cookie_domains) {
      bexta_request *later = bextacr_create_request(ctx, url.c_str());
      if (later) {
        std::vector<std::string> rest(
            scripts.begin() + static_cast<long>(std::min(requests.size(), scripts.size())),
            scripts.end());
        start_serving(s, rest);
        outcome second = exchange(ctx, later, 0);
        bextadr_destroy_request(ctx, later);
        std::vector<std::string> more = finish_serving(s);
        if (checks) check_exchange(second, more, rest, proxied, decoded);
      }
    }
  }
  // The jar and the settings are the context's: they go with each input.
  fuzz::framed_void([&] {
    release_cookie_jar(ctx);
    release_owned(ctx->rtctx, &ctx->proxy_host);
  });
  ctx->proxy_port = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    std::signal(SIGPIPE, SIG_IGN);
    // The library would take a proxy from the environment.
    for (const char *name : {"http_proxy", "no_proxy", "HTTP_PROXY", "NO_PROXY"}) unsetenv(name);
    the_server();
    return true;
  }();
  (void)ready;
  fuzz::run_input(data, size, one_input);
  return 0;
}
