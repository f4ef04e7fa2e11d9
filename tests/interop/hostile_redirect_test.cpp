// Redirects to targets that a real proxy (tinyproxy) would read otherwise,
// through it and straight: the library refuses each, and the logs of the
// proxy and of nginx (the other server such a target names) show that no
// byte went anywhere after the redirect.
#include <chrono>
#include <thread>

#include "interop/interop_support.h"
#include "support/scripted_server.h"
#include "support/test_env.h"

namespace {

using interop::nginx_log_count;
using interop::proxy_log_count;

// {O}: the origin's host and port; {N}: nginx's port; {M}: the case's marker.
const char *const kRefusedLocations[] = {
    "http://{O}@127.0.0.1:{N}/{M}",  // the proxy takes {O} for user information
    "http://user:pw@127.0.0.1:{N}/{M}",
    "http://127.0.0.1:{N}x/{M}",  // a port read up to its first non-digit was {N}
    "http://127.0.0.1:/{M}",
    "http://127.0.0.1:0/{M}",
    "http://127.0.0.1:65536/{M}",
    "//{O}@127.0.0.1:{N}/{M}",
    "http:///{M}",
    "http://:{N}/{M}",
};

class HostileRedirect : public interop::Session, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    test_env_unset("http_proxy");
    test_env_unset("no_proxy");
    Session::SetUp();
    if (interop::proxy_port() == 0 || interop::port_of("BEXTA_NGINX_PORT") == 0 ||
        nginx_log_count("") < 0)
      GTEST_SKIP() << "proxy or nginx is not running";
    ASSERT_EQ(bextasnp_set_no_proxy(ctx, ""), 1);
    std::string proxy = proxied() ? "127.0.0.1:" + std::to_string(interop::proxy_port()) : " ";
    ASSERT_EQ(bextasp_set_proxy(ctx, proxy.c_str()), 1);
  }
  bool proxied() const { return GetParam(); }
  std::string marker(size_t i, const char *what) const {
    return std::string("hostile-") + (proxied() ? "proxied-" : "direct-") + what + "-" +
           std::to_string(i);
  }

  // An origin answering its one request with a redirect to location (and a
  // cookie for the whole origin); the exchange runs with credentials.
  bexta_status follow(const std::string &start, const std::string &location) {
    // A second request to the origin would be answered, not left waiting.
    scripted_server origin(
        {script().recv().send(
             http_response("HTTP/1.1 302 Found",
                           "Set-Cookie: sid=1; path=/\r\nLocation: " + location + "\r\n", "moved")),
         script().recv().send(http_response("HTTP/1.1 200 OK", "", "leaked"))});
    std::string url = origin.url("/" + start);
    auto r = fetch(url, 0, [this](bexta_request *req) {
      EXPECT_EQ(bextasai_set_auth_info(ctx, req, "user", "secret"), 1);
    });
    EXPECT_EQ(origin.connections(), 1) << "the origin was asked again";
    return r.code;
  }
};

TEST_P(HostileRedirect, RefusedTargetsGetNoByte) {
  const std::string nginx_port = std::to_string(interop::port_of("BEXTA_NGINX_PORT"));
  size_t i = 0;
  for (const char *form : kRefusedLocations) {
    std::string location = fill_in(form, "{N}", nginx_port);
    location = fill_in(location, "{M}", marker(i, "next"));
    location = fill_in(location, "{O}", "127.0.0.1:{PORT}");
    SCOPED_TRACE(location);
    EXPECT_EQ(follow(marker(i, "start"), location), 0);
    ++i;
  }
  // A sound target, last: it arrives, and once nginx has logged it the logs
  // hold everything the cases before it could have caused.
  std::string good = "http://127.0.0.1:" + nginx_port + "/index.html?" + marker(i, "next");
  EXPECT_EQ(follow(marker(i, "start"), good), BEXTA_COMPLETE);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (nginx_log_count(marker(i, "next")) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(nginx_log_count(marker(i, "next")), 1);
  EXPECT_EQ(proxy_log_count(marker(i, "next")) > 0, proxied());

  for (size_t k = 0; k < i; ++k) {
    SCOPED_TRACE(kRefusedLocations[k]);
    // The request that brought the redirect went through the proxy when it
    // was asked to; what the redirect named went nowhere.
    EXPECT_EQ(proxy_log_count(marker(k, "start")) > 0, proxied());
    EXPECT_EQ(proxy_log_count(marker(k, "next")), 0);
    EXPECT_EQ(nginx_log_count(marker(k, "next")), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileRedirect, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return std::string(p.param ? "ThroughTinyproxy" : "Direct");
                         });

}  // namespace
