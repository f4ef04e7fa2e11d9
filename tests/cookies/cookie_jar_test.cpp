// The cookie jar: what responses store, what requests carry and in which
// order, expiry, the secure flag, releasing, and allocation failures.
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "cookies/cookie_test_support.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

using header_list = std::vector<std::pair<std::string, std::string>>;

const char kLongAgo[] = "Thu, 01-Jan-1970 00:00:00 GMT";

// The response headers as an entry array; headers of one name share a
// bucket, where iteration goes from the last added, so they go in reversed.
bexen_entryarr *make_headers(bexta_rtctx *rt, const header_list &headers) {
  bexen_entryarr *arr = bexence_create_entryarr(rt);
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    // Given lengths, so that a value may hold a zero byte.
    bexenae_add_entry(arr, it->first.c_str(), static_cast<int32_t>(it->first.size()),
                      it->second.c_str(), static_cast<int32_t>(it->second.size()), 0);
  }
  return arr;
}

class JarTest : public CtxTest {
 protected:
  void TearDown() override {
    expect_jar_consistent(ctx);
    release_cookie_jar(ctx);
    EXPECT_EQ(ctx->cookie_domains, nullptr);
    CtxTest::TearDown();
  }

  // Stores the Set-Cookie values of a response to host and path.
  void receive(const char *host, const char *path, const std::vector<std::string> &set_cookies) {
    header_list headers;
    for (const std::string &v : set_cookies) headers.emplace_back("Set-Cookie", v);
    receive_headers(host, path, headers);
  }
  void receive_headers(const char *host, const char *path, const header_list &headers) {
    test_request r(rt, host, path);
    r.req.resp.headers = make_headers(rt, headers);
    EXPECT_EQ(store_in_frame(ctx, &r.req), 1);
  }

  // The Cookie value for a request, or kNone.
  std::string send(const char *host, const char *path, const char *url = nullptr) {
    test_request r(rt, host, path, url);
    return select_in_frame(ctx, &r.req);
  }

  // Stores a cookie with the given expiry directly.
  void store_expiring(const char *host, const char *header, int32_t expires) {
    test_request r(rt, host, "/");
    bexta_cookie *cookie = parse_set_cookie(ctx, header);
    ASSERT_NE(cookie, nullptr);
    cookie->expires = expires;
    settle_cookie_scope(ctx, cookie, &r.req);
    EXPECT_EQ(store_cookie(ctx, cookie), 1);
  }

  int cookies_under(const char *domain, const char *path) {
    bexta_cookie_domain *d = find_cookie_domain(ctx, domain, kDomainExact, nullptr);
    if (!d) return -1;
    for (bexta_cookie_path *p = d->paths; p; p = p->next) {
      if (std::strcmp(p->path, path) != 0) continue;
      int n = 0;
      for (bexta_cookie *c = p->cookies; c; c = c->next) ++n;
      return n;
    }
    return -1;
  }
};

TEST_F(JarTest, EmptyJarSendsNothing) {
  EXPECT_EQ(send("h.com", "/"), kNone);
  EXPECT_EQ(store_cookie(ctx, nullptr), 0);
}

TEST_F(JarTest, PairsComeMostRecentNameFirst) {
  receive("h.com", "/", {"a=1", "b=2"});
  EXPECT_EQ(send("h.com", "/"), "b=2;a=1;");
}

TEST_F(JarTest, ReplacementKeepsItsPlace) {
  receive("h.com", "/", {"a=1", "b=2", "c=3"});
  receive("h.com", "/", {"b=9"});
  EXPECT_EQ(send("h.com", "/"), "c=3;b=9;a=1;");
  EXPECT_EQ(cookies_under("h.com", "/"), 3);
}

TEST_F(JarTest, NamesDifferingInCaseAreTwoCookies) {
  receive("h.com", "/", {"A=1", "a=2"});
  EXPECT_EQ(send("h.com", "/"), "a=2;A=1;");
}

TEST_F(JarTest, LongerPathsFirst) {
  // Stored out of order: the path list keeps itself sorted.
  receive("h.com", "/", {"ab=1; path=/a/b", "r=1; path=/", "a=1; path=/a"});
  const struct {
    const char *path;
    const char *expected;
  } cases[] = {
      {"/a/b/c", "ab=1;a=1;r=1;"},
      {"/a/b", "ab=1;a=1;r=1;"},
      {"/a", "a=1;r=1;"},
      {"/ab", "a=1;r=1;"},  // a path is a plain prefix, no boundary
      {"/", "r=1;"},
      {"/x", "r=1;"},
  };
  for (const auto &c : cases) EXPECT_EQ(send("h.com", c.path), c.expected) << c.path;
}

