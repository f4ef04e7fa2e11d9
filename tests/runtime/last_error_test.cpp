// The failure reason inside the library: the texts of the codes, and the
// frame wall's reason for a raise under allocation failures.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "bexut.h"
#include "request/request.h"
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
                           // The raise that follows would be recorded as out of memory, but it
                           // only fills in a reason where none is set, so BEXTA_E_SEND stays.
                           set_last_error(ctx, BEXTA_E_SEND);
                           raise_error(rt, kErrAlloc);
                           return 1;
                         }),
            0);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_SEND);
  // The context still holds BEXTA_E_SEND from the call before; a run that succeeds puts it back to
  // BEXTA_E_NONE.
  EXPECT_EQ(run_recorded(ctx, 0, [] { return 1; }), 1);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_NONE);
}

TEST_F(LastErrorFrame, AllocationFailuresOfCreateAndSetters) {
  bexta_request *req = nullptr;
  // Built before the sweep, so that its own allocations are not among those made to fail.
  bexen_entryarr *form = entryarr_of(rt, {{"q", "a b"}, {"r", "1"}});
  sweep_alloc_failures({[] {},
                        [&] {
                          req = bextacr_create_request(ctx, "http://h.test/p");
                          // After a failed create the setter is skipped, so the reason checked
                          // next is the one create left. When create succeeds, the reason is the
                          // setter's.
                          if (req) bextasp_set_postdata(ctx, req, form);
                        },
                        [&](bool failed) {
                          EXPECT_EQ(last_error_of(ctx),
                                    failed ? BEXTA_E_OUT_OF_MEMORY : BEXTA_E_NONE);
                        },
                        [&] {
                          // A request whose setter failed still exists and has to be destroyed
                          // before the next pass overwrites the pointer.
                          if (req) bextadr_destroy_request(ctx, req);
                          req = nullptr;
                        }});
  bexenfe_free_entryarr(form);
}

// A raise that an inner frame ended still decides the call's reason, over a
// vaguer reason set after it; once the call is over, reasons are recorded
// as before.
TEST_F(LastErrorFrame, ARaiseEndedByAnInnerFrameStaysTheReason) {
  EXPECT_EQ(run_recorded(ctx, 0,
                         [&] {
                           run_in_frame(rt, 0, [&] {
                             raise_error(rt, kErrAlloc);
                             return 1;
                           });
                           set_last_error(ctx, BEXTA_E_BAD_HEAD);
                           return 1;
                         }),
            1);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_OUT_OF_MEMORY);
  set_last_error(ctx, BEXTA_E_BAD_ARGUMENT);
  EXPECT_EQ(last_error_of(ctx), BEXTA_E_BAD_ARGUMENT);
}

// A text over a builder's limit is no allocation failure: nothing raises,
// and the call's reason is the too-large one.
TEST_F(LastErrorFrame, ATextOverItsLimitIsNoAllocationFailure) {
  EXPECT_EQ(run_recorded(ctx, 0,
                         [&] {
                           text_builder b = make_text_builder(rt, 4);
                           bool appended = text_append(&b, "12345", 5);
                           text_discard(&b);
                           set_last_error(ctx, BEXTA_E_BAD_HEAD);
                           return appended ? 1 : 2;
                         }),
            2);
  EXPECT_EQ(last_error_of(ctx), kTooLargeReason);
  EXPECT_NE(kTooLargeReason, BEXTA_E_OUT_OF_MEMORY);
}

// Every allocation failure of a setter is its call's OUT_OF_MEMORY, also
// where the call still answers 1 (a header copy cut short).
TEST_F(LastErrorFrame, EverySetterReportsOutOfMemory) {
  struct setter_case {
    const char *what;
    std::function<bexta_status(bexta_request *)> call;
    bexta_status on_failure;
  };
  bexen_entryarr *headers = entryarr_of(rt, {{"X-A", "1"}, {"X-B", "2"}, {"X-C", "3"}});
  const setter_case cases[] = {
      {"credentials",
       [&](bexta_request *r) { return bextasai_set_auth_info(ctx, r, "user", "secret"); }, 0},
      {"headers", [&](bexta_request *r) { return bextash_set_headers(ctx, r, headers); }, 1},
      {"proxy", [&](bexta_request *) { return bextasp_set_proxy(ctx, "proxy.test:3128"); }, 0},
      {"no-proxy list",
       [&](bexta_request *) { return bextasnp_set_no_proxy(ctx, "a.test, b.test"); }, 0},
  };
  for (const setter_case &c : cases) {
    SCOPED_TRACE(c.what);
    bexta_request *req = nullptr;
    bexta_status result = 0;
    sweep_alloc_failures({[&] {
                            req = bextacr_create_request(ctx, "http://h.test/p");
                            ASSERT_NE(req, nullptr);
                            ASSERT_EQ(bextasp_set_proxy(ctx, "old.test:1"), 1);
                            ASSERT_EQ(bextasnp_set_no_proxy(ctx, "old.test"), 1);
                          },
                          [&] { result = c.call(req); },
                          [&](bool failed) {
                            EXPECT_EQ(result, failed ? c.on_failure : 1);
                            EXPECT_EQ(last_error_of(ctx),
                                      failed ? BEXTA_E_OUT_OF_MEMORY : BEXTA_E_NONE);
                          },
                          [&] {
                            bextadr_destroy_request(ctx, req);
                            release_owned(rt, &ctx->proxy_host);
                            release_owned(rt, &ctx->no_proxy);
                          }});
  }
  bexenfe_free_entryarr(headers);
}
