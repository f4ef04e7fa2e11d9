// A client context with one request handle for the wire tests (composition,
// transport, response heads): helpers to point it at a scripted server, to
// give it pending bytes and to run internal operations inside an error frame.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bexut.h"
#include "cookies/cookies.h"
#include "http/http.h"
#include "request/request.h"
#include "support/bexta_test.h"
#include "support/scripted_server.h"

using wire_pairs = std::vector<std::pair<std::string, std::string>>;

class WireTest : public CtxTest {
 protected:
  void TearDown() override {
    drop();
    // The proxy text and the cookie jar are the context's, released only with
    // it, after the leak check.
    release_owned(rt, &ctx->proxy_host);
    release_cookie_jar(ctx);
    CtxTest::TearDown();
  }

  // Replaces the handle with a new one for url (null when the URL is refused).
  bexta_request *open(const std::string &url) {
    drop();
    req = bextacr_create_request(ctx, url.c_str());
    return req;
  }
  void drop() {
    if (req) {
      EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
    }
    req = nullptr;
  }

  // A handle for path on the server, connected to it.
  void connect_to(const scripted_server &server, const std::string &path = "/") {
    ASSERT_NE(open(server.url(path)), nullptr);
    ASSERT_EQ(connect_server(ctx, req), 1);
  }

  // Gives the handle pending bytes, as a head read leaves them.
  void set_pending(const std::string &bytes) {
    drop_pending(ctx, req);
    if (bytes.empty()) return;
    auto *buf = static_cast<char *>(heap_alloc(rt, bytes.size(), "LOS"));
    std::memcpy(buf, bytes.data(), bytes.size());
    req->pending_buf = req->pending_pos = buf;
    req->pending_len = static_cast<uint32_t>(bytes.size());
  }
  std::string pending() const {
    return req->pending_buf ? std::string(req->pending_pos, req->pending_len) : std::string();
  }

  // An array of the test's runtime context with the pairs added in order.
  bexen_entryarr *array_of(const wire_pairs &pairs) {
    bexen_entryarr *arr = bexence_create_entryarr(rt);
    EXPECT_NE(arr, nullptr);
    for (const auto &p : pairs)
      EXPECT_EQ(bexenae_add_entry(arr, p.first.c_str(), static_cast<int32_t>(p.first.size()),
                                  p.second.c_str(), static_cast<int32_t>(p.second.size()), 0),
                0);
    return arr;
  }

  // Runs an internal operation inside an error frame, as the exports do;
  // failure comes back when a raise ended it.
  template <typename T, typename F>
  T framed(T failure, F body) {
    return run_in_frame(rt, failure, body);
  }

  bexta_request *req = nullptr;
};
