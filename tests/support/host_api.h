// Test helpers that go through the public interface alone, as a host does:
// making and releasing a client context, and building and reading entry
// arrays. Header-only, so that the export-level tests (which link nothing
// but the shipped library) share them with the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bexta.h"

// Releases the client context and then its runtime context, the way a host
// ends; the runtime's answer (0).
inline int32_t release_context(bexta_ctx *ctx) {
  bexta_rtctx *rt = ctx->rtctx;
  bextaclf_cleanf(rt, ctx);
  return bextarc_cleanup(&rt);
}

// Makes n client contexts at *out; false, with what was made released, when
// one cannot be had.
inline bool open_contexts(size_t n, std::vector<bexta_ctx *> *out) {
  out->clear();
  while (out->size() < n) {
    bexta_ctx *ctx = bextari_initialize();
    if (!ctx) {
      for (bexta_ctx *made : *out) release_context(made);
      out->clear();
      return false;
    }
    out->push_back(ctx);
  }
  return true;
}

// A client context for each test, released after it.
template <typename Base = ::testing::Test>
class HostContextTest : public Base {
 protected:
  void SetUp() override {
    ctx = bextari_initialize();
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    if (ctx) release_context(ctx);
    ctx = nullptr;
  }

  bexta_ctx *ctx = nullptr;
};

// The request's information of the type, or "(null)" when it has none.
inline std::string request_info(bexta_ctx *ctx, bexta_request *req, uint32_t type) {
  const char *text = bextagi_get_info(ctx, req, type);
  return text ? text : "(null)";
}

using entry_pairs = std::vector<std::pair<std::string, std::string>>;

// Every entry of the array as (name, value), in iteration order.
inline entry_pairs entries_of(bexen_entryarr *arr) {
  entry_pairs out;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(arr, &cursor); e; e = bexennx_next(arr, &cursor))
    out.emplace_back(std::string(e->name, e->name_len), std::string(e->value, e->value_len));
  return out;
}

// A new array in rt holding the pairs, added in order; the caller frees it.
inline bexen_entryarr *entryarr_of(bexta_rtctx *rt, const entry_pairs &pairs) {
  bexen_entryarr *arr = bexence_create_entryarr(rt);
  EXPECT_NE(arr, nullptr);
  for (const auto &p : pairs)
    EXPECT_EQ(bexenae_add_entry(arr, p.first.c_str(), static_cast<int32_t>(p.first.size()),
                                p.second.c_str(), static_cast<int32_t>(p.second.size()), 0),
              0);
  return arr;
}

struct entryarr_free {
  void operator()(bexen_entryarr *arr) const { bexenfe_free_entryarr(arr); }
};
// An array freed when it goes out of scope.
using entryarr_ptr = std::unique_ptr<bexen_entryarr, entryarr_free>;
