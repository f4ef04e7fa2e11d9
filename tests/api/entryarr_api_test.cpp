// Client contexts and entry arrays through the shipped library, as a host
// uses them: several contexts at once, torn down in any order, made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bexta.h"
#include "support/host_api.h"

namespace {

// Checks that the release reports 0. A failure is recorded and the calling test carries on.
void teardown(bexta_ctx *ctx) { EXPECT_EQ(release_context(ctx), 0); }

// Gathers the pairs in cursor order, so every expected list in these tests also pins that order.
// The two size checks hold only if the stored lengths leave out the terminator and the text has no
// zero byte inside.
entry_pairs walk(bexen_entryarr *arr, std::vector<uint16_t> *flags = nullptr) {
  entry_pairs out;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(arr, &cursor); e; e = bexennx_next(arr, &cursor)) {
    EXPECT_EQ(static_cast<size_t>(e->name_len), std::string(e->name).size());
    EXPECT_EQ(static_cast<size_t>(e->value_len), std::string(e->value).size());
    out.emplace_back(e->name, e->value);
    if (flags) flags->push_back(e->flags);
  }
  return out;
}

// Builds, walks and frees an array in the context's runtime context.
void use(bexta_ctx *ctx, const std::string &tag) {
  bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
  // A fatal assertion leaves only this helper. The test that called it goes on.
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(bexenae_add_entry(arr, "Host", -1, tag.c_str(), -1, 1), 0);
  // Here the lengths are given: 14 for "Content-Length" and 1 for "0". Elsewhere -1 has the
  // library measure the string itself.
  EXPECT_EQ(bexenae_add_entry(arr, "Content-Length", 14, "0", 1, 2), 0);
  EXPECT_EQ(bexenae_add_entry(arr, "Location", -1, "", 0, 3), 0);
  std::vector<uint16_t> flags;
  // The walk does not follow insertion order. Host, Content-Length, Location were added, and
  // Content-Length comes out first, which fits ordering by name. The flags 1, 2, 3 therefore read
  // back as 2, 1, 3, which shows that each stays with its entry.
  EXPECT_EQ(walk(arr, &flags),
            (entry_pairs{{"Content-Length", "0"}, {"Host", tag}, {"Location", ""}}));
  EXPECT_EQ(flags, (std::vector<uint16_t>{2, 1, 3}));
  EXPECT_EQ(bexenfe_free_entryarr(arr), 0);
}

}  // namespace

TEST(EntryArrApi, BuildWalkAndFree) {
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->rtctx, nullptr);
  EXPECT_EQ(ctx->proxy_host, nullptr);
  EXPECT_EQ(ctx->cookie_domains, nullptr);
  EXPECT_EQ(ctx->dispatch, nullptr);
  use(ctx, "example.org");

  bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
  ASSERT_NE(arr, nullptr);
  bexen_cursor cursor{};
  EXPECT_EQ(bexenfr_first(arr, &cursor), nullptr);
  EXPECT_EQ(bexenae_add_entry(arr, "Set-Cookie", -1, "a=1", -1, 0), 0);
  EXPECT_EQ(bexenae_add_entry(arr, "SET-COOKIE", -1, "b=2", -1, 0), 0);
  // Names that differ only in case stay two entries. SET-COOKIE was added second but comes first,
  // as it would in byte order, where 'E' sorts before 'e'.
  EXPECT_EQ(walk(arr), (entry_pairs{{"SET-COOKIE", "b=2"}, {"Set-Cookie", "a=1"}}));
  ASSERT_NE(bexenfr_first(arr, &cursor), nullptr);
  ASSERT_NE(bexennx_next(arr, &cursor), nullptr);
  // The two calls above used up both entries. Asking past the end must keep giving null, however
  // often it is repeated.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bexennx_next(arr, &cursor), nullptr);
  EXPECT_EQ(bexenfe_free_entryarr(arr), 0);
  teardown(ctx);
}

