// The reason a context's last call failed, and the context's settings, seen
// from the host: each failing call records its reason, a call that succeeds
// clears it, and the settings refuse unknown options and negative values.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bexta.h"
#include "support/host_api.h"

namespace {

using LastErrorApi = HostContextTest<>;

// A null second argument asks for the code alone, so the checks below can read the reason without
// a string to receive its text.
int32_t reason_of(bexta_ctx *ctx) { return bextale_last_error(ctx, nullptr); }

// One row of the refusal table. The calls report failure in different ways (a null handle, 0 or
// BEXTA_FAILED), so each row wraps its own call and turns the result into a plain true for
// "refused".
struct refused_call {
  const char *what;
  std::function<bool(bexta_ctx *, bexta_request *)> call;  // true when it failed
  int32_t reason;
};

// Installed below both as dispatch and as fetch_more, which share this signature. It fails without
// touching the context, so the library itself has to supply a reason, BEXTA_E_HOST_ROUTINE.
bexta_status BEXTA_CALL failing_routine(bexta_ctx *, bexta_request *, char **, int32_t *, int32_t) {
  return BEXTA_FAILED;
}

// A routine that makes a call of its own which fails with a reason, then fails.
bexta_status BEXTA_CALL routine_with_a_reason(bexta_ctx *ctx, bexta_request *req, char **,
                                              int32_t *, int32_t) {
  // 99 is no method number, so this call is refused and leaves BEXTA_E_BAD_ARGUMENT in the
  // context. That reason has to outlast the routine's own failure.
  bextasm_set_method(ctx, req, 99);
  return BEXTA_FAILED;
}

}  // namespace

