// A tour of the request-handle exports through the shipped library, before
// any exchange: creation, the setters, the accessors, destruction.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bexta.h"
#include "support/host_api.h"

namespace {

using RequestApi = HostContextTest<>;

}  // namespace

TEST_F(RequestApi, ConfigureAndReadBeforeTheExchange) {
  // Leading blanks, tabs and newlines are tolerated, and the scheme matches in any letter case.
  bexta_request *req = bextacr_create_request(ctx, " \t\nHTTP://api.test:8080/form?x=1");
  ASSERT_NE(req, nullptr);

  EXPECT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  // Values on both sides of the valid range are refused with 0, and the handle stays usable for
  // the calls below.
  EXPECT_EQ(bextasm_set_method(ctx, req, 7), 0);
  EXPECT_EQ(bextasm_set_method(ctx, req, -1), 0);

  EXPECT_EQ(bextasai_set_auth_info(ctx, req, "user", "pass"), 1);
  EXPECT_EQ(bextasai_set_auth_info(ctx, req, "user", nullptr), 0);

  // The test owns this array and frees it itself. The expected 0 from the free is not a refusal,
  // unlike a 0 from the setters.
  bexen_entryarr *headers = entryarr_of(ctx->rtctx, {{"Accept", "*/*"}, {"X-Client", "api test"}});
  EXPECT_EQ(bextash_set_headers(ctx, req, headers), 1);
  EXPECT_EQ(bexenfe_free_entryarr(headers), 0);  // the handle keeps its own copy
  // Null is a valid value for the headers, whereas a null handle is refused in the next test.
  EXPECT_EQ(bextash_set_headers(ctx, req, nullptr), 1);

  // The values hold a two-byte UTF-8 letter, an ampersand and a space, which a form body cannot
  // carry as they are.
  bexen_entryarr *form = entryarr_of(ctx->rtctx, {{"name", "J\xc3\xbcrgen"}, {"note", "a&b c"}});
  EXPECT_EQ(bextasp_set_postdata(ctx, req, form), 1);
  EXPECT_EQ(bexenfe_free_entryarr(form), 0);
  EXPECT_EQ(bextasp_set_postdata(ctx, req, nullptr), 1);

  // Before an exchange, status and version read as empty texts, but reason and realm are null, so
  // a host must check those two before using them.
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "");
  EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_VERSION), "");
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_REASON), nullptr);
  EXPECT_EQ(bextagi_get_info(ctx, req, BEXTA_INFO_REALM), nullptr);
  EXPECT_EQ(bextagi_get_info(ctx, req, 4), nullptr);
  EXPECT_EQ(bextaghv_get_header_val(ctx, req, "Content-Type"), nullptr);
  bexen_entryarr *parsed = form;  // any non-null value, to see it overwritten
  // Having no headers yet is not a failure: the call returns 1 and stores null. Only a missing out
  // pointer gives 0.
  EXPECT_EQ(bextagph_get_parsed_header(ctx, req, &parsed), 1);
  EXPECT_EQ(parsed, nullptr);
  EXPECT_EQ(bextagph_get_parsed_header(ctx, req, nullptr), 0);

  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

TEST_F(RequestApi, RefusedUrlsAndMissingArguments) {
  EXPECT_EQ(bextacr_create_request(ctx, nullptr), nullptr);
  EXPECT_EQ(bextacr_create_request(ctx, "  \t"), nullptr);
  EXPECT_EQ(bextacr_create_request(ctx, "ftp://api.test/"), nullptr);
  EXPECT_EQ(bextacr_create_request(ctx, "/relative"), nullptr);
  EXPECT_EQ(bextacr_create_request(nullptr, "http://api.test/"), nullptr);
  // Destroying a null handle counts as success.
  EXPECT_EQ(bextadr_destroy_request(ctx, nullptr), 1);
  // In order: no host, no host before an empty port, a port too large even for 64 bits, a port
  // above 65535, user information before the host, and a port with a trailing letter.
  for (const char *url :
       {"http://", "http://:", "http://h:99999999999999999999/", "http://127.0.0.1:70000/",
        "http://u:p@api.test/", "http://api.test:80x/"}) {
    EXPECT_EQ(bextacr_create_request(ctx, url), nullptr) << url;
    EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_BAD_URL) << url;
  }

  bexta_request *req = bextacr_create_request(ctx, "http://api.test/");
  ASSERT_NE(req, nullptr);
  // From here one argument at a time is missing. Setters answer with 0 and accessors with null.
  EXPECT_EQ(bextasm_set_method(nullptr, req, 1), 0);
  EXPECT_EQ(bextasai_set_auth_info(ctx, nullptr, "u", "p"), 0);
  EXPECT_EQ(bextash_set_headers(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(bextasp_set_postdata(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(bextaghv_get_header_val(ctx, nullptr, "Server"), nullptr);
  EXPECT_EQ(bextagi_get_info(ctx, nullptr, BEXTA_INFO_STATUS), nullptr);
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

TEST_F(RequestApi, LongAndHighByteUrls) {
  const std::string host(100 * 1024, 'h');
  std::string high;
  // The counter is an int because an 8-bit one could never pass 0xFF, and the loop would not end.
  // It yields 128 bytes.
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  // The last URL has 102400 zeros before the 1, so its port is still 1 and must be accepted: the
  // value counts, not the number of digits.
  const std::string urls[] = {"http://" + host + "/" + host, "http://" + high + ":8080/" + high,
                              "http://" + host + ":" + std::string(100 * 1024, '0') + "1/"};
  for (const std::string &url : urls) {
    bexta_request *req = bextacr_create_request(ctx, url.c_str());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(bextasai_set_auth_info(ctx, req, high.c_str(), host.c_str()), 1);
    EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
  }
}
