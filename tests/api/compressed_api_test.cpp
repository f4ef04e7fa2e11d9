// Compressed bodies seen from the host through the shipped library: the
// option, a gzip body whole and in pieces, and the reason a damaged one
// gives, with its text.
#include <gtest/gtest.h>

#include <string>

#include "bexta.h"
#include "support/compressed.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

// Each call of fetch stands alone: it builds a server that answers one connection and a request on
// the fixture's context, so only options set on that context carry over from one call to the next.
class CompressedApiTest : public HostContextTest<> {
 protected:
  // The body of one exchange in pieces of piece bytes (0: whole), the last
  // code, and the request the server received.
  bexta_status fetch(const std::string &response, int32_t piece, std::string *all,
                     std::string *request = nullptr) {
    scripted_server server({script().recv().send(response).close()});
    bexta_request *req = bextacr_create_request(ctx, server.url("/c").c_str());
    // An ASSERT needs a void function, so the null case is recorded here and left by the return
    // below.
    EXPECT_NE(req, nullptr);
    if (!req) return 0;
    char *body = nullptr;
    int32_t length = 0;
    bexta_status code = bextamr_make_request(ctx, req, &body, &length, piece, 0);
    for (;;) {
      // The piece is appended before the next call, which overwrites body and length.
      if (body && length > 0) all->append(body, static_cast<size_t>(length));
      if (code != BEXTA_MORE_DATA) break;
      // Only the last piece may be short: 50000 bytes in pieces of 4096 make twelve full ones and
      // a final 848 that comes with BEXTA_COMPLETE.
      EXPECT_EQ(length, piece);
      code = bextafmd_fetch_more_data(ctx, req, &body, &length, piece);
    }
    bextadr_destroy_request(ctx, req);
    if (request) *request = server.received().at(0);
    return code;
  }
};

TEST_F(CompressedApiTest, AGzipBodyIsDecodedWholeAndInPieces) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 1), 1);
  const std::string text = compressible_text(50000);
  const std::string response = http_response("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n",
                                             compress_as(test_coding::kGzip, text));
  for (int32_t piece : {0, 4096}) {
    std::string all, request;
    EXPECT_EQ(fetch(response, piece, &all, &request), BEXTA_COMPLETE) << piece;
    EXPECT_EQ(all, text) << piece;
    // The leading line break ties the match to the start of a header line.
    EXPECT_NE(request.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos) << request;
  }
}

TEST_F(CompressedApiTest, ADamagedBodyFailsWithItsReason) {
  ASSERT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 1), 1);
  std::string stream = compress_as(test_coding::kZlib, compressible_text(50000));
  // A zlib stream ends in a checksum of the plain text, so flipping one bit of its last byte
  // leaves the compressed data intact and fails only the final check.
  stream[stream.size() - 1] = static_cast<char>(stream[stream.size() - 1] ^ 1);
  const std::string response =
      http_response("HTTP/1.1 200 OK", "Content-Encoding: deflate\r\n", stream);
  std::string all;
  EXPECT_EQ(fetch(response, 0, &all), BEXTA_FAILED);
  const char *text = nullptr;
  EXPECT_EQ(bextale_last_error(ctx, &text), BEXTA_E_BAD_ENCODING);
  EXPECT_STREQ(text, "damaged or truncated compressed body");
}

// No option is set before the exchange, so the gzip bytes come through although the response names
// their coding, and the request offers none.
TEST_F(CompressedApiTest, TheDefaultDeliversTheBytesAsTheyCame) {
  const std::string stream = compress_as(test_coding::kGzip, "as they came");
  std::string all, request;
  EXPECT_EQ(fetch(http_response("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", stream), 0, &all,
                  &request),
            BEXTA_COMPLETE);
  EXPECT_EQ(all, stream);
  EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
  // The option is a switch: 1 is taken above, 2 is refused with 0.
  EXPECT_EQ(bextaso_set_option(ctx, BEXTA_OPT_DECODE_CONTENT, 2), 0);
  EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_ARGUMENT);
}

}  // namespace
