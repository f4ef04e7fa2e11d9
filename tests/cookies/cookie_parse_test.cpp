// Set-Cookie values turned into cookie records: attributes, rejection, texts
// kept as received, hostile input and allocation failures.
#include <ctime>
#include <string>
#include <vector>

#include "cookies/cookie_test_support.h"
#include "support/bexta_test.h"

namespace {

// Marks a cookie without an expiry. It can't collide with a real time, because dates before 1970
// and negative Max-Age values are expected to come out as 0, not as a negative number.
constexpr int32_t kNoExpiry = -1;
constexpr int32_t kJune9th2021 = 1623233894;  // Wed, 09-Jun-2021 10:18:14 GMT

// One header value and the record it must parse into. A nullptr text means the field itself has to
// be null: EXPECT_STREQ keeps null and "" apart, so "a=" expects an empty value while its path,
// domain and expiry text are absent.
struct parse_case {
  const char *value;
  const char *name;
  const char *cookie_value;
  const char *path;
  const char *domain;
  const char *expires_text;
  uint16_t secure;
  int32_t expires;
};

// Read the lower-case and mixed-case rows in pairs: "pathway=1" sets the path to "1", but
// "Pathway=1" is ignored, since other letter cases must match the whole word. Blanks before the
// name are dropped, while those after a value stay, so "a=1 " gives "1 ".
const parse_case kParseCases[] = {
    {"a=1", "a", "1", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=b=c", "a", "b=c", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=1 ", "a", "1 ", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {" \t a=\"q\"", "a", "\"q\"", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=", "a", "", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=1; path=/x; domain=.b.com; secure", "a", "1", "/x", ".b.com", nullptr, 1, kNoExpiry},
    {"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT", "a", "1", nullptr, nullptr,
     "Wed, 09-Jun-2021 10:18:14 GMT", 0, kJune9th2021},
    // A bare expires takes an earlier expiry back; its text stays.
    {"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; expires", "a", "1", nullptr, nullptr,
     "Wed, 09-Jun-2021 10:18:14 GMT", 0, kNoExpiry},
    {"a=1; expires=never", "a", "1", nullptr, nullptr, "never", 0, kNoExpiry},
    {"a=1; path=/x; path=/y", "a", "1", "/y", nullptr, nullptr, 0, kNoExpiry},
    {"a=1; path=/x ", "a", "1", "/x ", nullptr, nullptr, 0, kNoExpiry},
    // The lower-case words are prefix tests.
    {"a=1; pathway=1", "a", "1", "1", nullptr, nullptr, 0, kNoExpiry},
    {"a=1; secure=yes", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    {"a=1; secureX", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    // Attributes come before the name test, also in the first token.
    {"secure; a=1", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    {"a=1;b=2", "a", "1", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=1;", "a", "1", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"=v", "", "v", nullptr, nullptr, nullptr, 0, kNoExpiry},
    // Attribute names in other letter case after the name.
    {"a=1; Path=/x", "a", "1", "/x", nullptr, nullptr, 0, kNoExpiry},
    {"a=1; PATH =/x", "a", "1", "/x", nullptr, nullptr, 0, kNoExpiry},
    {"a=1; Domain=.b.com", "a", "1", nullptr, ".b.com", nullptr, 0, kNoExpiry},
    {"a=1; Expires=Wed, 09-Jun-2021 10:18:14 GMT", "a", "1", nullptr, nullptr,
     "Wed, 09-Jun-2021 10:18:14 GMT", 0, kJune9th2021},
    {"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; EXPIRES", "a", "1", nullptr, nullptr,
     "Wed, 09-Jun-2021 10:18:14 GMT", 0, kNoExpiry},
    {"a=1; Secure", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    {"a=1; SeCuRe \t", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    {"a=1; Secure=yes", "a", "1", nullptr, nullptr, nullptr, 1, kNoExpiry},
    {"a=1; Pathway=1", "a", "1", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"a=1; SecureX", "a", "1", nullptr, nullptr, nullptr, 0, kNoExpiry},
    // The first token is the name whatever its letter case.
    {"Path=/", "Path", "/", nullptr, nullptr, nullptr, 0, kNoExpiry},
    {"SecureToken=abc", "SecureToken", "abc", nullptr, nullptr, nullptr, 0, kNoExpiry},
};

// Headers without a name, or with a path or domain attribute lacking '='.
const char *const kRejected[] = {"path=/",    "secure",      "a",         "",
                                 "a=1; path", "a=1; domain", "a=1; Path", "a=1; DOMAIN "};

// Unlike JarTest, this fixture adds no release of its own, so each test frees the records it
// parses or the jar it filled.
class ParseTest : public CtxTest {};

TEST_F(ParseTest, Table) {
  for (const parse_case &c : kParseCases) {
    SCOPED_TRACE(c.value);
    bexta_cookie *cookie = parse_set_cookie(ctx, c.value);
    // Fatal, because the lines below dereference the record; a failure here also ends the
    // remaining rows.
    ASSERT_NE(cookie, nullptr);
    EXPECT_STREQ(cookie->name, c.name);
    EXPECT_STREQ(cookie->value, c.cookie_value);
    EXPECT_STREQ(cookie->path, c.path);
    EXPECT_STREQ(cookie->domain, c.domain);
    EXPECT_STREQ(cookie->expires_text, c.expires_text);
    EXPECT_EQ(cookie->secure, c.secure);
    EXPECT_EQ(cookie->expires, c.expires);
    // A fresh record is linked to no list yet, so it can be released on its own.
    EXPECT_EQ(cookie->next, nullptr);
    release_cookie(ctx, cookie);
  }
}

// Max-Age (RFC 6265 section 5.2.2): seconds from now, 0 or less for a cookie
// gone now, and a value that is no number passed over; it wins over Expires
// wherever it stands.
TEST_F(ParseTest, MaxAge) {
  // kFromNow expectations are offsets added to the clock; kAt ones are compared exactly, which
  // suits 0, the 32-bit limit, a fixed date and "no expiry".
  enum expiry_kind { kFromNow, kAt };
  struct max_age_case {
    const char *value;
    expiry_kind kind;
    int64_t expires;  // seconds from now, or the time itself
  };
  // The rows fix precedence as well as syntax. An unusable Max-Age leaves a valid Expires in
  // force, a usable one holds even against a later bare expires, and of two usable ones the last
  // counts, so 5 followed by 0 gives 0. A bare Max-Age is passed over, whereas a bare path rejects
  // the whole header.
  const max_age_case cases[] = {
      {"a=1; Max-Age=10", kFromNow, 10},
      {"a=1; max-age=3600", kFromNow, 3600},
      {"a=1;  MAX-AGE = 60 ", kFromNow, 60},
      {"a=; Path=/; Max-Age=0", kAt, 0},
      {"a=1; Max-Age=-5", kAt, 0},
      {"a=1; Max-Age=-0", kAt, 0},
      {"a=1; Max-Age=00", kAt, 0},
      {"a=1; Max-Age=99999999999999999999999", kAt, INT32_MAX},
      {"a=1; Max-Age=abc", kAt, kNoExpiry},
      {"a=1; Max-Age=1x", kAt, kNoExpiry},
      {"a=1; Max-Age=+5", kAt, kNoExpiry},
      {"a=1; Max-Age=1 2", kAt, kNoExpiry},
      {"a=1; Max-Age=-", kAt, kNoExpiry},
      {"a=1; Max-Age=", kAt, kNoExpiry},
      {"a=1; Max-Age", kAt, kNoExpiry},
      {"a=1; Max-Ages=5", kAt, kNoExpiry},
      {"a=1; Max-Age=3600; expires=Wed, 09-Jun-2021 10:18:14 GMT", kFromNow, 3600},
      {"a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; Max-Age=3600", kFromNow, 3600},
      {"a=1; Max-Age=0; expires=Wed, 09-Jun-2031 10:18:14 GMT", kAt, 0},
      {"a=1; Max-Age=60; expires", kFromNow, 60},
      {"a=1; Max-Age=abc; expires=Wed, 09-Jun-2021 10:18:14 GMT", kAt, kJune9th2021},
      {"a=1; Max-Age=5; Max-Age=0", kAt, 0},
      // The first token is the name, whatever it says.
      {"Max-Age=0", kAt, kNoExpiry},
  };
  for (const max_age_case &c : cases) {
    SCOPED_TRACE(c.value);
    // The parser reads the clock itself somewhere between these two readings, so the result is
    // checked against a range. With before 1000, after 1001 and Max-Age=10, both 1010 and 1011
    // pass.
    int64_t before = std::time(nullptr);
    bexta_cookie *cookie = parse_set_cookie(ctx, c.value);
    int64_t after = std::time(nullptr);
    ASSERT_NE(cookie, nullptr);
    if (c.kind == kAt) {
      EXPECT_EQ(cookie->expires, c.expires);
    } else {
      EXPECT_GE(cookie->expires, before + c.expires);
      EXPECT_LE(cookie->expires, after + c.expires);
    }
    release_cookie(ctx, cookie);
  }
}

TEST_F(ParseTest, Rejected) {
  for (const char *value : kRejected) EXPECT_EQ(parse_set_cookie(ctx, value), nullptr) << value;
}

// Splitting at separators must not write into the caller's text. Comparing whole std::string
// objects covers the full length, so even a zero byte put in place of a ';' would show.
TEST_F(ParseTest, LeavesTheValueAlone) {
  const std::string original = "a=1; path=/x; Domain=.b.com; secure";
  std::string value = original;
  bexta_cookie *cookie = parse_set_cookie(ctx, value.c_str());
  ASSERT_NE(cookie, nullptr);
  EXPECT_EQ(value, original);
  release_cookie(ctx, cookie);
}

// Both ends are included. The counter is an int because a one-byte counter could not pass 0xFF and
// the loop would not end. Start from 1 or higher for parser input: a zero byte would cut the text
// short at c_str().
std::string bytes_from(int first, int last) {
  std::string s;
  for (int b = first; b <= last; ++b) s += static_cast<char>(b);
  return s;
}

// The label stands in for the value in failure traces, as some values run to 100 KB.
struct hostile_case {
  const char *label;
  std::string value;
  bool accepted;
};

// Run through the whole road: parse, settle, store, select.
TEST_F(ParseTest, HostileValues) {
  const std::string big(100000, 'x');
  // Acceptance depends on the first pair, not on what trails it: bytes 1 to 255 alone are refused,
  // yet the same bytes after "k=v;" are merely ignored. "=;=;=" passes as an empty name with an
  // empty value.
  const std::vector<hostile_case> cases = {
      {"empty", "", false},
      {"only a separator", ";", false},
      {"only separators", std::string(100000, ';'), false},
      {"only blanks", " \t\n  ", false},
      {"100 KB of blanks", std::string(100000, ' '), false},
      {"unterminated quote", "a=\"abc", true},
      {"quote across tokens", "a=\"abc; path=\"/x", true},
      {"100 KB value", "a=" + big, true},
      {"100 KB name", big + "=1", true},
      {"100 KB expires", "a=1; expires=" + big, true},
      {"100 KB expires with comma", "a=1; expires=," + big, true},
      {"100 KB path", "a=1; path=/" + big, true},
      {"100 KB domain", "a=1; domain=." + big + ".com", true},
      {"many ignored tokens", "a=1" + std::string(50000, ';') + "b", true},
      {"high bytes as value", "n=" + bytes_from(0x80, 0xFF), true},
      {"high bytes as name", bytes_from(0x80, 0xFF) + "=v", true},
      {"high bytes only", bytes_from(0x80, 0xFF), false},
      {"all bytes 1 to 255", bytes_from(1, 255), false},
      {"all bytes after a name", "k=v;" + bytes_from(1, 255), true},
      {"separators and equals", "=;=;=", true},
      {"expires date cut short", "a=1; expires=Wed, 09-Jun-2021 10:18:14", true},
      {"comma at the end", "a=1; expires=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx,", true},
  };
  test_request r(rt, "h.example.com", "/");
  for (const hostile_case &c : cases) {
    SCOPED_TRACE(c.label);
    bexta_cookie *cookie = nullptr;
    // The 0 is the result if the frame is abandoned, and the body returns 1 for accepted and
    // rejected values alike, so ok tells only whether the run completed.
    int ok = run_in_frame(rt, 0, [&] {
      cookie = parse_set_cookie(ctx, c.value.c_str());
      if (!cookie) return 1;
      // Must be worked out before settling, which fills in the missing scope from the request.
      // Only a cookie without attributes is sure to come back for this same request; others may be
      // bound to another path or domain.
      bool plain = cookie->path == nullptr && cookie->domain == nullptr && !cookie->secure &&
                   cookie->expires == -1;
      // Copied now because the record passes to the jar below.
      std::string pair = std::string(cookie->name) + "=" + cookie->value + ";";
      settle_cookie_scope(ctx, cookie, &r.req);
      store_cookie(ctx, cookie);
      char *text = select_cookies(ctx, &r.req);
      if (plain) {
        // A null result becomes an empty string, so a missing header is reported as a mismatch
        // instead of crashing the test.
        EXPECT_EQ(text ? std::string(text) : std::string(), pair);
      }
      if (text) heap_free(rt, text);
      return 1;
    });
    EXPECT_EQ(ok, 1);
    // By now the jar owns the record, so the pointer is only compared with null, not followed.
    EXPECT_EQ(cookie != nullptr, c.accepted);
    expect_jar_consistent(ctx);
    // Emptied for each case, so that the next selection returns that case's pair alone.
    release_cookie_jar(ctx);
  }
}

TEST_F(ParseTest, AllocationFailures) {
  struct sweep_case {
    const char *value;
    bool accepted;
  };
  // The first row repeats path so that the sweep also reaches the replacement of a text already
  // held.
  const sweep_case cases[] = {
      {"a=1; path=/x; domain=.b.com; expires=Wed, 09-Jun-2021 10:18:14 GMT; path=/y; Secure", true},
      {"a=1; domain=.b.com; path", false},  // rejected after texts were gathered
  };
  for (const sweep_case &c : cases) {
    const char *value = c.value;
    bool accepted = c.accepted;
    SCOPED_TRACE(value);
    bexta_cookie *cookie = nullptr;
    // Nothing to prepare: parsing needs no filled jar, unlike the sweeps over storing and
    // selecting.
    sweep_alloc_failures({[] {},
                          [&] {
                            // The record is taken from the frame's result, so a failed allocation
                            // leaves cookie null instead of pointing at a half-built record.
                            cookie = run_in_frame(rt, static_cast<bexta_cookie *>(nullptr),
                                                  [&] { return parse_set_cookie(ctx, value); });
                          },
                          [&](bool failed) { EXPECT_EQ(cookie != nullptr, !failed && accepted); },
                          [&] {
                            if (cookie) release_cookie(ctx, cookie);
                            // Reset so that a later round can't release the same record twice.
                            cookie = nullptr;
                          }});
  }
}

}  // namespace
