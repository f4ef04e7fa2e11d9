// A client context with one request handle made from kUrl, helpers to point a
// handle at another URL and to build entry arrays; the handle and the arrays
// are released before the base fixture's leak check.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bexut.h"
#include "request/request.h"
#include "support/bexta_test.h"

using pair_list = std::vector<std::pair<std::string, std::string>>;

struct entryarr_free {
  void operator()(bexen_entryarr *arr) const { bexenfe_free_entryarr(arr); }
};
using entryarr_ptr = std::unique_ptr<bexen_entryarr, entryarr_free>;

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
    release_owned(rt, &r->url);
    copy_text(rt, &r->url, url.c_str());
    return parse_url(ctx, r);
  }

  // An array in the test's runtime context holding the pairs, added in order.
  entryarr_ptr array_of(const pair_list &pairs) {
    entryarr_ptr arr(bexence_create_entryarr(rt));
    EXPECT_NE(arr, nullptr);
    for (const auto &p : pairs)
      EXPECT_EQ(bexenae_add_entry(arr.get(), p.first.c_str(), -1, p.second.c_str(), -1, 0), 0);
    return arr;
  }

  // Every entry of the array as (name, value), in iteration order.
  static pair_list entries(bexen_entryarr *arr) {
    pair_list out;
    bexen_cursor cursor{};
    for (bexen_entry *e = bexenfr_first(arr, &cursor); e; e = bexennx_next(arr, &cursor))
      out.emplace_back(e->name, e->value);
    return out;
  }

  bexta_request *req = nullptr;
};
