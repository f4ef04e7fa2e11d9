// Splitting URLs into host, port and path, on creation and when a handle is
// pointed at a new URL.
#include <iterator>

#include "request/request_fixture.h"

namespace {

// A URL and the parts it must split into.
struct url_case {
  const char *url;
  const char *host;
  int32_t port;
  const char *path;
};

// The host keeps its letter case and the scheme is matched in any case. The path runs from the
// first slash to the end, query and fragment included, and is "/" where there is no slash. Port
// digits are decimal even with a leading zero, so "080" is 80.
const url_case kUrls[] = {
    {"http://example.com", "example.com", 80, "/"},
    {"HTTP://Example.COM/A", "Example.COM", 80, "/A"},
    {"hTtP://h/", "h", 80, "/"},
    {"http://h:8080/x/y?q=1#f", "h", 8080, "/x/y?q=1#f"},
    {"http://h:8080", "h", 8080, "/"},
    {"http://h:1/", "h", 1, "/"},
    {"http://h:65535/", "h", 65535, "/"},
    {"http://h:080/", "h", 80, "/"},
    {"http://h/a:b?c=d:9", "h", 80, "/a:b?c=d:9"},
    {"http://h/p@q:1", "h", 80, "/p@q:1"},
    {"http://h/p ", "h", 80, "/p "},
    // The authority ends at a query or a fragment as well as at the path.
    {"http://h?q=1", "h", 80, "/"},
    {"http://h:8080?q=1", "h", 8080, "/"},
    {"http://h#f", "h", 80, "/"},
    {"http://h?u@v", "h", 80, "/"},
    {"http://h?q=1/p", "h", 80, "/p"},
    {"http://\x80\xff:85/\xe9\xfe", "\x80\xff", 85, "/\xe9\xfe"},
};

// Secure URLs: the same split, with 443 for the port left out.
const url_case kSecureUrls[] = {
    {"https://example.com", "example.com", 443, "/"},
    {"HTTPS://Example.COM/A", "Example.COM", 443, "/A"},
    {"hTtPs://h:8443/x?q=1", "h", 8443, "/x?q=1"},
    {"https://h:80/", "h", 80, "/"},
    {"https://127.0.0.1/", "127.0.0.1", 443, "/"},
    // An IPv6 address in brackets: the host is the address alone.
    {"https://[::1]/", "::1", 443, "/"},
    {"https://[2001:DB8::a]:8443/p", "2001:DB8::a", 8443, "/p"},
};

// Near misses of the two schemes: a slash or the colon missing, a letter too many, or a space or
// carriage return in front, which is not skipped.
const char *const kNotHttp[] = {
    "ftp://h/",    "/relative/path", "http:/h",     "http:",     "",           "h/p",
    "\rhttp://h/", "https:/h",       "httpss://h/", "https//h/", " https://h/"};

// http:// URLs whose target would be read otherwise by a proxy or a server:
// user information, a port that is not 1 to 65535 in digits, no host.
const char *const kRefused[] = {
    "http://127.0.0.1:81@other.test:82/",
    "http://user:pw@h/",
    "http://@h/",
    "http://h@/",
    "http://a@b@c/",
    "http://h:80@/",
    "http://h:80x/",
    "http://h:84abc/",
    "http://h:x/",
    "http://h:/",
    "http://h:",
    "http://h:?q",
    "http://h:0/",
    "http://h:00/",
    "http://h:65536/",
    "http://h:2147483648/",
    "http://h:99999999999999999999999/",
    "http://h:-1/",
    "http://h:+83/",
    "http://h: 82/",
    "http://h:8 0/",
    "http://h:81:90/p",
    // IPv6 addresses come in brackets, whole, with nothing but a port behind.
    "http://::1/",
    "http://[::1/",
    "http://[::1]x/",
    "http://[::1]:/",
    "http://[::1]:0/",
    "http://[]/",
    "http://[127.0.0.1]/",
    "http://[::g]/",
    "http://[::1]]/",
    "http://[[::1]]/",
    // The same rules for secure URLs.
    "https://user:pw@h/",
    "https://h:0/",
    "https://h:65536/",
    "https://h:x/",
    "https://",
    "https://:443/",
    "http://",
    "http:///x",
    "http://:",
    "http://:80/",
    "http://?q",
    "http://#f",
};

// The URLs that split, table by table, with the secure flag they give.
struct split_table {
  const url_case *cases;
  size_t count;
  uint8_t secure;
};
const split_table kSplitTables[] = {{kUrls, std::size(kUrls), 0},
                                    {kSecureUrls, std::size(kSecureUrls), 1}};

// The texts that give no host or path: other schemes and refused targets.
// A refused target is refused by bextacr_create_request as well (which
// skips leading blanks, so that some other texts do make a handle).
struct unsplit_table {
  const char *const *urls;
  size_t count;
  bool refused_on_create;
};
const unsplit_table kUnsplitTables[] = {{kNotHttp, std::size(kNotHttp), false},
                                        {kRefused, std::size(kRefused), true}};

}  // namespace

using UrlParse = RequestTest;

TEST_F(UrlParse, SplitsHostPortAndPath) {
  for (const split_table &t : kSplitTables) {
    for (size_t i = 0; i < t.count; ++i) {
      const url_case &c = t.cases[i];
      SCOPED_TRACE(c.url);
      ASSERT_EQ(reparse(req, c.url), 1);
      EXPECT_STREQ(req->settings.host, c.host);
      EXPECT_EQ(req->settings.port, c.port);
      EXPECT_STREQ(req->settings.path, c.path);
      EXPECT_STREQ(req->settings.url, c.url);
      EXPECT_EQ(req->settings.secure, t.secure);
    }
  }
  // A plain URL after a secure one is plain again.
  ASSERT_EQ(reparse(req, "https://h/"), 1);
  ASSERT_EQ(reparse(req, "http://h/"), 1);
  EXPECT_EQ(req->settings.secure, 0);
  EXPECT_EQ(req->settings.port, 80);
}