TEST_F(JarTest, DefaultPathIsTheRequestPath) {
  receive("h.com", "/dir/page", {"a=1"});
  EXPECT_EQ(send("h.com", "/dir/page?q"), "a=1;");
  EXPECT_EQ(send("h.com", "/dir"), kNone);
}

TEST_F(JarTest, OwnDomainFirstThenTailsNewestFirst) {
  receive("b.com", "/", {"x=1"});                   // entry b.com
  receive("a.b.com", "/", {"y=2; domain=.b.com"});  // entry .b.com
  receive("a.b.com", "/", {"z=3"});                 // entry a.b.com
  EXPECT_EQ(send("a.b.com", "/"), "z=3;y=2;x=1;");
  EXPECT_EQ(send("c.b.com", "/"), "y=2;x=1;");
  EXPECT_EQ(send("b.com", "/"), "x=1;");
}

TEST_F(JarTest, DomainsMatchOnLabelBoundaries) {
  receive("ample.com", "/", {"a=1"});
  receive("evilx.b.com", "/", {"e=1; domain=x.b.com"});
  receive("www.x.b.com", "/", {"w=1; domain=x.b.com"});
  EXPECT_EQ(send("example.com", "/"), kNone);
  EXPECT_EQ(send("ample.com", "/"), "a=1;");
  EXPECT_EQ(send("x.b.com", "/"), "w=1;");
  EXPECT_EQ(send("evilx.b.com", "/"), "e=1;");
  EXPECT_EQ(send("sub.x.b.com", "/"), "w=1;");
}

TEST_F(JarTest, EmptyDomainGoesToNoOtherHost) {
  receive("", "/", {"e=1"});
  EXPECT_EQ(find_cookie_domain(ctx, "", kDomainExact, nullptr) != nullptr, true);
  EXPECT_EQ(send("example.com", "/"), kNone);
  EXPECT_EQ(send("", "/"), "e=1;");
}

TEST_F(JarTest, HostInOtherCaseGetsNothing) {
  receive("a.b.com", "/", {"a=1"});
  EXPECT_EQ(send("A.B.COM", "/"), kNone);
}

TEST_F(JarTest, FindTailModeWalksOnFromAnEntry) {
  receive("b.com", "/", {"x=1"});
  receive("a.b.com", "/", {"y=2; domain=.b.com"});
  receive("ample.com", "/", {"z=1"});
  std::vector<std::string> found;
  for (bexta_cookie_domain *d = find_cookie_domain(ctx, "a.b.com", kDomainTail, nullptr); d;
       d = find_cookie_domain(ctx, "a.b.com", kDomainTail, d)) {
    found.emplace_back(d->domain);
  }
  EXPECT_EQ(found, (std::vector<std::string>{".b.com", "b.com"}));
}

TEST_F(JarTest, PastExpiryDeletesAtNextSelection) {
  receive("h.com", "/", {"a=1", "keep=1"});
  receive("h.com", "/x", {std::string("old=1; expires=") + kLongAgo});
  receive("h.com", "/", {std::string("a=0; expires=") + kLongAgo});
  EXPECT_EQ(cookies_under("h.com", "/"), 2);  // replaced, not yet dropped
  long before = live_blocks();
  EXPECT_EQ(send("h.com", "/"), "keep=1;");
  EXPECT_EQ(cookies_under("h.com", "/"), 1);
  EXPECT_EQ(live_blocks(), before - 6);  // the record and its five texts
  // A path no request visited keeps its expired cookie.
  EXPECT_EQ(cookies_under("h.com", "/x"), 1);
  // A date before 1970 deletes as well.
  receive("h.com", "/", {"keep=0; expires=Wed, 31-Dec-1969 23:59:59 GMT"});
  EXPECT_EQ(send("h.com", "/"), kNone);
  EXPECT_EQ(cookies_under("h.com", "/"), 0);
}

TEST_F(JarTest, ExpiryThisSecondStillGoes) {
  // The clock may tick between storing and selecting: try until it does not.
  for (int attempt = 0; attempt < 5; ++attempt) {
    time_t now = std::time(nullptr);
    store_expiring("h.com", "a=1", static_cast<int32_t>(now));
    std::string sent = send("h.com", "/");
    if (std::time(nullptr) != now) continue;
    EXPECT_EQ(sent, "a=1;");
    return;
  }
  FAIL() << "the clock kept ticking";
}

