// A client context with one request handle for the wire tests (composition,
// transport, response heads): helpers to point it at a scripted server, to
// give it pending bytes and to run internal operations inside an error frame.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "http/handle_fixture.h"
#include "http/http.h"
#include "support/scripted_server.h"

class WireTest : public HandleTest {
 protected:
  // A handle for path on the server, connected to it.
  void connect_to(const scripted_server &server, const std::string &path = "/") {
    ASSERT_NE(open(server.url(path)), nullptr);
    ASSERT_EQ(connect_server(ctx, req), 1);
  }

  // Gives the handle pending bytes, as a head read leaves them.
  void set_pending(const std::string &bytes) {
    drop_pending(ctx, req);
    if (bytes.empty()) return;
    auto *buf = static_cast<char *>(heap_alloc(rt, bytes.size()));
    std::memcpy(buf, bytes.data(), bytes.size());
    req->conn.pending_buf = req->conn.pending_pos = buf;
    req->conn.pending_len = static_cast<uint32_t>(bytes.size());
  }
  std::string pending() const {
    return req->conn.pending_buf ? std::string(req->conn.pending_pos, req->conn.pending_len)
                                 : std::string();
  }

  // Runs an internal operation inside an error frame, as the exports do;
  // failure comes back when a raise ended it.
  template <typename T, typename F>
  T framed(T failure, F body) {
    return run_in_frame(rt, failure, body);
  }
};
