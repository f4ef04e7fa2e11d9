// Compressed responses from real servers with decoding asked for: nginx
// compressing as it sends (chunked) and sending a gzip file beside the text
// (with a length), httpbin's /gzip and /deflate; whole and in pieces.
#include <string>
#include <vector>

#include "interop/interop_support.h"
#include "support/compressed.h"

namespace {

using interop::httpbin_url;
using interop::nginx_url;

// Fetches text from nginx and JSON from httpbin with content decoding switched on, and checks that
// the body arrives decoded while Content-Encoding still names the coding the server used. SetUp
// turns the option on for the context, so a test that needs it off sets it again itself. Each
// fetch hands its final request to the callback from coding_into, and the test then compares code,
// coding and body. Without the server's port in the environment a test is skipped.
class Compressed : public interop::Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 1), 1);
  }

  // A configure() that keeps the response's Content-Encoding.
  std::function<void(bexta_request *)> coding_into(std::string *coding) {
    // Goes in as fetch's inspect argument, so it runs after the last body call and before the
    // request is destroyed. It writes through the pointer, so the string must outlive the fetch.
    return [this, coding](bexta_request *req) {
      const char *v = bextaghv_get_header_val(ctx, req, "Content-Encoding");
      *coding = v ? v : "(none)";
    };
  }
};

// 0 asks for the whole body at once. The 1048576-byte text is exactly 16 times 65536 but no
// multiple of 1000; the 300000-byte one is the reverse, so bodies ending on and off a piece
// boundary are both covered.
const int32_t kPieces[] = {0, 1000, 65536};

TEST_F(Compressed, NginxCompressingAsItSends) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string text = compressible_text(1048576);
  for (int32_t piece : kPieces) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::string coding;
    auto r = fetch(nginx_url("/gz/text.txt"), piece, nullptr, coding_into(&coding));
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_EQ(r.status, "200");
    EXPECT_EQ(coding, "gzip");
    // Compared inside EXPECT_TRUE so that a mismatch prints the size, not a megabyte of text.
    EXPECT_TRUE(r.body == text) << r.body.size() << " bytes";
  }
}

TEST_F(Compressed, NginxSendingAGzipFileWithItsLength) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string text = compressible_text(300000);
  for (int32_t piece : kPieces) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::string coding;
    auto r = fetch(nginx_url("/gz/static.txt"), piece, nullptr, coding_into(&coding));
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_EQ(coding, "gzip");
    EXPECT_TRUE(r.body == text) << r.body.size() << " bytes";
  }
}

TEST_F(Compressed, NginxUncompressedWhenNotAskedFor) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  const std::string text = compressible_text(300000);
  struct case_ {
    const char *what;
    int32_t decode;
    const char *accept;  // the host's own Accept-Encoding, or null
  };
  const case_ cases[] = {
      {"decoding off", 0, nullptr},
      {"the host asks for identity", 1, "identity"},
  };
  for (const case_ &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one context, so each sets the option anew: the second needs back what the
    // first turned off.
    ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, c.decode), 1);
    std::string coding;
    auto r = fetch(
        nginx_url("/gz/static.txt"), 0,
        [&](bexta_request *req) {
          if (!c.accept) return;
          bexen_entryarr *headers = bexence_create_entryarr(ctx->rtctx);
          bexenae_add_entry(headers, "Accept-Encoding", -1, c.accept, -1, 0);
          bextash_set_headers(ctx, req, headers);
          bexenfe_free_entryarr(headers);
        },
        coding_into(&coding));
    EXPECT_EQ(r.code, BEXTA_COMPLETE);
    EXPECT_EQ(coding, "(none)");
    EXPECT_TRUE(r.body == text) << r.body.size() << " bytes";
  }
}

TEST_F(Compressed, NginxHeadHasNothingToDecode) {
  REQUIRE_SERVER("BEXTA_NGINX_PORT");
  for (const char *path : {"/gz/static.txt", "/gz/text.txt"}) {
    auto r = fetch(nginx_url(path), 0,
                   [&](bexta_request *req) { bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD); });
    // Decoding is still on here, and a HEAD answer without a body must count as complete, not as a
    // compressed stream cut short.
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << path;
    EXPECT_EQ(r.body, "") << path;
  }
}

TEST_F(Compressed, HttpbinGzipAndDeflate) {
  REQUIRE_SERVER("BEXTA_HTTPBIN_PORT");
  struct case_ {
    const char *path;
    const char *mark;  // what httpbin says of the coding it used
  };
  const case_ cases[] = {{"/gzip", "\"gzipped\":true"}, {"/deflate", "\"deflated\":true"}};
  for (const case_ &c : cases) {
    for (int32_t piece : {0, 7, 1000}) {
      SCOPED_TRACE(std::string(c.path) + ", pieces of " + std::to_string(piece));
      std::string coding;
      auto r = fetch(httpbin_url(c.path), piece, nullptr, coding_into(&coding));
      EXPECT_EQ(r.code, BEXTA_COMPLETE);
      EXPECT_EQ(r.status, "200");
      // Skips the slash, so "/gzip" expects the coding "gzip".
      EXPECT_EQ(coding, c.path + 1);
      EXPECT_NE(r.body.find(c.mark), std::string::npos) << r.body;
      // httpbin echoes the request's headers: the codings were asked for.
      EXPECT_NE(r.body.find("\"Accept-Encoding\":\"gzip, deflate\""), std::string::npos) << r.body;
    }
  }
}

}  // namespace