TEST(EntryArrApi, NamesAndValuesUpTo32766Bytes) {
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  bexen_entryarr *arr = bexence_create_entryarr(ctx->rtctx);
  ASSERT_NE(arr, nullptr);
  // The two strings sit on either side of the limit: 32766 bytes are accepted and 32767 refused,
  // for names and values alike.
  std::string longest(32766, 'v'), too_long(32767, 'v');
  EXPECT_EQ(bexenae_add_entry(arr, "X-Long", -1, longest.c_str(), -1, 0), 0);
  EXPECT_EQ(bexenae_add_entry(arr, longest.c_str(), -1, "v", -1, 0), 0);
  EXPECT_EQ(bexenae_add_entry(arr, "X-Longer", -1, too_long.c_str(), -1, 0), -1);
  // The limit also holds when the length is passed in rather than measured.
  EXPECT_EQ(bexenae_add_entry(arr, too_long.c_str(), 32767, "v", -1, 0), -1);
  // Not every negative length means "measure it": -2 is refused, and so is a null name with a
  // positive length.
  EXPECT_EQ(bexenae_add_entry(arr, "X-Bad", -2, "v", -1, 0), -1);
  EXPECT_EQ(bexenae_add_entry(arr, nullptr, 3, "v", -1, 0), -1);
  // Refused adds leave nothing behind, so only the first two entries are found.
  EXPECT_EQ(walk(arr).size(), 2u);
  EXPECT_EQ(bexenfe_free_entryarr(arr), 0);
  teardown(ctx);
}

TEST(EntryArrApi, SeveralContextsTornDownInAnyOrder) {
  // Must start in ascending order, because next_permutation stops after the last ordering. From 0,
  // 1, 2 it covers all six.
  std::array<int, 3> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2]);
    std::vector<bexta_ctx *> ctxs;
    ASSERT_TRUE(open_contexts(3, &ctxs));
    EXPECT_NE(ctxs[0]->rtctx, ctxs[1]->rtctx);
    EXPECT_NE(ctxs[1]->rtctx, ctxs[2]->rtctx);
    // An array outlives the teardown of another context.
    std::vector<bexen_entryarr *> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(bexence_create_entryarr(ctxs[i]->rtctx));
      ASSERT_NE(held.back(), nullptr);
      EXPECT_EQ(bexenae_add_entry(held[i], "Index", -1, std::to_string(i).c_str(), -1, 0), 0);
    }
    std::vector<bool> alive(3, true);
    for (int gone : order) {
      // The array is freed while its own context still exists, and only then does that context go.
      EXPECT_EQ(bexenfe_free_entryarr(held[gone]), 0);
      teardown(ctxs[gone]);
      alive[gone] = false;
      // Every survivor must still build new arrays and read its old one unchanged. With order 2,
      // 0, 1 this checks contexts 0 and 1, then 1 alone, then none.
      for (int i = 0; i < 3; ++i) {
        if (!alive[i]) continue;
        use(ctxs[i], "ctx" + std::to_string(i));
        EXPECT_EQ(walk(held[i]), (entry_pairs{{"Index", std::to_string(i)}}));
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(EntryArrApi, MadeAgainAfterTeardown) {
  // Anything a teardown left behind that blocks a new start would show from the second round on.
  for (int round = 0; round < 3; ++round) {
    bexta_ctx *ctx = bextari_initialize();
    ASSERT_NE(ctx, nullptr) << "round " << round;
    use(ctx, "round" + std::to_string(round));
    teardown(ctx);
  }
}

TEST(EntryArrApi, BadInput) {
  // A null pointer and a pointer to a null context both count as nothing to clean, and give 0.
  EXPECT_EQ(bextarc_cleanup(nullptr), 0);
  bexta_rtctx *none = nullptr;
  EXPECT_EQ(bextarc_cleanup(&none), 0);
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  bextaclf_cleanf(nullptr, ctx);  // does nothing: the context stays usable
  bextaclf_cleanf(ctx->rtctx, nullptr);
  EXPECT_EQ(bexence_create_entryarr(nullptr), nullptr);
  bexen_cursor cursor{};
  // The failure value follows the return type: calls that return a number give -1, calls that
  // return a pointer give null.
  EXPECT_EQ(bexenae_add_entry(nullptr, "a", -1, "b", -1, 0), -1);
  EXPECT_EQ(bexenfe_free_entryarr(nullptr), -1);
  EXPECT_EQ(bexenfr_first(nullptr, &cursor), nullptr);
  EXPECT_EQ(bexennx_next(nullptr, &cursor), nullptr);
  use(ctx, "still fine");
  teardown(ctx);
}
