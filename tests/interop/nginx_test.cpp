// Against a real nginx, plain and over TLS with the test CA's certificate:
// static files whole and in pieces, a redirect, 404, a form POST, and no
// waiting on nginx's kept-alive connections. One suite, run over each scheme.
#include <chrono>

#include "interop/interop_support.h"
#include "support/test_env.h"

namespace {

using interop::known_bytes;

struct scheme {
  const char *name;
  const char *port_variable;  // the nginx serving this scheme
  std::string (*url)(const std::string &path);
};

std::string plain_url(const std::string &path) { return interop::nginx_url(path); }
std::string secure_url(const std::string &path) { return interop::tls_url("BEXTA_TLS_PORT", path); }

const scheme kSchemes[] = {{"Plain", "BEXTA_NGINX_PORT", plain_url},
                           {"Tls", "BEXTA_TLS_PORT", secure_url}};

class Nginx : public interop::Session, public ::testing::WithParamInterface<scheme> {
 protected:
  void SetUp() override {
    interop::unset_proxy_environment();
    Session::SetUp();
    if (interop::port_of(GetParam().port_variable) == 0)
      GTEST_SKIP() << "nginx is not running for " << GetParam().name;
  }
  void TearDown() override {
    interop::unset_proxy_environment();
    Session::TearDown();
  }
  std::string url(const std::string &path) const { return GetParam().url(path); }
};

TEST_P(Nginx, FetchesFilesWholeAndInPieces) {
  auto page = fetch(url("/index.html"));
  EXPECT_EQ(page.code, BEXTA_COMPLETE);
  EXPECT_EQ(page.status, "200");
  EXPECT_EQ(page.body, "hello, bexta\n");
  auto big = fetch(url("/1m.bin"));
  EXPECT_EQ(big.code, BEXTA_COMPLETE);
  EXPECT_TRUE(big.body == known_bytes(1048576)) << "1 MiB body differs";
  auto pieces = fetch(url("/2500.bin"), 1000);
  EXPECT_EQ(pieces.codes, (std::vector<bexta_status>{2, 2, 1}));
  EXPECT_TRUE(pieces.body == known_bytes(2500));
  auto more = fetch(url("/100k.bin"), 4096);
  EXPECT_EQ(more.code, BEXTA_COMPLETE);
  EXPECT_TRUE(more.body == known_bytes(100000));
}

TEST_P(Nginx, DoesNotWaitForKeepAliveTimeOut) {
  // nginx keeps the connection open for 75 s; a client that waited for the
  // close would take that long. Thirty seconds only detects such a hang.
  constexpr auto kHang = std::chrono::seconds(30);
  auto start = std::chrono::steady_clock::now();
  fetch_kept_alive(GetParam().url);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
}

TEST_P(Nginx, FollowsRedirectAndReportsMissingFiles) {
  auto moved = fetch(url("/old"));
  EXPECT_EQ(moved.code, BEXTA_COMPLETE);
  EXPECT_EQ(moved.status, "200");
  EXPECT_EQ(moved.body, "hello, bexta\n");
  auto missing = fetch(url("/no-such-file"));
  EXPECT_EQ(missing.code, BEXTA_COMPLETE);
  EXPECT_EQ(missing.status, "404");
}

// A 304 carries no Content-Length and nginx keeps the connection open after
// it: the call ends at the head, whole and in pieces. The I/O time-out turns
// a wait for the close into a failure.
TEST_P(Nginx, NotModifiedEndsAtItsHead) {
  std::string modified;
  fetch(url("/index.html"), 0, nullptr, [&](bexta_request *req) {
    const char *value = bextaghv_get_header_val(ctx, req, "Last-Modified");
    modified = value ? value : "";
  });
  ASSERT_FALSE(modified.empty());
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 10000), 1);
  for (int32_t piece : {0, 1000}) {
    SCOPED_TRACE(piece);
    auto r = fetch(url("/index.html"), piece, [&](bexta_request *req) {
      entryarr_ptr headers(entryarr_of(ctx->rtctx, {{"If-Modified-Since", modified}}));
      bextash_set_headers(ctx, req, headers.get());
    });
    EXPECT_EQ(r.codes, std::vector<bexta_status>{BEXTA_COMPLETE});
    EXPECT_EQ(r.status, "304");
    EXPECT_EQ(r.body, "");
  }
}

TEST_P(Nginx, PostsAForm) {
  auto r = fetch(url("/form"), 0, [&](bexta_request *req) {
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

INSTANTIATE_TEST_SUITE_P(Schemes, Nginx, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<scheme> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
