// Form-urlencoding of texts: the character classes, exact sizes, failures.
#include <cstring>
#include <string>

#include "request/request_fixture.h"

namespace {

struct encode_case {
  const char *text;
  const char *encoded;
};

// The tilde is escaped while ! $ ' ( ) * , - . _ stay as they are, so the kept set is not the
// unreserved set of RFC 3986.
const encode_case kEncodings[] = {
    {"", ""},
    {"a b", "a+b"},
    {"  ", "++"},
    {"+", "%2B"},
    {"&=%/~", "%26%3D%25%2F%7E"},
    {"\n\r\t", "%0A%0D%09"},
    {"\xe9", "%E9"},
    {"\x01\x1f\x7f\x80\xff", "%01%1F%7F%80%FF"},
    {"ABCXYZabcxyz0189!$'()*,-._", "ABCXYZabcxyz0189!$'()*,-._"},
    {"\"#:;<>?@[\\]^`{|}", "%22%23%3A%3B%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
    {"name=J\xc3\xbcrgen & co", "name%3DJ%C3%BCrgen+%26+co"},
};

// The classes as the form encoding defines them, written independently of
// the library's table.
std::string expected_for(unsigned char c) {
  if (c == ' ') return "+";
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  bool digit = c >= '0' && c <= '9';
  // strchr also finds the terminating zero, so c is tested against 0 first; otherwise a zero byte
  // would count as a kept character.
  if (letter || digit || (c != 0 && std::strchr("!$'()*,-._", c))) return std::string(1, char(c));
  const char hex[] = "0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second: 0xE9 takes hex[14] and
  // hex[9] and gives %E9.
  return std::string{'%', hex[c >> 4], hex[c & 15]};
}

class UrlEncode : public CtxTest {
 protected:
  // Copies the result into a std::string and gives the block back at once, so callers own nothing.
  std::string encode(const char *text) {
    char *out = form_urlencode(rt, text);
    EXPECT_NE(out, nullptr);
    std::string s = out ? out : "";
    if (out) heap_free(rt, out);
    return s;
  }
};

}  // namespace

TEST_F(UrlEncode, Table) {
  for (const encode_case &c : kEncodings) EXPECT_EQ(encode(c.text), c.encoded) << c.text;
}

TEST_F(UrlEncode, NullIsTheEmptyText) { EXPECT_EQ(encode(nullptr), ""); }

TEST_F(UrlEncode, EveryByte) {
  for (int c = 1; c <= 255; ++c) {
    const char text[2] = {static_cast<char>(c), '\0'};
    EXPECT_EQ(encode(text), expected_for(static_cast<unsigned char>(c))) << "byte " << c;
  }
}

TEST_F(UrlEncode, LongTextIsSizedExactly) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 300 * 1024; ++i) {
    // 7 and 255 share no factor, so the bytes run through all of 1 to 255 before repeating (1, 8,
    // 15, ...) and no zero cuts the text short.
    auto c = static_cast<unsigned char>(1 + (i * 7) % 255);
    text += static_cast<char>(c);
    expected += expected_for(c);
  }
  EXPECT_EQ(encode(text.c_str()), expected);
}

TEST_F(UrlEncode, FailedAllocationGivesNothing) {
  sweep_text_result(
      rt, [&] { return form_urlencode(rt, "a b&c"); }, "a+b%26c");
}
