// The head's parsers without sockets: the search for the empty line fed the
// bytes whole, byte by byte and in every split into two, and the header-line
// parser that heads and chunked trailers share.
#include <string>
#include <vector>

#include "http/http.h"
#include "support/bexta_test.h"

namespace {

// The empty line's position when the bytes arrive in slices ending at cuts.
int64_t search_in_slices(const std::string &bytes, const std::vector<size_t> &cuts) {
  head_search search{};
  for (size_t cut : cuts) {
    int64_t found = find_head_end(&search, bytes.data(), static_cast<uint32_t>(cut));
    if (found >= 0) return found;
  }
  return find_head_end(&search, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(HeadScanTest, FindsTheEmptyLineWholeByteByByteAndInEverySplit) {
  struct scan_case {
    const char *what;
    std::string bytes;
    int64_t expected;  // where the CR LF CR LF starts; -1 when there is none
  };
  const std::vector<scan_case> cases = {
      {"a head and a body", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 21},
      {"a status line alone", "HTTP/1.1 200 OK\r\n\r\n", 15},
      {"the first of two empty lines", "H\r\n\r\n\r\n\r\n", 1},
      {"bare line feeds are no empty line", "HTTP/1.1 200 OK\n\nA: 1\r\n\r\n", 21},
      {"CR CR LF LF is none", "HTTP/1.1 200 OK\r\r\n\n", -1},
      {"a CR LF CR without its LF", "HTTP/1.1 200 OK\r\n\r", -1},
      {"the empty line right at the start", "\r\n\r\nrest", 0},
      {"a zero byte hides what follows", std::string("HTTP/1.1 200 OK\0\r\n\r\n", 20), -1},
      {"a zero byte behind the empty line", std::string("HTTP/1.1 200 OK\r\n\r\n\0", 20), 15},
      {"nothing", "", -1},
  };
  for (const scan_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search_in_slices(c.bytes, {}), c.expected);
    std::vector<size_t> bytes;
    for (size_t i = 1; i < c.bytes.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(search_in_slices(c.bytes, bytes), c.expected) << "byte by byte";
    for (size_t cut = 1; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(search_in_slices(c.bytes, {cut}), c.expected) << "split at " << cut;
  }
}

TEST(HeaderLineTest, SplitsNameAndValueAtTheFirstColon) {
  struct line_case {
    const char *line;
    bool ok;
    const char *name;
    const char *value;
  };
  const std::vector<line_case> cases = {
      {"Name: value", true, "Name", "value"},
      {"Name:value", true, "Name", "value"},
      {" \t\nName:\t \n value", true, "Name", "value"},
      {"Name : value", true, "Name ", "value"},  // nothing trimmed at the end
      {"Name: value  ", true, "Name", "value  "},
      {"a: b: c", true, "a", "b: c"},
      {": no name", true, "", "no name"},
      {"Empty:", true, "Empty", ""},
      {"no colon at all", false, "", ""},
      {"", false, "", ""},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    header_field f{};
    ASSERT_EQ(split_header_line(line.data(), line.data() + line.size(), &f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::string(f.name, f.name_len), c.name);
    EXPECT_EQ(std::string(f.value, f.value_len), c.value);
  }
}

// The line ends where it is said to end: a colon or a blank behind that end
// is not part of it.
TEST(HeaderLineTest, LooksNoFurtherThanTheLineEnd) {
  const std::string text = "Name value\r\nNext: 1";
  header_field f{};
  EXPECT_FALSE(split_header_line(text.data(), text.data() + 10, &f));
  const std::string cut = "Name: value  and more";
  ASSERT_TRUE(split_header_line(cut.data(), cut.data() + 11, &f));
  EXPECT_EQ(std::string(f.value, f.value_len), "value");
}

}  // namespace
