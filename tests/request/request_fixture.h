// A client context with one request handle made from kUrl, helpers to point a
// handle at another URL and to build entry arrays; the handle and the arrays
// are released before the base fixture's leak check.
#pragma once

#include <string>

#include "bexut.h"
#include "request/request.h"
#include "support/bexta_test.h"

class RequestTest : public CtxTest {
 protected:
  static constexpr const char *kUrl = "http://origin.test:8080/start?x=1";

  void SetUp() override {
    CtxTest::SetUp();
    req = bextacr_create_request(ctx, kUrl);
    ASSERT_NE(req, nullptr);
  }
  void TearDown() override {
    if (req) {
      EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
    }
    req = nullptr;
    CtxTest::TearDown();
  }

  // Gives the handle a new url and splits it, as a redirect does.
  int reparse(bexta_request *r, const std::string &url) {
    release_owned(rt, &r->settings.url);
    copy_text(rt, &r->settings.url, url.c_str());
    return parse_url(ctx, r);
  }

  // An array in the test's runtime context holding the pairs, added in order.
  entryarr_ptr array_of(const entry_pairs &pairs) { return entryarr_ptr(entryarr_of(rt, pairs)); }

  bexta_request *req = nullptr;
};
