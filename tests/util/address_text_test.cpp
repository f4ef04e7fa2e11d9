// Numeric address texts: dotted IPv4, and IPv6 in the one recommended form
// whatever the bytes, with zone and port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/address_text.h"

namespace {

// Checks format_address() against a table of addresses, ports and expected texts. The two builders
// make the plat_address values: they start from all zeros and fill in the bytes in network order,
// so groups left out stay zero and ipv6({}) is the unspecified address. Each row goes through the
// same loop, which compares both the text and the returned length.
plat_address ipv6(std::initializer_list<uint16_t> groups, uint32_t scope = 0) {
  plat_address a{};
  a.family = kPlatIpv6;
  int i = 0;
  for (uint16_t g : groups) {
    // High byte first: 0x2001 is stored as 0x20, 0x01.
    a.bytes[2 * i] = static_cast<uint8_t>(g >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(g & 0xff);
    ++i;
  }
  a.scope = scope;
  return a;
}

plat_address ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  plat_address out{};
  out.family = kPlatIpv4;
  const uint8_t bytes[4] = {a, b, c, d};
  // Only the first four bytes carry an IPv4 address; the rest and the scope stay zero.
  std::memcpy(out.bytes, bytes, 4);
  return out;
}

}  // namespace

TEST(AddressTextTest, WritesEachFormWithItsPort) {
  struct address_case {
    const char *what;
    plat_address address;
    uint16_t port;
    const char *text;
  };
  // The groups 1:0:0:1:0:0:0 style of row pits zero runs against each other: in
  // 2001:db8:0:0:1:0:0:0 the run of three beats the run of two. In the mapped row 0xc000 and
  // 0x0201 are the bytes 192, 0, 2 and 1. Rows with scope 0 expect no zone.
  const address_case cases[] = {
      {"IPv4 loopback", ipv4(127, 0, 0, 1), 8080, "127.0.0.1:8080"},
      {"IPv4 at its widest", ipv4(255, 255, 255, 255), 65535, "255.255.255.255:65535"},
      {"IPv4 zeros", ipv4(0, 0, 0, 0), 0, "0.0.0.0:0"},
      {"IPv6 loopback", ipv6({0, 0, 0, 0, 0, 0, 0, 1}), 8080, "[::1]:8080"},
      {"IPv6 unspecified", ipv6({}), 80, "[::]:80"},
      {"zeros at the end", ipv6({1, 0, 0, 0, 0, 0, 0, 0}), 80, "[1::]:80"},
      {"lower case, no leading zeros", ipv6({0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x0001}), 443,
       "[2001:db8::1]:443"},
      {"the longest run is shortened", ipv6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}), 80,
       "[2001:db8:0:0:1::]:80"},
      {"of two runs alike, the first", ipv6({0x2001, 0, 0, 1, 0, 0, 1, 1}), 80,
       "[2001::1:0:0:1:1]:80"},
      {"a single zero group stays", ipv6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), 80,
       "[2001:db8:0:1:1:1:1:1]:80"},
      {"no zero group", ipv6({0xffff, 0xabcd, 0x10, 0x100, 0x1000, 1, 2, 3}), 1,
       "[ffff:abcd:10:100:1000:1:2:3]:1"},
      {"IPv4-mapped", ipv6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), 80, "[::ffff:192.0.2.1]:80"},
      {"a link-local address with its zone", ipv6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3), 80,
       "[fe80::1%3]:80"},
      {"the longest text",
       ipv6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}, UINT32_MAX), 65535,
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535"},
  };
  for (const address_case &c : cases) {
    // Names the row in a failure, as the loop goes on after one.
    SCOPED_TRACE(c.what);
    // The longest row needs 58 characters and the closing null, so the room must be at least 59.
    char text[kAddressTextRoom];
    size_t length = format_address(c.address, c.port, text);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(length, std::strlen(c.text));
  }
}
