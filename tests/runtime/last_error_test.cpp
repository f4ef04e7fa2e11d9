// The failure reason inside the library: the texts of the codes, and the
// frame wall's reason for a raise under allocation failures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bexut.h"
#include "runtime/last_error.h"
#include "support/bexta_test.h"

// Covers the reason codes from two sides: the text each listed code maps to, and the code a
// context holds after a recorded call has run. For the texts, the one for an unknown code goes
// into the set first, so a listed code that falls back to it fails the insert just as a duplicate
// would. The later tests go through run_recorded or the request functions and then read
// last_error_of, which speaks for the latest recorded call, so it has to be read before another
// one runs.
TEST(LastErrorText, EveryCodeHasATextOfItsOwn) {
  const int32_t codes[] = {BEXTA_E_NONE,
                           BEXTA_E_BAD_ARGUMENT,
                           BEXTA_E_BAD_URL,
                           BEXTA_E_OUT_OF_MEMORY,
                           BEXTA_E_RESOLVE,
                           BEXTA_E_CONNECT,
                           BEXTA_E_CONNECT_TIMEOUT,
                           BEXTA_E_SEND,
                           BEXTA_E_RECEIVE,
                           BEXTA_E_TIMEOUT,
                           BEXTA_E_SHORT_BODY,
                           BEXTA_E_BAD_HEAD,
                           BEXTA_E_HEAD_TOO_LARGE,
                           BEXTA_E_BAD_CHUNKED,
                           BEXTA_E_REDIRECT_REFUSED,
                           BEXTA_E_TOO_MANY_REPEATS,
                           BEXTA_E_AUTH_UNSUPPORTED,
                           BEXTA_E_HOST_ROUTINE,
                           BEXTA_E_NO_RESPONSE,
                           BEXTA_E_TLS_HANDSHAKE,
                           BEXTA_E_TLS_UNTRUSTED,
                           BEXTA_E_TLS_NAME_MISMATCH,
                           BEXTA_E_TLS_EXPIRED,
                           BEXTA_E_TLS_PROTOCOL,
                           BEXTA_E_PROXY_TUNNEL_REFUSED,
                           BEXTA_E_TLS_UNAVAILABLE};
  const std::string unknown = last_error_text(-1);
  std::set<std::string> seen{unknown};
  for (int32_t code : codes) {
    const std::string text = last_error_text(code);
    EXPECT_TRUE(seen.insert(text).second) << code << ": " << text;
  }
  EXPECT_STREQ(last_error_text(BEXTA_E_NONE), "no error");
  EXPECT_EQ(last_error_text(19), unknown);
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