// Runs each row against one live handle, with a successful call before it, so that the reason
// found afterwards can only come from that row.
TEST_F(LastErrorApi, EachFailingCallRecordsItsReason) {
  // Two rows capture these by reference, so they are declared ahead of the table and outlive it.
  char *body = nullptr;
  int32_t length = 0;
  const refused_call calls[] = {
      {"create, null URL",
       [](bexta_ctx *c, bexta_request *) { return !bextacr_create_request(c, nullptr); },
       BEXTA_E_BAD_ARGUMENT},
      {"create, blank URL",
       [](bexta_ctx *c, bexta_request *) { return !bextacr_create_request(c, " \t"); },
       BEXTA_E_BAD_URL},
      {"create, relative URL",
       [](bexta_ctx *c, bexta_request *) { return !bextacr_create_request(c, "/path"); },
       BEXTA_E_BAD_URL},
      {"create, other scheme",
       [](bexta_ctx *c, bexta_request *) { return !bextacr_create_request(c, "ftp://h/"); },
       BEXTA_E_BAD_URL},
      {"method out of range",
       [](bexta_ctx *c, bexta_request *r) { return !bextasm_set_method(c, r, 7); },
       BEXTA_E_BAD_ARGUMENT},
      {"method, null handle",
       [](bexta_ctx *c, bexta_request *) { return !bextasm_set_method(c, nullptr, 1); },
       BEXTA_E_BAD_ARGUMENT},
      {"auth, null password",
       [](bexta_ctx *c, bexta_request *r) { return !bextasai_set_auth_info(c, r, "u", nullptr); },
       BEXTA_E_BAD_ARGUMENT},
      {"headers, null handle",
       [](bexta_ctx *c, bexta_request *) { return !bextash_set_headers(c, nullptr, nullptr); },
       BEXTA_E_BAD_ARGUMENT},
      {"postdata, null handle",
       [](bexta_ctx *c, bexta_request *) { return !bextasp_set_postdata(c, nullptr, nullptr); },
       BEXTA_E_BAD_ARGUMENT},
      {"proxy, empty text", [](bexta_ctx *c, bexta_request *) { return !bextasp_set_proxy(c, ""); },
       BEXTA_E_BAD_ARGUMENT},
      {"no-proxy, null text",
       [](bexta_ctx *c, bexta_request *) { return !bextasnp_set_no_proxy(c, nullptr); },
       BEXTA_E_BAD_ARGUMENT},
      {"exchange, null out",
       [](bexta_ctx *c, bexta_request *r) {
         // The length pointer is valid here, which leaves the null body pointer as the only thing
         // to refuse.
         int32_t n = 0;
         return bextamr_make_request(c, r, nullptr, &n, 0, 1) == BEXTA_FAILED;
       },
       BEXTA_E_BAD_ARGUMENT},
      {"exchange, negative piece size",
       [&](bexta_ctx *c, bexta_request *r) {
         // The expected reason is the bad argument and not a failed connection to the handle's
         // address, so the size has to be checked before the network is used.
         return bextamr_make_request(c, r, &body, &length, -1, 0) == BEXTA_FAILED;
       },
       BEXTA_E_BAD_ARGUMENT},
      {"fetch, negative piece size",
       [&](bexta_ctx *c, bexta_request *r) {
         // No exchange has begun on this handle when the row runs, yet the negative size is what
         // must be reported.
         return bextafmd_fetch_more_data(c, r, &body, &length, -5) == BEXTA_FAILED;
       },
       BEXTA_E_BAD_ARGUMENT},
      {"option, unknown",
       [](bexta_ctx *c, bexta_request *) { return !bextaso_set_option(c, 0, 10); },
       BEXTA_E_BAD_ARGUMENT},
  };
  // Nothing has to listen at this address: the rows are refused before an exchange would reach it.
  // The handle stays the same for the whole table, so a refused call must leave it usable for the
  // next row.
  bexta_request *req = bextacr_create_request(ctx, "http://127.0.0.1:1/");
  ASSERT_NE(req, nullptr);
  for (const refused_call &c : calls) {
    // A successful call resets the reason to BEXTA_E_NONE. Without it, neighbouring rows that
    // expect the same reason, such as the blank and the relative URL, would pass on what the row
    // before them left.
    ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_GET), 1);
    ASSERT_EQ(reason_of(ctx), BEXTA_E_NONE) << c.what;
    EXPECT_TRUE(c.call(ctx, req)) << c.what;
    // Starting from null shows that the query wrote the pointer; the comparison after it shows
    // that a failure does not come with the text of BEXTA_E_NONE.
    const char *text = nullptr;
    EXPECT_EQ(bextale_last_error(ctx, &text), c.reason) << c.what;
    ASSERT_NE(text, nullptr) << c.what;
    EXPECT_STRNE(text, "no error") << c.what;
    // Reading the reason does not clear it.
    EXPECT_EQ(reason_of(ctx), c.reason) << c.what;
  }
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// Puts a failure before each successful call, first for the creation of a request and then for the
// setters, and expects the reason to go from set to none. A null for the headers or the post data
// is a success here because the handle is valid; the same nulls with a null handle are refused in
// the test above.
TEST_F(LastErrorApi, SuccessClearsTheReason) {
  // Text without a scheme is a bad URL. No handle comes back, so there is nothing to destroy.
  EXPECT_EQ(bextacr_create_request(ctx, "bad"), nullptr);
  ASSERT_EQ(reason_of(ctx), BEXTA_E_BAD_URL);
  bexta_request *req = bextacr_create_request(ctx, "http://h.test/");
  ASSERT_NE(req, nullptr);
  const char *text = nullptr;
  EXPECT_EQ(bextale_last_error(ctx, &text), BEXTA_E_NONE);
  EXPECT_STREQ(text, "no error");
  // Each setter clears what the previous call left.
  const std::function<bool()> setters[] = {
      [&] { return bextasm_set_method(ctx, req, BEXTA_METHOD_POST) == 1; },
      [&] { return bextasai_set_auth_info(ctx, req, "u", "p") == 1; },
      [&] { return bextash_set_headers(ctx, req, nullptr) == 1; },
      [&] { return bextasp_set_postdata(ctx, req, nullptr) == 1; },
      [&] { return bextasp_set_proxy(ctx, "proxy.test:3128") == 1; },
      [&] { return bextasnp_set_no_proxy(ctx, "*") == 1; },
      [&] { return bextaso_set_option(ctx, BEXTA_OPT_IO_TIMEOUT_MS, 0) == 1; },
  };
  // The setters capture req by reference and have to run before the handle is destroyed below.
  for (const auto &setter : setters) {
    // 42 is out of range, so each round starts with BEXTA_E_BAD_ARGUMENT and the setter under test
    // is the one that has to clear it.
    ASSERT_EQ(bextasm_set_method(ctx, req, 42), 0);
    ASSERT_EQ(reason_of(ctx), BEXTA_E_BAD_ARGUMENT);
    EXPECT_TRUE(setter());
    EXPECT_EQ(reason_of(ctx), BEXTA_E_NONE);
  }
  EXPECT_EQ(bextadr_destroy_request(ctx, req), 1);
}

// Without a context there is nowhere to keep a reason, so the query answers for its own null
// argument, with the matching text. It must also accept a null text pointer at the same time.
TEST_F(LastErrorApi, NullContext) {
  const char *text = nullptr;
  EXPECT_EQ(bextale_last_error(nullptr, &text), BEXTA_E_BAD_ARGUMENT);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "bad argument");
  EXPECT_EQ(bextale_last_error(nullptr, nullptr), BEXTA_E_BAD_ARGUMENT);
  EXPECT_EQ(bextaso_set_option(nullptr, BEXTA_OPT_CONNECT_TIMEOUT_MS, 100), 0);
}

