// Against a real nginx: static files whole and in pieces, a redirect, 404,
// a form POST, and no waiting on nginx's kept-alive connections.
#include <chrono>

#include "interop/interop_support.h"

namespace {

using interop::known_bytes;
using interop::nginx_url;

class Nginx : public interop::Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    if (interop::port_of("BEXTA_NGINX_PORT") == 0) GTEST_SKIP() << "nginx is not running";
  }
};

TEST_F(Nginx, FetchesFilesWhole) {
  auto page = fetch(nginx_url("/index.html"));
  EXPECT_EQ(page.code, BEXTA_COMPLETE);
  EXPECT_EQ(page.status, "200");
  EXPECT_EQ(page.body, "hello, bexta\n");
  auto big = fetch(nginx_url("/1m.bin"));
  EXPECT_EQ(big.code, BEXTA_COMPLETE);
  EXPECT_TRUE(big.body == known_bytes(1048576)) << "1 MiB body differs";
}

TEST_F(Nginx, FetchesInPieces) {
  auto r = fetch(nginx_url("/2500.bin"), 1000);
  EXPECT_EQ(r.codes, (std::vector<bexta_status>{2, 2, 1}));
  EXPECT_TRUE(r.body == known_bytes(2500));
  auto big = fetch(nginx_url("/100k.bin"), 4096);
  EXPECT_EQ(big.code, BEXTA_COMPLETE);
  EXPECT_TRUE(big.body == known_bytes(100000));
}

TEST_F(Nginx, DoesNotWaitForKeepAliveTimeOut) {
  // nginx keeps the connection open for 75 s; a client that waited for the
  // close would take that long. Thirty seconds only detects such a hang.
  constexpr auto kHang = std::chrono::seconds(30);
  auto start = std::chrono::steady_clock::now();
  fetch_kept_alive(nginx_url);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
}

TEST_F(Nginx, FollowsRedirectAndReportsMissingFiles) {
  auto moved = fetch(nginx_url("/old"));
  EXPECT_EQ(moved.code, BEXTA_COMPLETE);
  EXPECT_EQ(moved.status, "200");
  EXPECT_EQ(moved.body, "hello, bexta\n");
  auto missing = fetch(nginx_url("/no-such-file"));
  EXPECT_EQ(missing.code, BEXTA_COMPLETE);
  EXPECT_EQ(missing.status, "404");
}

TEST_F(Nginx, PostsAForm) {
  auto r = fetch(nginx_url("/form"), 0, [&](bexta_request *req) {
    bexen_entryarr *form = bexence_create_entryarr(ctx->rtctx);
    bexenae_add_entry(form, "name", -1, "a b&c", -1, 0);
    EXPECT_EQ(bextasp_set_postdata(ctx, req, form), 1);
    bexenfe_free_entryarr(form);
    bextasm_set_method(ctx, req, BEXTA_METHOD_POST);
  });
  EXPECT_EQ(r.code, BEXTA_COMPLETE);
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(r.body, "form received\n");
}

}  // namespace
