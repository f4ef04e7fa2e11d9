// Text copies into the heap, the growing text builder and the plain text
// helpers of util/text.h.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bexut.h"
#include "support/bexta_test.h"

namespace {

// Runs the copy tests on the runtime of CtxTest, whose live_blocks() shows how many heap blocks a
// copy costs.
class TextUtils : public CtxTest {};

}  // namespace

// A null source sets the target to null and takes no block. A text gives a copy in a single block,
// which the caller has to free.
TEST_F(TextUtils, CopyText) {
  // A marker that is no real block, so the null check proves that copy_text writes the target even
  // when there is nothing to copy.
  char *copy = reinterpret_cast<char *>(1);
  copy_text(rt, &copy, nullptr);
  EXPECT_EQ(copy, nullptr);
  copy_text(rt, &copy, "Host");
  EXPECT_STREQ(copy, "Host");
  EXPECT_EQ(live_blocks(), 1);
  heap_free(rt, copy);
}

// The four functions given to the sweep prepare a round, run it, check it and clean up. A round
// with a refused allocation must leave the target null.
TEST_F(TextUtils, CopiesFailWithTheFrame) {
  char *copy = nullptr;
  sweep_alloc_failures({[] {},
                        [&] {
                          run_in_frame(rt, 0, [&] {
                            copy_text(rt, &copy, "value");
                            return 1;
                          });
                        },
                        [&](bool failed) { EXPECT_EQ(copy == nullptr, failed); },
                        [&] {
                          if (copy) heap_free(rt, copy);
                          // Without this reset the next round would start with a stale pointer,
                          // and a failed copy would look like a successful one.
                          copy = nullptr;
                        }});
}

// ---- the growing text builder ----

namespace {

// Runs the builder tests on the runtime of CtxTest, so that leftover blocks can be counted after
// each build.
class TextBuilder : public CtxTest {};

// One piece of a built text: appended as it stands, or printed with "%s".
struct piece {
  // Chooses between the two ways into the builder, because both have to keep the same limit and
  // grow the text alike.
  bool printed;
  std::string text;
};

// The results of the calls are dropped on purpose: a refusal stays on record in the builder's
// failed flag, which the test reads once all the pieces are in.
void add(text_builder *b, const piece &p) {
  if (p.printed)
    text_print(b, "%s", rt_args(p.text.c_str()).data());
  else
    text_append(b, p.text.data(), p.text.size());
}

}  // namespace

// Each row feeds its pieces to a new builder, then checks the failed flag, the text taken and that
// no block is left.
TEST_F(TextBuilder, BuildsUpToTheLimitAndRefusesMore) {
  const std::string kLong(150, 'x');
  const std::string k80(80, 'y');
  struct builder_case {
    const char *label;
    // Counts the characters without the closing NUL: 80 characters fit a limit of 80 and are
    // refused at 79.
    size_t limit;
    std::vector<piece> pieces;
    const char *expected;  // null: the builder fails
  };
  // The rows keep only a pointer to this text, so it needs a name and has to outlive the table.
  const std::string long_twice = kLong + kLong;
  // The limit holds for the sum of the pieces: 80 appended and 80 printed make 160, over the limit
  // of 100. In the last row the 6 characters are refused at a limit of 5, and "ab", which would
  // fit alone, does not bring the builder back.
  const builder_case cases[] = {
      {"nothing added", 100, {}, nullptr},
      {"pieces in order",
       100,
       {{false, "GET "}, {true, "/p"}, {false, " HTTP/1.1"}},
       "GET /p HTTP/1.1"},
      {"appends past the first capacity",
       1000,
       {{false, kLong}, {false, kLong}},
       long_twice.c_str()},
      {"prints past the first capacity", 1000, {{true, kLong}, {true, kLong}}, long_twice.c_str()},
      {"append exactly at the limit", 80, {{false, k80}}, k80.c_str()},
      {"print exactly at the limit", 80, {{true, k80}}, k80.c_str()},
      {"print under a limit below the first capacity", 10, {{true, "abc"}}, "abc"},
      {"append one byte past the limit", 79, {{false, k80}}, nullptr},
      {"print one byte past the limit", 79, {{true, k80}}, nullptr},
      {"the limit counts every piece", 100, {{false, k80}, {true, k80}}, nullptr},
      {"nothing is added after a failure", 5, {{false, "123456"}, {false, "ab"}}, nullptr},
  };
  for (const builder_case &c : cases) {
    SCOPED_TRACE(c.label);
    text_builder b = make_text_builder(rt, c.limit);
    for (const piece &p : c.pieces) add(&b, p);
    // A builder that was given nothing has not failed, yet text_take returns null for it as well.
    // A null alone therefore does not tell an empty build from a failed one; the flag does.
    EXPECT_EQ(b.failed, c.expected == nullptr && !c.pieces.empty());
    char *text = text_take(&b);
    if (c.expected) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.expected);
      heap_free(rt, text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(live_blocks(), 0) << "a failed builder holds no block";
  }
}

