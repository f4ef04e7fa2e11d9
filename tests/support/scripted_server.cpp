// The scripted loopback HTTP server used by the exchange tests.
#include "support/scripted_server.h"

#include <chrono>
#include <cstdlib>

namespace {

// Runs one background thread that accepts connections one after another and plays the next script
// on each, so a client meets exactly the bytes a test wrote. serve() opens a record for the
// connection, play() walks the steps, and the read functions hand what they receive to record().
// Tests may look at the records while the thread still runs, so received_ is touched only under
// mutex_, and the stop, hold and done states are atomics. A failed read or send ends its
// connection, and the next script waits for the next one.
constexpr int kAcceptSliceMs = 100;
// Applies to each recv, not to a whole request: a client that keeps sending slowly does not run
// into it.
constexpr int kRecvTimeoutMs = 10000;
constexpr int kReadChunk = 4096;

std::string lower_case(const std::string &text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return lower;
}

// Content-Length of a request head, or 0.
size_t request_body_length(const std::string &head) {
  // The CR LF in the search text ties the match to the start of a header line, so
  // "X-Content-Length:" is not taken for it.
  std::string lower = lower_case(head);
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text, 2 for CR LF and 15 for "content-length:"; strtoul skips
  // the space that follows.
  return static_cast<size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10));
}

// Matches only a line whose whole value is "chunked" after one space; a list such as "gzip,
// chunked" does not count.
bool chunked_request(const std::string &head) {
  return lower_case(head).find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos;
}

}  // namespace

// Each line in headers must bring its own CR LF, because Content-Length is joined on directly;
// status_line comes without one.
std::string http_response(const std::string &status_line, const std::string &headers,
                          const std::string &body) {
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string redirect_to(const std::string &location, const std::string &headers,
                        const std::string &status) {
  return http_response("HTTP/1.1 " + status, headers + "Location: " + location + "\r\n", "moved");
}

scripted_server::scripted_server(std::vector<script> scripts, const char *address)
    : scripts_(std::move(scripts)) {
  // port_ is still 0 here, which asks for a free port; the chosen one is written back and goes
  // into authority_.
  listener_ = testnet::listen_on(address, &port_);
  std::string host = address;
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" becomes
  // "[::1]:8080".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  authority_ = host + ":" + std::to_string(port_);
  // Started last, when every member is initialised and the port is known, since the thread uses
  // them at once.
  thread_ = std::thread([this] { serve(); });
}

// The thread sees stop_ between accept slices and between steps, so the join waits for a running
// step to end. The listener is closed only after that, as the thread still accepts on it.
scripted_server::~scripted_server() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  testnet::close(listener_);
}

std::string fill_in(std::string text, const std::string &mark, const std::string &with) {
  // Stepping over the inserted text keeps a replacement that contains the mark from being replaced
  // again. The mark must not be empty, as an empty one is found at every position.
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += with.size())
    text.replace(at, mark.size(), with);
  return text;
}

std::string scripted_server::url(const std::string &path) const {
  return "http://" + authority_ + path;
}

std::string scripted_server::with_own_port(const std::string &bytes) const {
  return fill_in(bytes, "{PORT}", std::to_string(port_));
}

std::vector<std::string> scripted_server::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Counts accepted connections, including those that sent nothing, since serve() adds a record
// before the script runs.
int scripted_server::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(received_.size());
}

bool scripted_server::wait_done(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (done_ < static_cast<int>(scripts_.size())) {
    if (std::chrono::steady_clock::now() > end) return false;
    testnet::sleep_ms(10);
  }
  return true;
}

void scripted_server::serve() {
  size_t index = 0;
  while (!stop_ && index < scripts_.size()) {
    testnet::handle s = testnet::accept_for(listener_, kAcceptSliceMs);
    if (s == testnet::kNone) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // One record for each accept keeps received_ in step with index, so record() finds its entry
      // at received_[index].
      received_.emplace_back();
    }
    play(s, scripts_[index], index);
    testnet::close(s);
    // Counted after the close, so when wait_done() gives true every scripted connection is closed
    // on this side.
    ++done_;
    ++index;
  }
}

void scripted_server::record(size_t index, const char *data, int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_[index].append(data, static_cast<size_t>(n));
}

bool scripted_server::read_exactly(testnet::handle s, size_t index, size_t n) {
  char buf[kReadChunk];
  while (n > 0) {
    // Never asks for more than is left, so bytes behind the body stay in the socket: 5000 bytes
    // take one read of at most 4096, then the rest.
    int got = testnet::recv_for(s, buf, static_cast<int>(n < sizeof buf ? n : sizeof buf),
                                kRecvTimeoutMs);
    if (got <= 0) return false;
    record(index, buf, got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool scripted_server::read_line(testnet::handle s, size_t index, std::string *line) {
  // Byte by byte, so that nothing behind the line is taken.
  line->clear();
  char c;
  // Only CR LF ends a line, a lone LF does not. The record keeps both bytes, the returned line
  // loses them, so the blank line after a head comes back empty.
  while (line->size() < 2 || line->compare(line->size() - 2, 2, "\r\n") != 0) {
    if (testnet::recv_for(s, &c, 1, kRecvTimeoutMs) <= 0) return false;
    record(index, &c, 1);
    *line += c;
  }
  line->resize(line->size() - 2);
  return true;
}

bool scripted_server::read_chunks(testnet::handle s, size_t index) {
  std::string line;
  for (;;) {
    if (!read_line(s, index, &line)) return false;
    // The size is hexadecimal and strtoul stops at a chunk extension: "1a;x" gives 26, so 28 bytes
    // are read with the CR LF.
    size_t size = std::strtoul(line.c_str(), nullptr, 16);
    if (size == 0) break;
    if (!read_exactly(s, index, size + 2)) return false;  // the data and its CR LF
  }
  // The trailer, up to its empty line.
  do {
    if (!read_line(s, index, &line)) return false;
  } while (!line.empty());
  return true;
}

bool scripted_server::read_request(testnet::handle s, size_t index, bool with_body) {
  // The head is read line by line, so that a second request on the same
  // connection is not swallowed by the first read; the body by its framing.
  std::string head;
  std::string line;
  do {
    if (!read_line(s, index, &line)) return false;
    head += line + "\r\n";
  } while (!line.empty());
  if (!with_body) return true;
  // Asked before Content-Length, so chunked framing wins when a head has both.
  if (chunked_request(head)) return read_chunks(s, index);
  return read_exactly(s, index, request_body_length(head));
}

// Returning at any point closes the connection, because serve() closes the socket after play().
void scripted_server::play(testnet::handle s, const script &sc, size_t index) {
  for (const script_step &step : sc.steps) {
    if (stop_) return;
    switch (step.kind) {
      case script_step::kRecvRequest:
      case script_step::kRecvHead:
        if (!read_request(s, index, step.kind == script_step::kRecvRequest)) return;
        break;
      case script_step::kSend:
        if (!testnet::send_all(s, with_own_port(step.bytes))) return;
        break;
      case script_step::kPause:
        testnet::sleep_ms(step.ms);
        break;
      case script_step::kClose:
        return;
      case script_step::kHold: {
        char buf[kReadChunk];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (true) {
          if (std::chrono::steady_clock::now() > end) {
            hold_timed_out_ = true;
            return;
          }
          // Short slices let the deadline be checked while the client is silent; a -1 just goes
          // round again, and only 0, the client's close, ends the hold early.
          int n = testnet::recv_for(s, buf, sizeof buf, kAcceptSliceMs);
          if (n == 0) return;
          if (n > 0) record(index, buf, n);
        }
      }
    }
  }
}
