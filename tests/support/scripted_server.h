// A scripted HTTP server on 127.0.0.1 for tests where exact bytes matter.
// Each accepted connection plays the next script: read a request, send exact
// bytes, pause, close or keep the connection open. Every byte received is
// recorded per connection, so resends can be compared byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_socket.h"

struct script_step {
  enum kind_t { kRecvRequest, kRecvHead, kSend, kPause, kClose, kHold } kind;
  std::string bytes;
  int ms;
};

// Builder: script().recv().send("HTTP/1.1 200 OK\r\n...").close()
struct script {
  std::vector<script_step> steps;
  // Reads one whole request: its head, and a body of its Content-Length or
  // in chunks (to the last chunk's empty line).
  script &recv() { return add({script_step::kRecvRequest, {}, 0}); }
  // Reads a request's head only: the body, if any, is left unread.
  script &recv_head() { return add({script_step::kRecvHead, {}, 0}); }
  // "{PORT}" in the bytes stands for the server's own port.
  script &send(const std::string &bytes) { return add({script_step::kSend, bytes, 0}); }
  script &pause(int ms) { return add({script_step::kPause, {}, ms}); }
  // Closes the connection (also what happens after the last step).
  script &close() { return add({script_step::kClose, {}, 0}); }
  // Keeps the connection open until the client closes it, or ms pass.
  script &hold(int ms = kHoldDefaultMs) { return add({script_step::kHold, {}, ms}); }
  script &add(const script_step &s) {
    steps.push_back(s);
    return *this;
  }
  static constexpr int kHoldDefaultMs = 15000;
};

// A response with a Content-Length, for the common case.
std::string http_response(const std::string &status_line, const std::string &headers,
                          const std::string &body);
// A redirect to location, with more header lines before its Location line.
std::string redirect_to(const std::string &location, const std::string &headers = "",
                        const std::string &status = "302 Found");

// text with each mark replaced by with, from left to right; what is put in
// is not searched again.
std::string fill_in(std::string text, const std::string &mark, const std::string &with);

class scripted_server {
 public:
  // On 127.0.0.1, or on another loopback address ("::1").
  explicit scripted_server(std::vector<script> scripts, const char *address = "127.0.0.1");
  ~scripted_server();
  scripted_server(const scripted_server &) = delete;
  scripted_server &operator=(const scripted_server &) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path ("http://[::1]:PORT" on IPv6)
  std::string url(const std::string &path = "/") const;
  // False when the address could not be listened on (no IPv6 here).
  bool listening() const { return listener_ != testnet::kNone; }
  // The bytes received on each connection so far, in order of connection.
  std::vector<std::string> received();
  int connections();
  // True when some hold() ran out of time: the client kept waiting on an
  // open connection instead of closing it.
  bool hold_timed_out() const { return hold_timed_out_; }
  // Waits until every script has run (or ms pass); true when they all did.
  bool wait_done(int ms = 10000);

 private:
  void serve();
  void play(testnet::handle s, const script &sc, size_t index);
  bool read_request(testnet::handle s, size_t index, bool with_body);
  bool read_line(testnet::handle s, size_t index, std::string *line);
  bool read_exactly(testnet::handle s, size_t index, size_t n);
  bool read_chunks(testnet::handle s, size_t index);
  void record(size_t index, const char *data, int n);
  std::string with_own_port(const std::string &bytes) const;

  std::vector<script> scripts_;
  testnet::handle listener_ = testnet::kNone;
  uint16_t port_ = 0;
  std::string authority_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_timed_out_{false};
  std::atomic<int> done_{0};
};
