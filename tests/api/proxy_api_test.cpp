// The proxy setting exports as a host reaches them, through the shipped
// library: what they refuse, what they leave in the client context, and the
// reason a proxy's refusal of its credentials gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bexta.h"
#include "support/host_api.h"
#include "support/scripted_server.h"

namespace {

using ProxyApi = HostContextTest<>;

TEST_F(ProxyApi, RefusedTextsLeaveTheContextAlone) {
  EXPECT_EQ(bextasp_set_proxy(nullptr, "p.example"), 0);
  EXPECT_EQ(bextasp_set_proxy(ctx, nullptr), 0);
  EXPECT_EQ(bextasp_set_proxy(ctx, ""), 0);
  EXPECT_EQ(bextasnp_set_no_proxy(nullptr, "a.com"), 0);
  EXPECT_EQ(bextasnp_set_no_proxy(ctx, nullptr), 0);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  EXPECT_EQ(ctx->no_proxy, nullptr);
}

TEST_F(ProxyApi, SettingsLandInTheContextFields) {
  ASSERT_EQ(bextasp_set_proxy(ctx, " http://first.example:81/x"), 1);
  EXPECT_STREQ(ctx->proxy_host, "first.example");
  EXPECT_EQ(ctx->proxy_port, 81);
  ASSERT_EQ(bextasp_set_proxy(ctx, "second.example"), 1);
  EXPECT_STREQ(ctx->proxy_host, "second.example");
  EXPECT_EQ(ctx->proxy_port, 80);

  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "  localhost, .b.com:81"), 1);
  EXPECT_STREQ(ctx->no_proxy, "localhost, .b.com:81");
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
  EXPECT_STREQ(ctx->no_proxy, "");
}

// A 407 that is not answered is the host's response; its reason says
// whether the proxy refused credentials the proxy text carried.
TEST_F(ProxyApi, AnUnanswered407IsTheResponse) {
  struct refusal_case {
    const char *info;  // the proxy text's user information
    int32_t reason;
  };
  const refusal_case cases[] = {{"", BEXTA_E_NONE}, {"user:pass@", BEXTA_E_PROXY_AUTH}};
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.info);
    scripted_server proxy(
        {script()
             .recv()
             .send(http_response("HTTP/1.1 407 Proxy Authentication Required",
                                 "Proxy-Authenticate: Basic realm=\"p\"\r\n", "denied"))
             .close()});
    std::string text =
        std::string("http://") + c.info + "127.0.0.1:" + std::to_string(proxy.port());
    ASSERT_EQ(bextasp_set_proxy(ctx, text.c_str()), 1);
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
    bexta_request *req = bextacr_create_request(ctx, "http://origin.test/x");
    ASSERT_NE(req, nullptr);
    char *body = nullptr;
    int32_t length = 0;
    EXPECT_EQ(bextamr_make_request(ctx, req, &body, &length, 0, 1), BEXTA_COMPLETE);
    EXPECT_EQ(std::string(body ? body : "", static_cast<size_t>(length)), "denied");
    EXPECT_STREQ(bextagi_get_info(ctx, req, BEXTA_INFO_STATUS), "407");
    EXPECT_EQ(bextale_last_error(ctx, nullptr), c.reason);
    EXPECT_EQ(proxy.received().size(), 1u);
    bextadr_destroy_request(ctx, req);
  }
}

}  // namespace
