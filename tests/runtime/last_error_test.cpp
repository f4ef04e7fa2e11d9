// The failure reason inside the library: the texts of the codes, and the
// frame wall's reason for a raise under allocation failures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bexut.h"
#include "runtime/last_error.h"
#include "support/bexta_test.h"

struct listed_reason {
  int32_t code;
  const char *text;
};

#define LISTED_REASON(name, number, text) {number, text},
const listed_reason kListedReasons[] = {BEXTA_REASON_LIST(LISTED_REASON)};
#undef LISTED_REASON

TEST(LastErrorText, EveryCodeHasATextOfItsOwn) {
  const std::string unknown = last_error_text(-1);
  std::set<std::string> seen{unknown};
  std::set<int32_t> codes;
  for (const listed_reason &reason : kListedReasons) {
    const std::string text = last_error_text(reason.code);
    EXPECT_EQ(text, reason.text) << reason.code;
    EXPECT_TRUE(seen.insert(text).second) << reason.code << ": " << text;
    EXPECT_TRUE(codes.insert(reason.code).second) << "listed twice: " << reason.code;
  }
  EXPECT_STREQ(last_error_text(BEXTA_E_NONE), "no error");
  // A number between two listed ones, and one past the last, is unknown.
  int32_t gap = 0;
  while (codes.count(gap)) ++gap;
  EXPECT_EQ(last_error_text(gap), unknown);
  EXPECT_EQ(last_error_text(*codes.rbegin() + 1), unknown);
}

using LastErrorFrame = CtxTest;

// A raise stopped at the frame wall is reported as out of memory, and a
// reason set before the raise is kept.
TEST_F(LastErrorFrame, RaiseUnderTheFrame) {
  EXPECT_EQ(run_recorded(ctx, 0,
                         [&] {
                           raise_error(rt, kErrAlloc);
                           return 1;
                         }),
            0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_OUT_OF_MEMORY);
  EXPECT_EQ(run_recorded(ctx, 0,
                         [&] {
                           set_last_error(ctx, BEXTA_E_SEND);
                           raise_error(rt, kErrAlloc);
                           return 1;
                         }),
            0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_SEND);
  EXPECT_EQ(run_recorded(ctx, 0, [] { return 1; }), 1);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_NONE);
}

TEST_F(LastErrorFrame, AllocationFailuresOfCreateAndSetters) {
  bexta_request *req = nullptr;
  bexen_entryarr *form = entryarr_of(rt, {{"q", "a b"}, {"r", "1"}});
  sweep_alloc_failures({[] {},
                        [&] {
                          req = bextacr_create_request(ctx, "http://h.test/p");
                          if (req) bextasp_set_postdata(ctx, req, form);
                        },
                        [&](bool failed) {
                          EXPECT_EQ(last_error_of(ctx),
                                    failed ? BEXTA_E_OUT_OF_MEMORY : BEXTA_E_NONE);
                        },
                        [&] {
                          if (req) bextadr_destroy_request(ctx, req);
                          req = nullptr;
                        }});
  bexenfe_free_entryarr(form);
}
