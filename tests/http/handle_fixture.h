// A client context with one request handle for the http tests: replacing and
// destroying the handle, and releasing what the context keeps (proxy texts,
// cookie jar, TLS provider) before the base fixture's leak check.
#pragma once

#include <string>

#include "bexut.h"
#include "context/context.h"
#include "cookies/cookies.h"
#include "request/request.h"
#include "support/bexta_test.h"

class HandleTest : public CtxTest {
 protected:
  void TearDown() override {
    drop();
    release_cookie_jar(ctx);
    release_owned(rt, &ctx->proxy_host);
    release_owned(rt, &ctx->no_proxy);
    release_context_state(rt);
    CtxTest::TearDown();
  }

  // Replaces the handle with a new one for url (null when the URL is refused).
  bexta_request *open(const std::string &url) {
    drop();
    req = bextacr_create_request(ctx, url.c_str());
    return req;
  }
  void drop() {
    if (req) {
      EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
    }
    req = nullptr;
  }

  bexta_request *req = nullptr;
};
