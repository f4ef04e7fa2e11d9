// The proxy setting exports as a host reaches them, through the shipped
// library: what they refuse and what they leave in the client context.
#include <gtest/gtest.h>

#include <cstring>

#include "bexta.h"
#include "support/host_api.h"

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

}  // namespace