// A failed allocation fails the builder, which holds no block afterwards,
// and the heap is back where it was: without a frame and under one.
TEST_F(TextBuilder, FailedAllocationFailsTheBuilder) {
  const std::string kPiece(100, 'z');
  // Kept outside the build so that its state can still be checked after the frame has ended.
  text_builder b{};
  char *text = nullptr;
  // The text comes to 100 + 102 + 100 = 302 characters, far below the limit of 4096, so only a
  // refused allocation can make this builder fail.
  auto build = [&] {
    b = make_text_builder(rt, 4096);
    text_append(&b, kPiece.data(), kPiece.size());
    text_print(&b, "%s|%d", rt_args(kPiece.c_str(), int32_t{7}).data());
    text_append(&b, kPiece.data(), kPiece.size());
    text = text_take(&b);
    return text;
  };
  for (bool framed : {false, true}) {
    // Allocation and reallocation are refused in separate sweeps, each without and with a frame,
    // because the first block and a later growth can fail independently.
    for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
      SCOPED_TRACE(::testing::Message() << (framed ? "framed" : "unframed") << " op " << op);
      sweep_alloc_failures({[&] { text = nullptr; },
                            [&] {
                              // The result of run_in_frame is not needed, since build also stores
                              // the text in the outer variable that the check reads.
                              if (framed)
                                run_in_frame(rt, static_cast<char *>(nullptr), build);
                              else
                                build();
                            },
                            [&](bool failed) {
                              EXPECT_EQ(text == nullptr, failed);
                              EXPECT_EQ(b.failed, failed);
                              // Null in both outcomes: a successful build has handed its block
                              // over, and a failed one has released it.
                              EXPECT_EQ(b.text, nullptr);
                              if (!failed) {
                                EXPECT_EQ(std::string(text), kPiece + kPiece + "|7" + kPiece);
                              }
                            },
                            [&] {
                              if (text) heap_free(rt, text);
                              text = nullptr;
                            }},
                           op);
    }
  }
}

// Follows one builder through a take, a second use and a discard, to show that neither ending
// makes it unusable.
TEST_F(TextBuilder, TakeHandsOverAndDiscardReleases) {
  text_builder b = make_text_builder(rt, 100);
  ASSERT_TRUE(text_append(&b, "abc", 3));
  char *text = text_take(&b);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(text_take(&b), nullptr) << "the text was handed over";
  // The single live block is the text just taken; the builder kept none for itself.
  EXPECT_EQ(live_blocks(), 1);
  heap_free(rt, text);

  // The builder accepts text again after the take, and this time the block is still its own when
  // text_discard releases it.
  ASSERT_TRUE(text_print(&b, "%d", rt_args(int32_t{42}).data()));
  text_discard(&b);
  EXPECT_EQ(live_blocks(), 0);
  EXPECT_EQ(b.length, 0u);
  // A discarded builder starts again from nothing.
  ASSERT_TRUE(text_append(&b, "x", 1));
  text = text_take(&b);
  EXPECT_STREQ(text, "x");
  heap_free(rt, text);
}

// ---- the plain text helpers ----

