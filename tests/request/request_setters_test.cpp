// Method, credentials and request headers of a handle.
#include <algorithm>
#include <climits>
#include <string>

#include "request/request_fixture.h"

using SetMethod = RequestTest;

TEST_F(SetMethod, EveryIndexOfTheTable) {
  // Written in index order, from 0 for OPTIONS to 6 for TRACE. The loop runs to kMethodCount, so
  // this list has to grow with the library's table or names[m] would read past its end.
  const char *const names[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
  for (int32_t m = 0; m < kMethodCount; ++m) {
    EXPECT_EQ(bextasm_set_method(ctx, req, m), 1);
    EXPECT_EQ(req->settings.method, m);
    EXPECT_STREQ(kMethodNames[req->settings.method], names[m]);
  }
}

TEST_F(SetMethod, OutOfRangeKeepsTheMethod) {
  ASSERT_EQ(bextasm_set_method(ctx, req, BEXTA_METHOD_POST), 1);
  // 7 is the first index past the table. 256 + BEXTA_METHOD_GET would turn into a valid GET if the
  // value were cut to a byte before the range check, so the check has to see all 32 bits.
  for (int32_t m : {-1, 7, 8, 255, 256 + BEXTA_METHOD_GET, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(bextasm_set_method(ctx, req, m), 0) << m;
    EXPECT_EQ(req->settings.method, BEXTA_METHOD_POST) << m;
  }
  EXPECT_EQ(bextasm_set_method(nullptr, req, 1), 0);
  EXPECT_EQ(bextasm_set_method(ctx, nullptr, 1), 0);
}

using SetAuthInfo = RequestTest;

TEST_F(SetAuthInfo, CopiesCredentialsAndTheirOrigin) {
  std::string user = "alice";
  std::string password = "secret";
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, user.c_str(), password.c_str()), 1);
  // Overwriting the caller's strings shows that the handle holds copies and not their pointers.
  user.assign("changed");
  password.assign("changed");
  EXPECT_STREQ(req->settings.user, "alice");
  EXPECT_STREQ(req->settings.password, "secret");
  EXPECT_STREQ(req->auth.host, "origin.test");
  // The origin needs a block of its own: settings.host is replaced when the URL changes and is
  // released with another part of the handle.
  EXPECT_NE(req->auth.host, req->settings.host);
  EXPECT_EQ(req->auth.port, 8080);
  EXPECT_EQ(req->auth.state, kAuthNone);
}

// The origin is recorded when the credentials are set and does not follow the URL. After the move
// to elsewhere.test it still reads origin.test:8080, which tells for which server the credentials
// were given.
TEST_F(SetAuthInfo, OriginIsThatOfTheMomentOfSetting) {
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  ASSERT_EQ(reparse(req, "http://elsewhere.test/"), 1);
  EXPECT_STREQ(req->auth.host, "origin.test");
  EXPECT_EQ(req->auth.port, 8080);

  // Empty texts are credentials like any others, unlike null ones. Setting them replaces the old
  // pair and records the current origin, with 80 as the port because the new URL names none.
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "", ""), 1);
  EXPECT_STREQ(req->settings.user, "");
  EXPECT_STREQ(req->settings.password, "");
  EXPECT_STREQ(req->auth.host, "elsewhere.test");
  EXPECT_EQ(req->auth.port, 80);
}

TEST_F(SetAuthInfo, MissingTextChangesNothing) {
  ASSERT_EQ(bextasai_set_auth_info(ctx, req, "u", "p"), 1);
  char *user = req->settings.user;
  EXPECT_EQ(bextasai_set_auth_info(ctx, req, "v", nullptr), 0);
  EXPECT_EQ(bextasai_set_auth_info(ctx, req, nullptr, "q"), 0);
  EXPECT_EQ(bextasai_set_auth_info(nullptr, req, "v", "q"), 0);
  EXPECT_EQ(bextasai_set_auth_info(ctx, nullptr, "v", "q"), 0);
  // Comparing the pointer as well as the text shows that the refused calls did not even replace
  // the field with an equal copy.
  EXPECT_EQ(req->settings.user, user);
  EXPECT_STREQ(req->settings.user, "u");
  EXPECT_STREQ(req->settings.password, "p");
}

