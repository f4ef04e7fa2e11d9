// What the proxy tests share: a request record with just a host and a port,
// and a fixture that starts every test with neither proxy setting in the
// environment.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "bexut.h"
#include "proxy/proxy.h"
#include "request/request.h"
#include "support/bexta_test.h"
#include "support/test_env.h"

// A request record as route_request sees it; the host is a heap copy.
struct test_request {
  bexta_rtctx *rt;
  bexta_request req{};
  test_request(bexta_rtctx *runtime, const char *host, int32_t port, bool secure = false)
      : rt(runtime) {
    copy_text(rt, &req.settings.host, host);
    req.settings.port = port;
    req.settings.secure = secure ? 1 : 0;
  }
  ~test_request() {
    if (req.settings.host) heap_free(rt, req.settings.host);
  }
  test_request(const test_request &) = delete;
  test_request &operator=(const test_request &) = delete;
};

// Neither setting is in the environment while a test runs (the machine's own
// are put back afterwards), and the context's settings are released before
// the leak check.
class ProxyTest : public CtxTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < kSettings; ++i) {
      const char *value = std::getenv(kNames[i]);
      saved[i] = value ? value : "";
      had[i] = value != nullptr;
      test_env_unset(kNames[i]);
    }
    CtxTest::SetUp();
  }
  void TearDown() override {
    clear_settings();
    CtxTest::TearDown();
    for (int i = 0; i < kSettings; ++i) {
      if (had[i]) {
        test_env_set(kNames[i], saved[i].c_str());
      } else {
        test_env_unset(kNames[i]);
      }
    }
  }
  void clear_settings() {
    if (ctx->proxy_host) heap_free(rt, ctx->proxy_host);
    if (ctx->no_proxy) heap_free(rt, ctx->no_proxy);
    ctx->proxy_host = nullptr;
    ctx->no_proxy = nullptr;
    ctx->proxy_port = 0;
    if (rt->secure_proxy_host) heap_free(rt, rt->secure_proxy_host);
    rt->secure_proxy_host = nullptr;
    rt->secure_proxy_port = 0;
    rt->proxy_from_setting = 0;
    for (char **text :
         {&rt->proxy_user, &rt->proxy_password, &rt->secure_proxy_user, &rt->secure_proxy_password})
      release_owned(rt, text);
  }
  // The request's route as route_request decides it, inside a frame as the
  // exchange runs it; -1 when the frame caught a raise.
  int route(test_request &r) {
    return run_in_frame(rt, -1, [&] {
      route_request(ctx, &r.req);
      return int(r.req.conn.via_proxy);
    });
  }

  static constexpr int kSettings = 4;
  static constexpr const char *kNames[kSettings] = {"http_proxy", "no_proxy", "https_proxy",
                                                    "HTTPS_PROXY"};
  std::string saved[kSettings];
  bool had[kSettings] = {};
};
