// Shared pieces of the cookie tests: a request record filled by hand, storing
// and selecting inside an error frame as the exchange does, and a check that
// the jar keeps its shape.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "bexut.h"
#include "cookies/cookies.h"

// A request record with only what the cookie code reads: url, host, path and
// the response headers.
struct test_request {
  bexta_rtctx *rt;
  bexta_request req{};

  test_request(bexta_rtctx *runtime, const char *host, const char *path, const char *url = nullptr)
      : rt(runtime) {
    std::string whole = url ? url : std::string("http://") + host + path;
    copy_text(rt, &req.settings.url, whole.c_str());
    copy_text(rt, &req.settings.host, host);
    copy_text(rt, &req.settings.path, path);
    req.settings.secure = whole.compare(0, 8, "https://") == 0 ? 1 : 0;
  }
  ~test_request() {
    if (req.settings.url) heap_free(rt, req.settings.url);
    if (req.settings.host) heap_free(rt, req.settings.host);
    if (req.settings.path) heap_free(rt, req.settings.path);
    if (req.resp.headers) bexenfe_free_entryarr(req.resp.headers);
  }
  test_request(const test_request &) = delete;
  test_request &operator=(const test_request &) = delete;
};

// What the selection helpers give when no cookie applies.
const char kNone[] = "<none>";

// Stores the response's Set-Cookie headers inside an error frame, as an
// export runs the exchange: 1, or 0 when a raise reached the frame.
inline int store_in_frame(bexta_ctx *ctx, bexta_request *req) {
  return run_in_frame(ctx->rtctx, 0, [&] {
    store_response_cookies(ctx, req);
    return 1;
  });
}

// The Cookie value selected for the request inside an error frame, or kNone.
inline std::string select_in_frame(bexta_ctx *ctx, bexta_request *req) {
  bexta_rtctx *rt = ctx->rtctx;
  char *text =
      run_in_frame(rt, static_cast<char *>(nullptr), [&] { return select_cookies(ctx, req); });
  std::string result = text ? text : kNone;
  if (text) heap_free(rt, text);
  return result;
}

inline bexta_cookie_domain *jar_of(bexta_ctx *ctx) {
  return static_cast<bexta_cookie_domain *>(ctx->cookie_domains);
}

// Unique domains; per domain, paths strictly ascending with sound back links;
// per path, unique names and cookies carrying their entries' domain and path,
// linked both ways; the path tree and the name index find every entry.
inline void expect_jar_consistent(bexta_ctx *ctx) {
  std::set<std::string> domains;
  for (bexta_cookie_domain *d = jar_of(ctx); d; d = d->next) {
    ASSERT_NE(d->domain, nullptr);
    EXPECT_TRUE(domains.insert(d->domain).second) << "two entries for " << d->domain;
    bexta_cookie_path *prev = nullptr;
    for (bexta_cookie_path *p = d->paths; p; prev = p, p = p->next) {
      ASSERT_NE(p->path, nullptr);
      EXPECT_EQ(p->prev, prev);
      if (prev) {
        EXPECT_LT(std::strcmp(prev->path, p->path), 0) << prev->path << " / " << p->path;
      }
      cookie_path_place place{};
      EXPECT_EQ(find_path_entry(d, p->path, &place), p) << "the tree misses " << p->path;
      std::set<std::string> names;
      bexta_cookie *before = nullptr;
      uint32_t count = 0;
      for (bexta_cookie *c = p->cookies; c; before = c, c = c->next, ++count) {
        EXPECT_TRUE(names.insert(c->name).second) << "two cookies named " << c->name;
        EXPECT_STREQ(c->domain, d->domain);
        EXPECT_STREQ(c->path, p->path);
        EXPECT_EQ(c->prev, before) << c->name;
        EXPECT_EQ(find_named_cookie(p, c->name), c) << "the index misses " << c->name;
      }
      EXPECT_EQ(p->cookie_count, count) << p->path;
    }
  }
}