TEST_F(SetAuthInfo, AllocationFailures) {
  bexta_status result = 9;
  sweep_alloc_failures(
      {[&] {
         ASSERT_EQ(bextasai_set_auth_info(ctx, req, "old-user", "old-password"), 1);
         // Moving the URL after the first call makes the old origin differ from the one the second
         // call would record, so a mix of old credentials and new origin would show.
         ASSERT_EQ(reparse(req, "http://new-origin.test:81/"), 1);
       },
       [&] { result = bextasai_set_auth_info(ctx, req, "new-user", "new-password"); },
       [&](bool failed) {
         if (!failed) {
           EXPECT_EQ(result, 1);
           EXPECT_STREQ(req->auth.host, "new-origin.test");
           return;
         }
         EXPECT_EQ(result, 0);
         // Every copy is made before a field changes: a failed one leaves
         // the old credentials and their origin, never a mix.
         EXPECT_STREQ(req->settings.user, "old-user");
         EXPECT_STREQ(req->settings.password, "old-password");
         EXPECT_STREQ(req->auth.host, "origin.test");
       },
       [&] {
         // Frees what the run left, so that the next one starts without credentials.
         for (char **field : {&req->settings.user, &req->settings.password, &req->auth.host})
           release_owned(rt, field);
         // Brings back the URL whose host the check expects as the old origin; without it the next
         // prepare step would record new-origin.test.
         reparse(req, kUrl);
       }});
}

using SetHeaders = RequestTest;

TEST_F(SetHeaders, KeepsACopyOfTheCallersArray) {
  entryarr_ptr headers = array_of({{"Accept", "text/html"}, {"X-Trace", "1"}});
  ASSERT_EQ(bextash_set_headers(ctx, req, headers.get()), 1);
  ASSERT_NE(req->settings.headers, nullptr);
  EXPECT_NE(req->settings.headers, headers.get());
  headers.reset();  // the caller's array is the caller's to free
  // Both lookups use a different case from the stored names, so they also show that header names
  // are matched without regard to case.
  EXPECT_STREQ(bexen_find_value(req->settings.headers, "accept", -1), "text/html");
  EXPECT_STREQ(bexen_find_value(req->settings.headers, "X-TRACE", -1), "1");
}

// A new array replaces the old one as a whole and is not merged into it: "A" is gone once "B" is
// set. A null array is accepted but changes nothing, so it cannot be used to clear the headers.
TEST_F(SetHeaders, SecondArrayReplacesTheFirstNullKeepsIt) {
  entryarr_ptr first = array_of({{"A", "1"}});
  entryarr_ptr second = array_of({{"B", "2"}});
  ASSERT_EQ(bextash_set_headers(ctx, req, first.get()), 1);
  ASSERT_EQ(bextash_set_headers(ctx, req, second.get()), 1);
  EXPECT_EQ(entries_of(req->settings.headers), (entry_pairs{{"B", "2"}}));
  bexen_entryarr *kept = req->settings.headers;
  EXPECT_EQ(bextash_set_headers(ctx, req, nullptr), 1);
  EXPECT_EQ(req->settings.headers, kept);
  EXPECT_EQ(bextash_set_headers(nullptr, req, first.get()), 0);
  EXPECT_EQ(bextash_set_headers(ctx, nullptr, first.get()), 0);
  EXPECT_EQ(req->settings.headers, kept);
}

// Unlike the credentials, headers are not all or nothing: the call answers 1 even when memory runs
// out, and the handle may then hold only some of them. A caller cannot learn this from the result.
TEST_F(SetHeaders, FailedCopyStillSucceeds) {
  entryarr_ptr headers = array_of({{"A", "1"}, {"B", "2"}, {"C", "3"}});
  const entry_pairs all = entries_of(headers.get());
  bexta_status result = 9;
  sweep_alloc_failures({[] {}, [&] { result = bextash_set_headers(ctx, req, headers.get()); },
                        [&](bool failed) {
                          EXPECT_EQ(result, 1);
                          if (!failed) {
                            EXPECT_EQ(entries_of(req->settings.headers).size(), all.size());
                            return;
                          }
                          // Whatever was copied is a part of the caller's headers.
                          for (const auto &e : entries_of(req->settings.headers))
                            EXPECT_NE(std::find(all.begin(), all.end(), e), all.end());
                        },
                        [&] {
                          release_entryarr(&req->settings.headers);
                          // Setting headers can also leave an origin host in the handle, a block
                          // apart from the array. Both are released so that the next run starts
                          // with neither.
                          release_owned(rt, &req->settings.headers_origin.host);
                        }});
}

TEST_F(SetMethod, UnderAllocationFailures) {
  bexta_status result = 9;
  // The handle starts with GET, so finding HEAD afterwards shows that the call took effect.
  sweep_alloc_failures({[] {}, [&] { result = bextasm_set_method(ctx, req, BEXTA_METHOD_HEAD); },
                        [&](bool failed) {
                          EXPECT_FALSE(failed) << "setting the method allocates nothing";
                          EXPECT_EQ(result, 1);
                          EXPECT_EQ(req->settings.method, BEXTA_METHOD_HEAD);
                        }});
}