TEST(TextHelpers, SkipBlanksAndIsBlank) {
  struct blank_case {
    const char *text;
    size_t skipped;
    int blank;
  };
  // Blank, tab and line feed are skipped, but a carriage return is not: " \r\n" stops after 1
  // character and does not count as blank. A text is blank just when the skipping reaches its end,
  // which makes the empty text blank too.
  const blank_case cases[] = {
      {"", 0, 1},      {" \t\n", 3, 1}, {" \t\nX", 3, 0},     {"\rabc", 0, 0},
      {" \r\n", 1, 0}, {"abc  ", 0, 0}, {"\n\n\t x y", 4, 0},
  };
  for (const blank_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(skip_blanks(c.text), c.text + c.skipped);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
  // A null text is allowed and comes back as null.
  EXPECT_EQ(skip_blanks(static_cast<const char *>(nullptr)), nullptr);
  // Four blanks stand before the x, but the given end lies after two of them, so the skipping has
  // to stop there.
  const char bounded[] = "  \t x";
  EXPECT_EQ(skip_blanks(bounded, bounded + 2), bounded + 2) << "never past the end";
}

// The rows where the two counts differ hold a tab: in " \t x" skip_spaces stops after 1 character
// and skip_spaces_tabs after 3. Neither goes past a line end.
TEST(TextHelpers, SkipSpacesAgainstSkipSpacesTabs) {
  struct space_case {
    const char *text;
    size_t spaces;
    size_t spaces_tabs;
  };
  const space_case cases[] = {
      {"", 0, 0},   {"  x", 2, 2},    {" \t x", 1, 3}, {"\t x", 0, 2},
      {"\n", 0, 0}, {"\r\n x", 0, 0}, {"   ", 3, 3},
  };
  for (const space_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(skip_spaces(c.text), c.text + c.spaces);
    EXPECT_EQ(skip_spaces_tabs(c.text), c.text + c.spaces_tabs);
  }
}

TEST(TextHelpers, FindCrlfWithinTheRange) {
  struct crlf_case {
    std::string bytes;
    size_t from;
    size_t end;
    long at;  // -1: none
  };
  // Both bytes of the pair must lie inside the range. In "\r\r\n" the first CR is followed by
  // another CR, so the search goes on and finds the pair at 1. The last row is built with its
  // length because its first byte is a NUL, which must not end the search.
  const crlf_case cases[] = {
      {"", 0, 0, -1},
      {"\r\n", 0, 2, 0},
      {"ab\r\ncd", 0, 6, 2},
      {"ab\r\n", 0, 3, -1},  // the LF lies past the end
      {"\r\r\n", 0, 3, 1},
      {"\n\r", 0, 2, -1},
      {"a\rb\r\n", 0, 5, 3},   // a lone CR first
      {"\r\nx\r\n", 1, 5, 3},  // the range starts inside the first CR LF
      {std::string("\0\r\n", 3), 0, 3, 1},
  };
  for (const crlf_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + " from " + std::to_string(c.from));
    const char *base = c.bytes.data();
    const char *found = find_crlf(base + c.from, base + c.end);
    // The offset is counted from the start of the bytes and not from the start of the range, so
    // the search from 1 expects 3.
    EXPECT_EQ(found ? found - base : -1, c.at);
  }
}

TEST(TextHelpers, WriteDecimal) {
  struct decimal_case {
    uint64_t value;
    const char *text;
  };
  // 4294967296 is 2 to the 32nd, which would print as 0 if the value were cut to 32 bits. The
  // largest value needs 20 digits, the longest text a 64-bit number can give.
  const decimal_case cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {4294967296u, "4294967296"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const decimal_case &c : cases) {
    SCOPED_TRACE(c.text);
    // One byte more than the longest number, so that even then a '#' is left behind the digits.
    // write_decimal adds no closing NUL, which is why the text is built from the returned length.
    char out[kDecimalDigitsMax + 1];
    std::memset(out, '#', sizeof out);
    size_t n = write_decimal(c.value, out);
    EXPECT_EQ(std::string(out, n), c.text);
    EXPECT_LE(n, kDecimalDigitsMax);
    EXPECT_EQ(out[n], '#') << "nothing written past the digits";
  }
}

