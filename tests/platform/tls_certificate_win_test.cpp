// The Windows build's name rule and address literals, which the OpenSSL
// build takes from OpenSSL: the cases where a hand-written rule goes wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/tls_certificate_win.h"

namespace {

// Two tables of cases drive the two functions, with no connection or certificate involved. One
// test matches a pattern from a certificate against a host name; the other turns a host into raw
// address bytes, where a size of 0 says the host is a name. Each loop carries on after a mismatch,
// so one run reports every wrong row.
TEST(CertificateName, WildcardsAndPlainNames) {
  struct name_case {
    const char *pattern;
    const char *host;
    bool matches;
  };
  // Case is ignored, but a dot at the end of the host counts as a difference. What the wildcard
  // covers may hold letters, digits and hyphens, not an underscore, and the labels behind it may
  // be neither empty nor start with a hyphen.
  const name_case cases[] = {
      {"localhost", "localhost", true},
      {"LocalHost", "localHOST", true},
      {"localhost", "localhost.", false},
      {"localhost", "localhos", false},
      {"*.a.example", "x.a.example", true},
      {"*.a.example", "X-1.A.Example", true},
      {"*.a.example", "a.example", false},      // the wildcard stands for one label,
      {"*.a.example", ".a.example", false},     // never for none
      {"*.a.example", "y.x.a.example", false},  // nor for two
      {"*.a.example", "x_y.a.example", false},
      {"*.example", "a.example", false},  // at least two labels after it
      {"*.example.", "a.example.", false},
      {"*", "localhost", false},
      {"f*.a.example", "foo.a.example", false},  // only as a whole label
      {"*f.a.example", "of.a.example", false},
      {"x.*.example", "x.a.example", false},
      {"*.*.example", "x.a.example", false},
      {"*.a..example", "x.a..example", false},
      {"*.-a.example", "x.-a.example", false},
  };
  for (const name_case &c : cases) {
    EXPECT_EQ(certificate_name_matches(c.pattern, std::strlen(c.pattern), c.host), c.matches)
        << c.pattern << " against " << c.host;
  }
}

TEST(CertificateName, AddressLiterals) {
  struct address_case {
    const char *host;
    size_t size;  // 0: a name
    // In network order: group 1 of an IPv6 address is 00 01.
    const char *bytes;
  };
  // In "fe80::a:B" three groups are written, so "::" fills the other five with ten zero bytes. A
  // dotted tail takes the last four bytes.
  const address_case cases[] = {
      {"127.0.0.1", 4, "\x7f\x00\x00\x01"},
      {"255.255.255.255", 4, "\xff\xff\xff\xff"},
      {"0.0.0.0", 4, "\x00\x00\x00\x00"},
      {"127.1", 0, ""},
      {"127.0.0.1.", 0, ""},
      {"127.0.0.01", 0, ""},
      {"256.0.0.1", 0, ""},
      {"1.2.3.4.5", 0, ""},
      {"1.2.3.a", 0, ""},
      {"::1", 16, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"},
      {"::", 16, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
      {"1::", 16, "\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
      {"fe80::a:B", 16, "\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\x0a\0\x0b"},
      {"1:2:3:4:5:6:7:8", 16, "\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x07\0\x08"},
      {"::ffff:10.0.0.1", 16, "\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\0\0\x01"},
      {"1:2:3:4:5:6:7:8:9", 0, ""},
      {"1:2:3:4:5:6:7::8", 0, ""},  // "::" stands for at least one group
      {"1:2:3:4:5:6:7", 0, ""},
      {"1::2::3", 0, ""},
      {":1", 0, ""},
      {"1:", 0, ""},
      {":::", 0, ""},
      {"12345::", 0, ""},
      {"::1.2.3.4:5", 0, ""},
      {"[::1]", 0, ""},
      {"abc", 0, ""},
      {"localhost", 0, ""},
      {"", 0, ""},
  };
  for (const address_case &c : cases) {
    unsigned char address[kAddressRoom];
    size_t size = address_literal(c.host, address);
    EXPECT_EQ(size, c.size) << c.host;
    // A wrong size is already reported, and comparing further could read past the end of the
    // expected bytes.
    if (size != c.size || size == 0) continue;
    // Both strings get an explicit size because the addresses contain zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(address), size), std::string(c.bytes, size))
        << c.host;
  }
}

}  // namespace