TEST_F(JarTest, FutureExpiryGoes) {
  store_expiring("h.com", "a=1", static_cast<int32_t>(std::time(nullptr) + 3600));
  store_expiring("h.com", "far=1", 2147483647);
  EXPECT_EQ(send("h.com", "/"), "far=1;a=1;");
}

TEST_F(JarTest, SecureOnlyOverHttps) {
  receive("h.com", "/", {"s=1; secure", "p=1"});
  EXPECT_EQ(send("h.com", "/"), "p=1;");
  EXPECT_EQ(cookies_under("h.com", "/"), 2);  // not sent, still kept
  EXPECT_EQ(send("h.com", "/", "https://h.com/"), "p=1;s=1;");
}

// The header name ignores letter case; other names that merely start alike
// are not cookies.
TEST_F(JarTest, SetCookieHeadersInAnyLetterCaseAreStored) {
  receive_headers("h.com", "/",
                  {{"set-cookie", "lower=1"},
                   {"SET-COOKIE", "upper=1"},
                   {"Set-Cookie2", "two=1"},
                   {"Cookie", "c=1"},
                   {"Set-Cookie", "real=1"}});
  EXPECT_EQ(send("h.com", "/"), "real=1;upper=1;lower=1;");
}

TEST_F(JarTest, RejectedHeadersLeaveTheOthers) {
  receive("h.com", "/", {"a=1", "path=/", "broken", "b=1; domain", "c=1"});
  EXPECT_EQ(send("h.com", "/"), "c=1;a=1;");
}

// Each control byte but tab, in a name or in a value, anywhere in it: that
// cookie is not stored, and the others of the same response are.
TEST_F(JarTest, ControlBytesKeepACookieOut) {
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t') controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  for (char c : controls) {
    const std::string b(1, c);
    std::vector<std::string> bad_ones = {"inj=a" + b + "X-Injected: 1", "inj=" + b, "inj=a" + b,
                                         "in" + b + "j=a", "inj" + b + "=a; path=/"};
    // A line feed in front of a token is a blank skipped, as spaces are.
    if (c != '\n') bad_ones.push_back(b + "inj=a");
    for (const std::string &bad : bad_ones) {
      SCOPED_TRACE(testing::Message()
                   << "byte " << static_cast<int>(c) << " in " << testing::PrintToString(bad));
      receive("h.com", "/", {"before=1", bad, "after=2"});
      EXPECT_EQ(send("h.com", "/"), "after=2;before=1;");
      release_cookie_jar(ctx);
    }
  }
}

TEST_F(JarTest, TabsAndHighBytesStay) {
  receive("h.com", "/", {"t\tab=a\tb", "high=\x80\xff", "del=\x7e"});
  EXPECT_EQ(send("h.com", "/"), "del=\x7e;high=\x80\xff;t\tab=a\tb;");
}

TEST_F(JarTest, ResponseWithoutHeaders) {
  test_request r(rt, "h.com", "/");
  store_response_cookies(ctx, &r.req);
  EXPECT_EQ(ctx->cookie_domains, nullptr);
}

TEST_F(JarTest, LargeValuesGrowTheHeader) {
  const std::string big(5000, 'v');
  receive("h.com", "/", {"a=" + big, "b=" + big});
  EXPECT_EQ(send("h.com", "/"), "b=" + big + ";a=" + big + ";");
}

// A jar filled over several domains and paths, for the sweeps.
void fill_jar(bexta_ctx *ctx) {
  bexta_rtctx *rt = ctx->rtctx;
  const struct {
    const char *host;
    const char *path;
    const char *header;
  } cookies[] = {
      {"b.com", "/", "x=1"},
      {"a.b.com", "/", "y=2; domain=.b.com"},
      {"a.b.com", "/a", "z=3"},
      {"a.b.com", "/", "old=1; expires=Thu, 01-Jan-1970 00:00:00 GMT"},
      {"a.b.com", "/", "w=4; path=/a/b"},
      {"a.b.com", "/", "s=5; secure"},
  };
  for (const auto &c : cookies) {
    test_request r(rt, c.host, c.path);
    bexta_cookie *cookie = parse_set_cookie(ctx, c.header);
    settle_cookie_scope(ctx, cookie, &r.req);
    store_cookie(ctx, cookie);
  }
  // Long enough that the Cookie value grows several times while it is built.
  test_request r(rt, "a.b.com", "/");
  std::string big = "big=" + std::string(1500, 'q');
  bexta_cookie *cookie = parse_set_cookie(ctx, big.c_str());
  settle_cookie_scope(ctx, cookie, &r.req);
  store_cookie(ctx, cookie);
}

