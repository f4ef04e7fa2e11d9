// The domain-match rule, the dots a domain attribute needs, and the scope a
// new cookie settles on for the request that received it.
#include "cookies/cookie_test_support.h"
#include "support/bexta_test.h"

namespace {

// Checks the two predicates behind cookie scoping with tables of literal cases, then what
// settle_cookie_scope makes of a parsed cookie. There a Set-Cookie text goes through
// parse_set_cookie, the cookie is settled against a hand-filled request, and its domain or path is
// read back. A domain attribute survives if it has enough dots and matches the host; otherwise the
// host takes its place. The test owns the parsed cookie and hands it to release_cookie.
struct match_case {
  const char *host;
  const char *domain;
  bool matches;
};

const match_case kMatchCases[] = {
    {"a.b.com", "a.b.com", true},
    {"a.b.com", ".b.com", true},
    {"a.b.com", "b.com", true},
    {"a.b.com", "com", true},
    {"deep.a.b.com", ".b.com", true},
    {"example.com", "ample.com", false},  // not on a label boundary
    {"evilx.b.com", "x.b.com", false},
    {"ab.com", "b.com", false},
    {"x.b.com", "", false},  // an empty domain is nobody's
    {"", "", true},
    {"example.com.", "", false},
    {"b.com", ".b.com", false},
    {"A.B.COM", "a.b.com", false},  // bytes, letter case included
    {"a.b.com", "A.B.COM", false},
    {"a.b.com", "a.b.com.", false},
    {"a.b.com", "xa.b.com", false},
};

TEST(DomainMatch, Table) {
  for (const match_case &c : kMatchCases) {
    EXPECT_EQ(domain_matches(c.host, c.domain), c.matches) << c.host << " / " << c.domain;
  }
}

TEST(DomainDots, Table) {
  // Two dots are enough under com or int, three under uk: .b.com passes with two, .co.uk fails
  // with two, .b.co.uk passes with three. Letter case counts, so .b.COM is not treated as com and
  // fails.
  const struct {
    const char *domain;
    bool enough;
  } cases[] = {
      {".b.com", true},      {"b.com", false},     {"a.b.com", true}, {".b.co.uk", true},
      {".co.uk", false},     {"a.b.c.d", true},    {".b.int", true},  {"int", false},
      {".b.COM", false},     {"com", false},       {"..com", true},   {"", false},
      {".x.y.museum", true}, {".y.museum", false},
  };
  for (const auto &c : cases) EXPECT_EQ(domain_has_enough_dots(c.domain), c.enough) << c.domain;
}

struct scope_case {
  const char *host;
  const char *domain_attribute;  // null: none
  const char *settled_domain;
};

// Both predicates have to agree: .c.com has two dots but is no tail of a.b.com, b.com is a tail
// but has one dot, and both settle on the host. An attribute that passes is kept as written,
// leading dot included.
const scope_case kScopeCases[] = {
    {"a.b.com", ".b.com", ".b.com"},
    {"a.b.com", "b.com", "a.b.com"},  // one dot is not enough
    {"a.b.com", ".c.com", "a.b.com"},
    {"a.b.com", "", "a.b.com"},
    {"a.b.com", nullptr, "a.b.com"},
    {"a.b.co.uk", ".b.co.uk", ".b.co.uk"},
    {"a.b.co.uk", ".co.uk", "a.b.co.uk"},
    {"a.b.com", ".B.COM", "a.b.com"},
    {"evilx.b.com", "x.b.com", "evilx.b.com"},  // not a tail on a label boundary
    {"www.x.b.com", "x.b.com", "x.b.com"},
    {"x.b.com", "x.b.com", "x.b.com"},
};

class ScopeTest : public CtxTest {};

TEST_F(ScopeTest, Domain) {
  for (const scope_case &c : kScopeCases) {
    SCOPED_TRACE(std::string(c.host) + " / " + (c.domain_attribute ? c.domain_attribute : "-"));
    std::string header = "a=1";
    if (c.domain_attribute) header += std::string("; domain=") + c.domain_attribute;
    bexta_cookie *cookie = parse_set_cookie(ctx, header.c_str());
    ASSERT_NE(cookie, nullptr);
    test_request r(rt, c.host, "/");
    settle_cookie_scope(ctx, cookie, &r.req);
    EXPECT_STREQ(cookie->domain, c.settled_domain);
    release_cookie(ctx, cookie);
  }
}

TEST_F(ScopeTest, Path) {
  test_request r(rt, "h.com", "/p/q?x=1");
  bexta_cookie *defaulted = parse_set_cookie(ctx, "a=1; Domain=h.com");
  bexta_cookie *given = parse_set_cookie(ctx, "a=1; path=/z");
  ASSERT_NE(defaulted, nullptr);
  ASSERT_NE(given, nullptr);
  settle_cookie_scope(ctx, defaulted, &r.req);
  settle_cookie_scope(ctx, given, &r.req);
  // Without a path attribute the whole request path is taken, query included, with no cut at the
  // last slash.
  EXPECT_STREQ(defaulted->path, "/p/q?x=1");
  EXPECT_STREQ(given->path, "/z");
  release_cookie(ctx, defaulted);
  release_cookie(ctx, given);
}

TEST_F(ScopeTest, AllocationFailures) {
  test_request r(rt, "a.b.com", "/p");
  bexta_cookie *cookie = nullptr;
  // The domain .c.com does not match a.b.com and no path is given, so settling has to replace one
  // field and fill the other. After a failure neither is checked, but the cookie must still be
  // releasable.
  sweep_alloc_failures({[&] { cookie = parse_set_cookie(ctx, "a=1; domain=.c.com"); },
                        [&] {
                          run_in_frame(rt, 0, [&] {
                            settle_cookie_scope(ctx, cookie, &r.req);
                            return 1;
                          });
                        },
                        [&](bool failed) {
                          if (!failed) {
                            EXPECT_STREQ(cookie->domain, "a.b.com");
                            EXPECT_STREQ(cookie->path, "/p");
                          }
                        },
                        [&] { release_cookie(ctx, cookie); }});
}

}  // namespace