TEST(TextHelpers, HoldsControlByte) {
  struct control_case {
    std::string bytes;
    bool with_tab_allowed;
    bool with_tab_refused;
  };
  // The flag changes the answer for the tab alone. CR, LF, NUL, 0x1f and 0x7f count as control
  // bytes in both modes. The row with the NUL is built with its length, as a plain literal would
  // end after the a.
  const control_case cases[] = {
      {"", false, false},         {"text value", false, false},
      {"a\tb", false, true},      {"a\r\n", true, true},
      {"del\x7f", true, true},    {std::string("a\0b", 3), true, true},
      {"\x80\xff", false, false},  // bytes above ASCII are not control bytes
      {"\x1f", true, true},
  };
  for (const control_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(holds_control_byte(c.bytes.data(), c.bytes.size(), true), c.with_tab_allowed);
    EXPECT_EQ(holds_control_byte(c.bytes.data(), c.bytes.size(), false), c.with_tab_refused);
  }
  EXPECT_FALSE(holds_control_byte("ab\r\n", 2, false)) << "only the given length counts";
}

TEST(TextHelpers, ParseDecimalAsAtoiButClamped) {
  struct parse_case {
    const char *text;
    int32_t value;
  };
  // One step past either end of the range is held at that end: 2147483648 gives INT32_MAX and
  // -2147483649 gives INT32_MIN. Digits must follow the sign directly, so "- 5" reads as 0. The
  // literal with the byte above ASCII is split in two because the 5 would otherwise be read as
  // part of the hex escape.
  const parse_case cases[] = {
      {"42", 42},
      {"  -7x", -7},
      {"+5", 5},
      {"\t\v\f\r\n 12", 12},
      {"", 0},
      {"abc", 0},
      {"- 5", 0},
      {"1 2", 1},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"\xa0"
       "5",
       0},  // a byte above ASCII is no white space
  };
  for (const parse_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
  // The given end comes after two of the five digits, so the value is 12 although more digits
  // follow.
  const char digits[] = "12345";
  EXPECT_EQ(parse_decimal(digits, digits + 2), 12) << "never past the end";
}

// The one decimal reader: lenient as atoi reads, strict with digits only
// from the first character; the value held at UINT64_MAX once it would pass.
TEST(TextHelpers, ReadDecimalInBothModes) {
  struct read_case {
    const char *text;
    decimal_mode mode;
    uint64_t value;
    // Kept apart from the value, which is unsigned: "-12" reads as 12 with this flag set.
    bool negative;
    // Tells a real zero from a text without a number, since the value is 0 for both.
    bool has_digits;
    size_t read;  // characters taken
  };
  const decimal_mode lenient = decimal_mode::kLenient, strict = decimal_mode::kStrict;
  // In " -12;" the blank, the sign and two digits make 4 characters taken, and the semicolon stays
  // unread. A lone "-" is taken and sets negative without any digits. Past UINT64_MAX the value is
  // held but the remaining digits are still taken, 23 in the last row, so a caller cannot tell
  // 18446744073709551616 from the largest value.
  const read_case cases[] = {
      {"8080", strict, 8080, false, true, 4},
      {"80x", strict, 80, false, true, 2},
      {" 80", strict, 0, false, false, 0},
      {"+80", strict, 0, false, false, 0},
      {"", strict, 0, false, false, 0},
      {" -12;", lenient, 12, true, true, 4},
      {"	+0", lenient, 0, false, true, 3},
      {"-", lenient, 0, true, false, 1},
      {"18446744073709551615", strict, UINT64_MAX, false, true, 20},
      {"18446744073709551616", strict, UINT64_MAX, false, true, 20},
      {"99999999999999999999999", lenient, UINT64_MAX, false, true, 23},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const char *end = c.text + std::strlen(c.text);
    decimal_reading r = read_decimal(c.text, end, c.mode);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.negative, c.negative);
    EXPECT_EQ(r.has_digits, c.has_digits);
    // The stop pointer marks the first character not taken, so a caller can go on reading from
    // there.
    EXPECT_EQ(static_cast<size_t>(r.stop - c.text), c.read);
  }
}