TEST_F(JarTest, StoreAllocationFailures) {
  test_request r(rt, "a.b.com", "/a");
  r.req.resp.headers =
      make_headers(rt, {{"Set-Cookie", "z=9"},  // replaces
                        {"Set-Cookie", "n=1; path=/n"},
                        {"Set-Cookie", "d=1; domain=.a.b.com"},  // longer than the host: refused
                        {"Set-Cookie", "e=1; Expires=Wed, 09-Jun-2031 10:18:14 GMT"},
                        {"Set-Cookie", "zz=1"}});
  sweep_alloc_failures({[&] { fill_jar(ctx); }, [&] { store_in_frame(ctx, &r.req); },
                        [&](bool failed) {
                          expect_jar_consistent(ctx);
                          if (!failed) {
                            EXPECT_EQ(
                                send("a.b.com", "/a"),
                                "zz=1;e=1;d=1;z=9;big=" + std::string(1500, 'q') + ";y=2;x=1;");
                          }
                        },
                        [&] { release_cookie_jar(ctx); }});
}

TEST_F(JarTest, SelectAllocationFailures) {
  const std::string expected = "w=4;z=3;big=" + std::string(1500, 'q') + ";y=2;x=1;";
  test_request r(rt, "a.b.com", "/a/b");
  char *text = nullptr;
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    sweep_alloc_failures({[&] { fill_jar(ctx); },
                          [&] {
                            text = run_in_frame(rt, static_cast<char *>(nullptr),
                                                [&] { return select_cookies(ctx, &r.req); });
                          },
                          [&](bool failed) {
                            expect_jar_consistent(ctx);
                            if (failed) {
                              EXPECT_EQ(text, nullptr);
                            } else {
                              ASSERT_NE(text, nullptr);
                              EXPECT_EQ(std::string(text), expected);
                            }
                          },
                          [&] {
                            if (text) heap_free(rt, text);
                            text = nullptr;
                            release_cookie_jar(ctx);
                          }},
                         op);
  }
}

// Without a frame a failed allocation returns in either build mode, and each
// step says so by its result: storing stops there, and selecting tells a
// failure from a request no cookie applies to.
TEST_F(JarTest, UnframedFailuresAreReported) {
  test_request r(rt, "a.b.com", "/a");
  r.req.resp.headers = make_headers(rt, {{"Set-Cookie", "z=9"}, {"Set-Cookie", "n=1; path=/n"}});
  bool stored = false;
  sweep_alloc_failures({[&] { fill_jar(ctx); },
                        [&] { stored = store_response_cookies(ctx, &r.req); },
                        [&](bool failed) {
                          EXPECT_EQ(stored, !failed);
                          expect_jar_consistent(ctx);
                        },
                        [&] { release_cookie_jar(ctx); }});
  test_request nothing_applies(rt, "c.com", "/");
  for (test_request *request : {&r, &nothing_applies}) {
    char *text = nullptr;
    bool select_failed = false;
    sweep_alloc_failures(
        {[&] { fill_jar(ctx); }, [&] { text = select_cookies(ctx, &request->req, &select_failed); },
         [&](bool failed) {
           EXPECT_EQ(select_failed, failed);
           EXPECT_EQ(text != nullptr, !failed && request == &r);
         },
         [&] {
           if (text) heap_free(rt, text);
           text = nullptr;
           release_cookie_jar(ctx);
         }},
        kMmRealloc);
  }
  bexta_cookie *cookie = nullptr;
  bool parsed = false;
  sweep_alloc_failures({[] {}, [&] { parsed = parse_set_cookie(ctx, "a=1; path=/x", 12, &cookie); },
                        [&](bool failed) {
                          EXPECT_EQ(parsed, !failed);
                          EXPECT_EQ(cookie != nullptr, !failed);
                        },
                        [&] { release_cookie(ctx, cookie); }});
}

// Releasing a client context releases its jar whole.
TEST(JarRelease, ContextReleaseLeavesNoBlock) {
  long before = rt_mm_live_blocks();
  bexta_ctx *ctx = bextari_initialize();
  ASSERT_NE(ctx, nullptr);
  fill_jar(ctx);
  ASSERT_NE(ctx->cookie_domains, nullptr);
  release_context(ctx);
  EXPECT_EQ(rt_mm_live_blocks(), before);
}

}  // namespace
