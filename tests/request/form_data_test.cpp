// Form data: the encoded pairs a handle keeps and the length of their text.
#include <algorithm>
#include <string>

#include "request/request_fixture.h"

namespace {

// The length of name=value&... built from the pairs, as it goes on the wire.
int32_t joined_length(bexen_entryarr *form) {
  std::string text;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(form, &cursor); e; e = bexennx_next(form, &cursor))
    text += std::string(e->name) + "=" + e->value + "&";
  // Each pair brought its own '&', so one is surplus at the end: "a=1&bb=22&" goes from 10
  // characters to 9. An empty form must skip this, since pop_back on an empty string is undefined.
  if (!text.empty()) text.pop_back();
  return static_cast<int32_t>(text.size());
}

std::string repeated(const std::string &text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

struct form_case {
  entry_pairs form;
  entry_pairs encoded;  // in the form's iteration order
  int32_t post_length;
};

}  // namespace

using FormData = RequestTest;

TEST_F(FormData, EncodedPairsAndLength) {
  // Lengths count the encoded text, not the input: "a b" and "c+d" become "a+b" and "c%2Bd", so 3
  // + 1 + 5 = 9. A pair with both sides empty still counts its '=', giving 1, while a form with no
  // pairs gives 0.
  const form_case cases[] = {
      {{{"name", "val"}}, {{"name", "val"}}, 8},
      {{{"a", ""}}, {{"a", ""}}, 2},
      {{{"", ""}}, {{"", ""}}, 1},
      {{{"a b", "c+d"}}, {{"a+b", "c%2Bd"}}, 9},
      {{{"q", "x&y=z"}}, {{"q", "x%26y%3Dz"}}, 11},
      {{{"key", "\xe9t\xe9"}}, {{"key", "%E9t%E9"}}, 11},
      {{}, {}, 0},
  };
  for (const form_case &c : cases) {
    entryarr_ptr form = array_of(c.form);
    // One handle serves every row, so each call must also replace the form of the row before. The
    // last row is an empty array, which still has to leave a non-null form and bring the length
    // from 11 down to 0.
    ASSERT_EQ(bextasp_set_postdata(ctx, req, form.get()), 1);
    ASSERT_NE(req->settings.form, nullptr);
    EXPECT_EQ(entries_of(req->settings.form), c.encoded);
    EXPECT_EQ(req->settings.post_length, c.post_length);
  }
}

TEST_F(FormData, SeveralPairsCountEverySeparator) {
  entryarr_ptr form = array_of({{"a", "1"}, {"bb", "22"}, {"c c", "3/3"}});
  ASSERT_EQ(bextasp_set_postdata(ctx, req, form.get()), 1);
  EXPECT_EQ(entries_of(req->settings.form).size(), 3u);
  // The 2 in each group is the pair's '=' and '&', and the final -1 takes off the '&' the last
  // pair lacks: 4 + 6 + 10 - 1 = 19. "3/3" counts 5 because it is kept as "3%2F3".
  EXPECT_EQ(req->settings.post_length, (1 + 1 + 2) + (2 + 2 + 2) + (3 + 5 + 2) - 1);
  EXPECT_EQ(req->settings.post_length, joined_length(req->settings.form));
}

TEST_F(FormData, NullArrayKeepsTheFormSecondReplaces) {
  entryarr_ptr first = array_of({{"first", "1"}, {"more", "2"}});
  entryarr_ptr second = array_of({{"s", "2"}});
  ASSERT_EQ(bextasp_set_postdata(ctx, req, first.get()), 1);
  // Comparing the pointer shows that a null array leaves the very same form in place, not an equal
  // copy.
  bexen_entryarr *kept = req->settings.form;
  const int32_t kept_length = req->settings.post_length;
  EXPECT_EQ(bextasp_set_postdata(ctx, req, nullptr), 1);
  EXPECT_EQ(req->settings.form, kept);
  EXPECT_EQ(req->settings.post_length, kept_length);

  ASSERT_EQ(bextasp_set_postdata(ctx, req, second.get()), 1);
  EXPECT_EQ(entries_of(req->settings.form), (entry_pairs{{"s", "2"}}));
  EXPECT_EQ(req->settings.post_length, 3);
  first.reset();
  second.reset();  // the caller's arrays are only read
  EXPECT_EQ(entries_of(req->settings.form), (entry_pairs{{"s", "2"}}));

  EXPECT_EQ(bextasp_set_postdata(nullptr, req, nullptr), 0);
  EXPECT_EQ(bextasp_set_postdata(ctx, nullptr, nullptr), 0);
}

// The encoded pairs are the library's own: a pair the host could add may grow
// past what a host's entry holds (20000 '&' encode to 60000 characters), and
// the whole form is kept and counted.
TEST_F(FormData, PairsLongerThanAnEntryAreKept) {
  const std::string big(30000, 'x');
  const form_case cases[] = {
      {{{"ok", "1"}, {"big", std::string(20000, '&')}, {"z", "2"}},
       {{"ok", "1"}, {"big", repeated("%26", 20000)}, {"z", "2"}},
       2 + 1 + 1 + 1 + 3 + 1 + 60000 + 1 + 1 + 1 + 1},
      {{{"a", "1"}, {std::string(kEntryTextMax, ' '), big}},
       {{"a", "1"}, {std::string(kEntryTextMax, '+'), big}},
       3 + 1 + kEntryTextMax + 1 + 30000},
  };
  for (const form_case &c : cases) {
    entryarr_ptr form = array_of(c.form);
    ASSERT_EQ(bextasp_set_postdata(ctx, req, form.get()), 1);
    entry_pairs got = entries_of(req->settings.form);
    entry_pairs expected = c.encoded;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(req->settings.post_length, c.post_length);
    EXPECT_EQ(req->settings.post_length, joined_length(req->settings.form));
  }
}

// A call that fails leaves the form exactly as it was: the pairs set before
// and their length, never a part of the new pairs.
TEST_F(FormData, AFailedCallLeavesTheFormAsItWas) {
  entryarr_ptr before = array_of({{"kept", "1"}});
  entryarr_ptr form = array_of({{"a b", "1"}, {"c", "&"}, {"dd", std::string(20000, '/')}});
  bexta_status result = 9;
  sweep_alloc_failures({[&] { ASSERT_EQ(bextasp_set_postdata(ctx, req, before.get()), 1); },
                        [&] { result = bextasp_set_postdata(ctx, req, form.get()); },
                        [&](bool failed) {
                          EXPECT_EQ(result, failed ? 0 : 1);
                          if (failed) {
                            EXPECT_EQ(bextale_last_error(ctx, nullptr), BEXTA_E_OUT_OF_MEMORY);
                            EXPECT_EQ(entries_of(req->settings.form), (entry_pairs{{"kept", "1"}}));
                          } else {
                            EXPECT_EQ(entries_of(req->settings.form).size(), 3u);
                          }
                          EXPECT_EQ(req->settings.post_length, joined_length(req->settings.form));
                        },
                        [&] { release_entryarr(&req->settings.form); }});
}
