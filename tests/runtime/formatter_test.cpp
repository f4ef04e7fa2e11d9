// Bounded printing with typed argument lists: %s, %d, %%, the no-room answer,
// and never a byte past the room.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/bexta_test.h"

namespace {

class Formatter : public CtxTest {
 protected:
  // Passes the arguments straight on to the runtime's own formatter. The room counts the
  // terminating NUL as well as the text.
  int32_t print(char *dest, int32_t room, const char *format, const rt_targ *args) {
    return rt_fmt_print(rt->formatter, dest, room, format, args);
  }
};

struct print_case {
  const char *format;
  std::vector<rt_targ> args;  // without the end marker
  const char *expected;
};

}  // namespace

TEST_F(Formatter, PrintsTextsNumbersAndPercent) {
  // INT32_MIN is listed because it has no positive counterpart in 32 bits, so printing it by
  // negating first would overflow. A null text prints as nothing.
  const print_case cases[] = {
      {"plain", {}, "plain"},
      {"", {}, ""},
      {"%s: %s\r\n", {rt_arg("Host"), rt_arg("example.org")}, "Host: example.org\r\n"},
      {"[%d]", {rt_arg(int32_t{0})}, "[0]"},
      {"%d/%d", {rt_arg(int32_t{-42}), rt_arg(int32_t{2147483647})}, "-42/2147483647"},
      {"%d", {rt_arg(int32_t{INT32_MIN})}, "-2147483648"},
      {"100%%", {}, "100%"},
      {"%s|%d|%s", {rt_arg("a"), rt_arg(int32_t{5}), rt_arg("")}, "a|5|"},
      {"[%s]", {rt_arg(static_cast<const char *>(nullptr))}, "[]"},
      {"trailing %", {}, "trailing %"},
      // A directive whose argument is missing or of the other type is kept as written.
      {"%s", {}, "%s"},
      {"%d", {rt_arg("text")}, "%d"},
  };
  for (const print_case &c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<rt_targ> args = c.args;
    // The marker tells the formatter where the list ends. With no other arguments it is the first
    // thing "%s" meets, so the directive is printed as written. The list is copied beforehand
    // because the table is const.
    args.push_back({kArgEnd, nullptr, 0});
    char out[64];
    // The answer is the length of the text without its NUL.
    EXPECT_EQ(print(out, sizeof out, c.format, args.data()),
              static_cast<int32_t>(std::strlen(c.expected)));
    EXPECT_STREQ(out, c.expected);
  }
}

TEST_F(Formatter, NoRoomAnswerAndNothingWrittenPastTheRoom) {
  auto args = rt_args("example.org", int32_t{8080});
  const char *expected = "Host: example.org:8080";
  const auto len = static_cast<int32_t>(std::strlen(expected));
  // The text has 22 characters, so rooms 0 to 22 are refused and 23 is the first that fits. The
  // rooms above it show that spare space changes nothing.
  for (int32_t room = 0; room <= len + 2; ++room) {
    SCOPED_TRACE(room);
    // The buffer is larger than any room tried, 38 bytes against at most 24, so an overrun lands
    // on a '#' that the last check looks at and not in foreign memory.
    std::string out(len + 16, '#');
    int32_t result = print(&out[0], room, "Host: %s:%d", args.data());
    if (room > len) {
      EXPECT_EQ(result, len);
      EXPECT_STREQ(out.c_str(), expected);
    } else {
      EXPECT_EQ(result, kFmtNoRoom) << "the text and its NUL need " << len + 1;
    }
    EXPECT_EQ(out.find_first_not_of('#', room), std::string::npos) << "wrote past the room";
  }
}

TEST_F(Formatter, MissingDestinationOrFormat) {
  char out[8] = "xxxxxxx";
  EXPECT_EQ(print(nullptr, 8, "a", nullptr), kFmtNoRoom);
  EXPECT_EQ(print(out, -1, "a", nullptr), kFmtNoRoom);
  // A missing format counts as an empty text, not as an error. The buffer was filled with x, so
  // reading "" from it proves that the NUL was written.
  EXPECT_EQ(print(out, sizeof out, nullptr, nullptr), 0);
  EXPECT_STREQ(out, "");
  // The 2 is the length of "%s", which is kept as written.
  EXPECT_EQ(print(out, sizeof out, "%s", nullptr), 2) << "no argument list: nothing consumed";
}
