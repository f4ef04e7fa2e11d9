// Through a real forward proxy (tinyproxy): set by the host, taken from the
// environment, bypassed by the no-proxy list and, on Windows, taken from the
// registry. The proxy's own log shows which requests went through it.
#include <cstdlib>

#include "interop/interop_support.h"
#include "support/test_env.h"

namespace {

using interop::nginx_url;
using interop::proxy_log_count;

class Proxy : public interop::Session {
 protected:
  void SetUp() override {
    test_env_unset("http_proxy");
    test_env_unset("no_proxy");
    Session::SetUp();
    if (interop::proxy_port() == 0 || interop::port_of("BEXTA_NGINX_PORT") == 0)
      GTEST_SKIP() << "proxy or nginx is not running";
    proxy = "127.0.0.1:" + std::to_string(interop::proxy_port());
  }
  void TearDown() override {
    test_env_unset("http_proxy");
    test_env_unset("no_proxy");
    Session::TearDown();
  }
  // Fetches the index with a marker in the query and tells whether the proxy saw it.
  bool went_through_proxy(const std::string &marker) {
    auto r = fetch(nginx_url("/index.html?via=" + marker));
    EXPECT_EQ(r.code, BEXTA_COMPLETE) << marker;
    EXPECT_EQ(r.body, "hello, bexta\n") << marker;
    return proxy_log_count("via=" + marker) > 0;
  }
  std::string proxy;
};

TEST_F(Proxy, SetByTheHost) {
  ASSERT_EQ(bextasp_set_proxy(ctx, ("http://" + proxy + "/").c_str()), 1);
  EXPECT_TRUE(went_through_proxy("host-set"));
  ASSERT_EQ(bextasnp_set_no_proxy(ctx, "localhost, 127.0.0.1"), 1);
  EXPECT_FALSE(went_through_proxy("host-set-bypassed"));
}

TEST_F(Proxy, TakenFromTheEnvironment) {
  test_env_set("http_proxy", proxy.c_str());
  EXPECT_TRUE(went_through_proxy("from-env"));
}

TEST_F(Proxy, EnvironmentNoProxyBypasses) {
  test_env_set("http_proxy", proxy.c_str());
  test_env_set("no_proxy", "127.0.0.1");
  EXPECT_FALSE(went_through_proxy("env-bypassed"));
}

#ifdef _WIN32
TEST_F(Proxy, TakenFromTheRegistry) {
  std::string add =
      "reg add \"HKLM\\SOFTWARE\\VESKAR\" /v http_proxy /t REG_SZ /d " + proxy + " /f > NUL 2>&1";
  ASSERT_EQ(std::system(add.c_str()), 0);
  bool through = went_through_proxy("from-registry");
  std::system("reg delete \"HKLM\\SOFTWARE\\VESKAR\" /v http_proxy /f > NUL 2>&1");
  EXPECT_TRUE(through);
}
#endif

}  // namespace