TEST_F(LastErrorApi, OptionsRefuseUnknownNamesAndNegativeValues) {
  // The expected status also selects the expected reason in the loop: 1 goes with BEXTA_E_NONE, 0
  // with BEXTA_E_BAD_ARGUMENT.
  struct option_case {
    int32_t option;
    int32_t value;
    bexta_status expected;
  };
  // Timeouts take zero and anything above it up to INT32_MAX, while switches stop at 1. In the
  // last four rows it is the option number that is refused: 100, for one, is a value the I/O
  // timeout accepts.
  const option_case cases[] = {
      {BEXTA_OPT_CONNECT_TIMEOUT_MS, 0, 1},
      {BEXTA_OPT_CONNECT_TIMEOUT_MS, 250, 1},
      {BEXTA_OPT_CONNECT_TIMEOUT_MS, INT32_MAX, 1},
      {BEXTA_OPT_CONNECT_TIMEOUT_MS, -1, 0},
      {BEXTA_OPT_IO_TIMEOUT_MS, 0, 1},
      {BEXTA_OPT_IO_TIMEOUT_MS, 100, 1},
      {BEXTA_OPT_IO_TIMEOUT_MS, INT32_MIN, 0},
      {BEXTA_OPT_TOTAL_TIMEOUT_MS, 0, 1},
      {BEXTA_OPT_TOTAL_TIMEOUT_MS, 500, 1},
      {BEXTA_OPT_TOTAL_TIMEOUT_MS, -1, 0},
      {BEXTA_OPT_KEEP_ALIVE, 0, 1},
      {BEXTA_OPT_KEEP_ALIVE, 1, 1},
      {BEXTA_OPT_KEEP_ALIVE, 2, 0},  // a switch: 0 or 1
      {BEXTA_OPT_KEEP_ALIVE, -1, 0},
      {BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_NONE, 1},
      {BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_NONE + 1, 0},
      {BEXTA_OPT_REDIRECTS, BEXTA_REDIRECTS_SPECIFIED, 1},
      {BEXTA_OPT_PIECES_AS_ARRIVED, 1, 1},
      {BEXTA_OPT_PIECES_AS_ARRIVED, 2, 0},
      {BEXTA_OPT_PIECES_AS_ARRIVED, 0, 1},
      {BEXTA_OPT_DECODE_CONTENT, 1, 1},
      {BEXTA_OPT_DECODE_CONTENT, 2, 0},
      {BEXTA_OPT_DECODE_CONTENT, 0, 1},
      {BEXTA_OPT_AUTH_ON_CHALLENGE, 1, 1},
      {BEXTA_OPT_AUTH_ON_CHALLENGE, 2, 0},
      {BEXTA_OPT_AUTH_ON_CHALLENGE, 0, 1},
      {BEXTA_OPT_MAX_REDIRECTS, 0, 1},
      {BEXTA_OPT_MAX_REDIRECTS, 21, 0},  // 0 to 20
      {BEXTA_OPT_MAX_REDIRECTS, 20, 1},
      {10, 0, 0},
      {0, 0, 0},
      {3, 100, 0},
      {-1, 100, 0},
  };
  for (const option_case &c : cases) {
    EXPECT_EQ(bextaso_set_option(ctx, c.option, c.value), c.expected)
        << c.option << " = " << c.value;
    // As all rows share one context, this also shows that success clears an earlier refusal: the
    // connect timeout of -1 sets the reason, and the I/O timeout of 0 right after it must remove
    // it.
    EXPECT_EQ(reason_of(ctx), c.expected ? BEXTA_E_NONE : BEXTA_E_BAD_ARGUMENT)
        << c.option << " = " << c.value;
  }
}

// Takes one handle through a routine that fails silently, one that leaves its own reason, and no
// routine at all, first for the exchange and then for fetching more data.
TEST_F(LastErrorApi, HostRoutines) {
  char *body = nullptr;
  int32_t length = 0;
  // Made while a routine was installed, the handle has nobody to serve it
  // once the routine is gone.
  ctx->dispatch = failing_routine;
  // dispatch has to be set before this call, since it is the state at creation that ties the
  // handle to the host's routines.
  bexta_request *hosted = bextacr_create_request(ctx, "http://h.test/");
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(bextamr_make_request(ctx, hosted, &body, &length, 0, 1), BEXTA_FAILED);
  EXPECT_EQ(reason_of(ctx), BEXTA_E_HOST_ROUTINE);
  ctx->dispatch = routine_with_a_reason;
  EXPECT_EQ(bextamr_make_request(ctx, hosted, &body, &length, 0, 1), BEXTA_FAILED);
  EXPECT_EQ(reason_of(ctx), BEXTA_E_BAD_ARGUMENT);  // the routine's own call said why
  ctx->dispatch = nullptr;
  // The library does not fall back to an exchange of its own for such a handle. The reason before
  // this call was BEXTA_E_BAD_ARGUMENT, so BEXTA_E_HOST_ROUTINE must have been recorded anew.
  EXPECT_EQ(bextamr_make_request(ctx, hosted, &body, &length, 0, 1), BEXTA_FAILED);
  EXPECT_EQ(reason_of(ctx), BEXTA_E_HOST_ROUTINE);
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, hosted, &body, &length, 0), BEXTA_FAILED);
  EXPECT_EQ(reason_of(ctx), BEXTA_E_HOST_ROUTINE);
  ctx->fetch_more = failing_routine;
  EXPECT_EQ(bextafmd_fetch_more_data(ctx, hosted, &body, &length, 0), BEXTA_FAILED);
  EXPECT_EQ(reason_of(ctx), BEXTA_E_HOST_ROUTINE);
  // Both routine fields are null again before the handle is destroyed and the fixture takes the
  // context down.
  ctx->fetch_more = nullptr;
  EXPECT_EQ(bextadr_destroy_request(ctx, hosted), 1);
}
