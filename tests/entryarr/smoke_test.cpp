#include "support/bexta_test.h"
#include "entryarr/entryarr.h"
class Smoke : public CtxTest {};
TEST_F(Smoke, Iterates) {
  bexen_entryarr *a = bexence_create_entryarr(rt);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(bexenae_add_entry(a, "Host", -1, "x", -1, 0), 0);
  EXPECT_EQ(bexenae_add_entry(a, "Content-Length", -1, "1", -1, 0), 0);
  EXPECT_EQ(bexenae_add_entry(a, "Location", -1, "", 0, 0), 0);
  bexen_cursor c{};
  EXPECT_STREQ(bexenfr_first(a, &c)->name, "Content-Length");
  EXPECT_STREQ(bexennx_next(a, &c)->name, "Host");
  EXPECT_STREQ(bexennx_next(a, &c)->name, "Location");
  EXPECT_EQ(bexennx_next(a, &c), nullptr);
  EXPECT_STREQ(bexen_find_value(a, "HOST", -1), "x");
  EXPECT_EQ(bexenfe_free_entryarr(a), 0);
}
TEST_F(Smoke, SweepCreate) {
  bexen_entryarr *a = nullptr;
  sweep_alloc_failures({[] {}, [&] { a = bexence_create_entryarr(rt); if (a) bexenae_add_entry(a, "a", -1, "b", -1, 0); },
                        [&](bool failed) { if (!failed) { EXPECT_NE(a, nullptr); } },
                        [&] { if (a) bexenfe_free_entryarr(a); a = nullptr; }});
}
