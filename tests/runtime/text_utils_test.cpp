// Text copies into the heap, blank skipping, and the growable formatted buffer.
#include <cstring>
#include <string>

#include "bexut.h"
#include "support/bexta_test.h"

namespace {

class TextUtils : public CtxTest {
 protected:
  void TearDown() override {
    if (buf) heap_free(rt, buf);
    CtxTest::TearDown();
  }
  int32_t print(int32_t step, int32_t offset, const char *text) {
    return vsbuf_print(rt, &buf, &cap, step, offset, "%s", rt_args(text).data());
  }

  char *buf = nullptr;
  int32_t cap = 0;
};

}  // namespace

TEST_F(TextUtils, CopyText) {
  char *copy = reinterpret_cast<char *>(1);
  copy_text(rt, &copy, nullptr);
  EXPECT_EQ(copy, nullptr);
  copy_text(rt, &copy, "Host");
  EXPECT_STREQ(copy, "Host");
  EXPECT_EQ(live_blocks(), 1);
  heap_free(rt, copy);
}

TEST_F(TextUtils, CopyTextN) {
  char *copy = reinterpret_cast<char *>(1);
  copy_text_n(rt, &copy, nullptr, 5);
  EXPECT_EQ(copy, nullptr);

  copy_text_n(rt, &copy, "whole", -1);
  EXPECT_EQ(std::memcmp(copy, "whole", 6), 0) << "count -1 takes the NUL too";
  heap_free(rt, copy);

  copy_text_n(rt, &copy, "ab", 8);
  EXPECT_EQ(std::memcmp(copy, "ab\0\0\0\0\0\0", 8), 0) << "the tail after the text is NULs";
  heap_free(rt, copy);

  // Shorter than the text: exactly count bytes, no terminator of its own.
  copy_text_n(rt, &copy, "Content-Length", 7);
  EXPECT_EQ(std::memcmp(copy, "Content", 7), 0);
  heap_free(rt, copy);

  // Counts outside 1..32767 and -1 store nothing.
  for (int16_t count : {int16_t{0}, int16_t{-2}, int16_t{-32768}}) {
    copy = reinterpret_cast<char *>(1);
    copy_text_n(rt, &copy, "x", count);
    EXPECT_EQ(copy, nullptr) << count;
  }
  EXPECT_EQ(live_blocks(), 0);
}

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
                          copy = nullptr;
                        }});
}

TEST_F(TextUtils, SkipBlanksAndIsBlank) {
  struct blank_case {
    const char *text;
    size_t skipped;
    int blank;
  };
  const blank_case cases[] = {
      {"", 0, 1},      {" \t\n", 3, 1}, {" \t\nX", 3, 0},     {"\rabc", 0, 0},
      {" \r\n", 1, 0}, {"abc  ", 0, 0}, {"\n\n\t x y", 4, 0},
  };
  for (const blank_case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(skip_blanks(c.text), c.text + c.skipped);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
  EXPECT_EQ(skip_blanks(static_cast<const char *>(nullptr)), nullptr);
}

TEST_F(TextUtils, PrintAllocatesThenGrowsByTheStep) {
  std::string text(150, 'a');
  EXPECT_EQ(print(100, 0, text.c_str()), 150);
  EXPECT_EQ(cap, 200);
  EXPECT_EQ(std::string(buf), text);
}

TEST_F(TextUtils, NegativeStepIsHalfTheCapacityFixedAtEntry) {
  buf = static_cast<char *>(heap_alloc(rt, 64));
  cap = 64;
  std::string text(100, 'b');
  // 64 + 32 + 32: a step taken afresh from each new capacity would give 144.
  EXPECT_EQ(print(-1, 0, text.c_str()), 100);
  EXPECT_EQ(cap, 128);
  EXPECT_EQ(std::string(buf), text);
}

TEST_F(TextUtils, StepZeroPrintsOnceOrAnswersNoRoom) {
  buf = static_cast<char *>(heap_alloc(rt, 16));
  cap = 16;
  char *before = buf;
  EXPECT_EQ(print(0, 0, "fits"), 4);
  EXPECT_STREQ(buf, "fits");
  EXPECT_EQ(print(0, 0, "does not fit in sixteen"), kFmtNoRoom);
  EXPECT_EQ(cap, 16);
  EXPECT_EQ(buf, before);
}

TEST_F(TextUtils, AppendsAtTheRunningLength) {
  int32_t len = 0;
  for (const char *piece : {"GET / HTTP/1.1\r\n", "Host: a\r\n", "\r\n"}) {
    int32_t n = print(8, len, piece);
    ASSERT_GT(n, 0);
    len += n;
  }
  EXPECT_STREQ(buf, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(len, 27);
  EXPECT_EQ(cap % 8, 0);
}

TEST_F(TextUtils, PrintOutsideTheLimits) {
  // A negative offset counts as 0.
  EXPECT_EQ(print(32, -5, "abc"), 3);
  EXPECT_STREQ(buf, "abc");
  // An offset past the capacity prints nothing.
  EXPECT_EQ(print(32, cap + 1, "abc"), 0);
  heap_free(rt, buf);
  buf = nullptr;
  cap = 0;
  // No buffer and no positive step: nothing to print into, nothing allocated.
  EXPECT_EQ(print(0, 0, "abc"), 0);
  EXPECT_EQ(print(-1, 0, "abc"), 0);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(live_blocks(), 0);
}

TEST_F(TextUtils, PrintFailureKeepsTheBufferItHad) {
  std::string text(100, 'c');
  for (rt_mm_op op : {kMmAlloc, kMmRealloc}) {
    sweep_alloc_failures(
        {[] {}, [&] { run_in_frame(rt, int32_t{-1}, [&] { return print(16, 0, text.c_str()); }); },
         [&](bool failed) {
           if (!failed) {
             EXPECT_EQ(std::string(buf), text);
           }
           // Whatever the buffer is, its capacity is what it was given.
           if (buf) {
             EXPECT_GE(cap, 16);
           }
         },
         [&] {
           if (buf) heap_free(rt, buf);
           buf = nullptr;
           cap = 0;
         }},
        op);
  }
}