TEST_F(UrlParse, UrlsNotSplitLeaveNoHostOrPath) {
  for (const unsplit_table &t : kUnsplitTables) {
    for (size_t i = 0; i < t.count; ++i) {
      const char *url = t.urls[i];
      SCOPED_TRACE(url);
      ASSERT_EQ(reparse(req, "http://before:81/p"), 1);
      EXPECT_EQ(reparse(req, url), 0);
      EXPECT_EQ(req->settings.host, nullptr);
      EXPECT_EQ(req->settings.path, nullptr);
      EXPECT_EQ(req->settings.port, 80);
      EXPECT_EQ(req->settings.secure, 0);
      if (t.refused_on_create) {
        EXPECT_EQ(bextacr_create_request(ctx, url), nullptr);
      }
    }
  }
}

TEST_F(UrlParse, MissingUrlIsNotHttp) {
  // parse_url is called directly because reparse would give the handle a URL again. A missing one
  // gets the same answer, 0, as a refused one.
  release_owned(rt, &req->settings.url);
  EXPECT_EQ(parse_url(ctx, req), 0);
  EXPECT_EQ(req->settings.host, nullptr);
  EXPECT_EQ(req->settings.path, nullptr);
}

TEST_F(UrlParse, ReparseReplacesEarlierParts) {
  ASSERT_EQ(reparse(req, "http://first:81/one"), 1);
  ASSERT_EQ(reparse(req, "http://second/two"), 1);
  EXPECT_STREQ(req->settings.host, "second");
  // A URL without a port takes the default of its scheme, not the 81 parsed before it.
  EXPECT_EQ(req->settings.port, 80);
  EXPECT_STREQ(req->settings.path, "/two");
}

TEST_F(UrlParse, LongUrlsAreCopiedWhole) {
  const std::string host(100 * 1024, 'h');
  const std::string path = "/" + std::string(100 * 1024, 'p');
  ASSERT_EQ(reparse(req, "http://" + host + path), 1);
  // Comparing a char pointer with a std::string compares the texts, over their whole length.
  EXPECT_EQ(req->settings.host, host);
  EXPECT_EQ(req->settings.path, path);

  // The number of digits is not limited, only the value: 102400 zeros and an 8 make port 8.
  ASSERT_EQ(reparse(req, "http://" + host + ":" + std::string(100 * 1024, '0') + "8"), 1);
  EXPECT_EQ(req->settings.host, host);
  EXPECT_EQ(req->settings.port, 8);
  EXPECT_STREQ(req->settings.path, "/");
  // As many nines would overflow any integer type, so the range has to be checked while the digits
  // are read. A value that wrapped round could land between 1 and 65535 and be accepted.
  EXPECT_EQ(reparse(req, "http://" + host + ":" + std::string(100 * 1024, '9')), 0);
}

TEST_F(UrlParse, EveryHighByteInHostAndPath) {
  std::string bytes;
  // The counter is an int so that the loop can end after 0xFF. Where char is signed these bytes
  // are negative, and comparisons in the parser must not take them for delimiters or the end of
  // the text.
  for (int c = 0x80; c <= 0xFF; ++c) bytes += static_cast<char>(c);
  ASSERT_EQ(reparse(req, "http://" + bytes + "/" + bytes), 1);
  EXPECT_EQ(req->settings.host, bytes);
  EXPECT_EQ(req->settings.path, "/" + bytes);
  EXPECT_EQ(req->settings.port, 80);
}

// A copy that cannot be made leaves neither host nor path, and says so
// apart from a refused URL: inside an export's frame the frame gives its
// failure value, outside one the parse itself answers kUrlNoMemory.
TEST_F(UrlParse, FailedCopyLeavesNoHostOrPath) {
  const char kTarget[] = "http://failing.test:82/path";
  for (bool framed : {true, false}) {
    SCOPED_TRACE(framed ? "in a frame" : "without a frame");
    int result = 0;
    sweep_alloc_failures({[&] {
                            // The URL is put in place without parsing it, so that parse_url is
                            // left as the step under test. The old text is released first because
                            // the field owns it.
                            release_owned(rt, &req->settings.url);
                            copy_text(rt, &req->settings.url, kTarget);
                          },
                          [&] {
                            // In a frame, a failed allocation ends the call and run_in_frame
                            // answers with the -1 passed to it. Without a frame, parse_url returns
                            // by itself.
                            result = framed
                                         ? run_in_frame(rt, -1, [&] { return parse_url(ctx, req); })
                                         : parse_url(ctx, req);
                          },
                          [&](bool failed) {
                            if (!failed) {
                              EXPECT_EQ(result, kUrlParsed);
                              EXPECT_STREQ(req->settings.host, "failing.test");
                              EXPECT_STREQ(req->settings.path, "/path");
                              return;
                            }
                            // One check serves both ways, so it also requires kUrlNoMemory to be
                            // -1. That keeps it apart from the 0 of a refused URL.
                            EXPECT_EQ(result, -1);
                            EXPECT_EQ(req->settings.host, nullptr);
                            EXPECT_EQ(req->settings.path, nullptr);
                          },
                          [&] { reparse(req, kUrl); }});
  }
}
