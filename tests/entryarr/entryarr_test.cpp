// Entry arrays: case-insensitive lookup, iteration in bucket order, copies,
// the limits of names and values, bad input, and allocation failures.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bexut.h"
#include "entryarr/entryarr.h"
#include "support/bexta_test.h"

namespace {

// The copy as a framed export would make it: a failed allocation ends the
// copy's own frame. The copy, partial, or null when the array itself could
// not be made.
bexen_entryarr *copy_of(bexen_entryarr *src) {
  bexen_entryarr *copy = nullptr;
  bexta_rtctx *rt = src ? src->rtctx : nullptr;
  if (!rt) return bexen_copy_entryarr(src, &copy) == entry_outcome::kRefused ? nullptr : copy;
  run_in_frame(rt, false, [&] { return bexen_copy_entryarr(src, &copy) == entry_outcome::kAdded; });
  return copy;
}

// A packed add in a frame of its own, answering as bexenae_add_entry does.
int32_t add_packed(bexen_entryarr *arr, const char *name, int32_t name_len, const char *value,
                   int32_t value_len) {
  if (!arr || !arr->rtctx)
    return bexen_add_packed_entry(arr, name, name_len, value, value_len) == entry_outcome::kAdded
               ? 0
               : -1;
  return run_in_frame(arr->rtctx, int32_t{-1}, [&] {
    return bexen_add_packed_entry(arr, name, name_len, value, value_len) == entry_outcome::kAdded
               ? int32_t{0}
               : int32_t{-1};
  });
}

// Drives entry arrays through their public calls: entries go in through the copying or the packed
// add, and come back through lookup by name, a cursor walk or a copy of the whole array. Arrays
// from make() or keep() belong to the fixture, which frees them at the end and demands that each
// release succeeds, so a test must not free them itself. The failure sweeps manage their own
// arrays instead, because every round builds a fresh one and has to dispose of it before the next.
// Several checks rest on one rule: a new entry goes to the front of its bucket.
class EntryArr : public CtxTest {
 protected:
  void TearDown() override {
    for (bexen_entryarr *a : arrays) EXPECT_EQ(bexenfe_free_entryarr(a), 0);
    CtxTest::TearDown();
  }
  // A new array released by TearDown.
  bexen_entryarr *make(const entry_pairs &entries = {}) {
    bexen_entryarr *arr = bexence_create_entryarr(rt);
    EXPECT_NE(arr, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // reported by the EXPECT and passed on as null.
    if (!arr) return nullptr;
    arrays.push_back(arr);
    for (const auto &p : entries) EXPECT_EQ(add(arr, p.first, p.second), 0);
    return arr;
  }
  // Both lengths are passed as -1 and measured up to the first NUL, so a string with a NUL inside
  // would be stored cut. Tests that need exact lengths call bexenae_add_entry directly.
  int32_t add(bexen_entryarr *arr, const std::string &name, const std::string &value,
              uint16_t flags = 0) {
    return bexenae_add_entry(arr, name.c_str(), -1, value.c_str(), -1, flags);
  }
  // Adopts an array made outside make(), e.g. a copy.
  bexen_entryarr *keep(bexen_entryarr *arr) {
    // Null is let through unrecorded, so a copy can be wrapped in keep() before the test asserts
    // that it exists; TearDown would otherwise report a failed release for it.
    if (arr) arrays.push_back(arr);
    return arr;
  }

  std::vector<bexen_entryarr *> arrays;
};

}  // namespace

TEST_F(EntryArr, NamesAreFoundWithoutRegardToCase) {
  bexen_entryarr *arr = make({{"Host", "example.org"}});
  // The misses cover a shorter prefix, a longer name, an empty key and a name of equal length with
  // one letter changed, so neither a prefix match nor a length match alone would pass.
  const std::pair<const char *, bool> keys[] = {
      {"Host", true}, {"host", true},   {"HOST", true}, {"hOsT", true},
      {"Hos", false}, {"Hostx", false}, {"", false},    {"Hest", false},
  };
  for (const auto &k : keys) {
    SCOPED_TRACE(k.first);
    char *value = bexen_find_value(arr, k.first, -1);
    if (k.second) {
      EXPECT_STREQ(value, "example.org");
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  // With length 4 just "host" of "hostname" is compared, so the key needs no NUL at its end.
  EXPECT_STREQ(bexen_find_value(arr, "hostname", 4), "example.org") << "an explicit key length";
}

TEST_F(EntryArr, StoresCopiesWithMeasuredOrGivenLengths) {
  bexen_entryarr *arr = make();
  std::string name = "Content-Type", value = "text/plain; charset=utf-8";
  // The name is measured (12 bytes), while the value is cut at 10, which leaves "text/plain"
  // without its charset part.
  ASSERT_EQ(bexenae_add_entry(arr, name.c_str(), -1, value.c_str(), 10, 9), 0);
  name[0] = 'X';  // the entry holds its own copy
  bexen_cursor cursor{};
  bexen_entry *e = bexenfr_first(arr, &cursor);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "Content-Type");
  EXPECT_EQ(e->name_len, 12);
  EXPECT_STREQ(e->value, "text/plain");
  EXPECT_EQ(e->value_len, 10);
  EXPECT_EQ(e->flags, 9);
  // Lookup and walk must give the same record, not two equal ones.
  EXPECT_EQ(bexen_find_entry(arr, "content-type", -1), e);
}

// A host may hand in texts that end exactly at the lengths it gives, with no
// NUL behind them: the copies read nothing past those lengths (the address
// sanitizer build catches a read of the byte behind), and a NUL within the
// length still ends the text, the rest of the copy being NULs.
TEST_F(EntryArr, GivenLengthsBoundWhatIsRead) {
  bexen_entryarr *arr = make();
  std::unique_ptr<char[]> name(new char[4]);
  std::unique_ptr<char[]> value(new char[5]);
  std::memcpy(name.get(), "Host", 4);
  std::memcpy(value.get(), "a\0org", 5);
  ASSERT_EQ(bexenae_add_entry(arr, name.get(), 4, value.get(), 5, 0), 0);
  bexen_entry *e = bexen_find_entry(arr, "host", -1);
  ASSERT_NE(e, nullptr);
  // The length is spelled out so that the closing NUL is compared too; a plain C-string comparison
  // would stop before it.
  EXPECT_EQ(std::string(e->name, 5), std::string("Host\0", 5));
  EXPECT_EQ(e->name_len, 4);
  EXPECT_EQ(std::string(e->value, 6), std::string("a\0\0\0\0\0", 6));
  // The stored length stays the one given, 5, although the text ends after one byte. Code that
  // takes the length from strlen would see 1.
  EXPECT_EQ(e->value_len, 5);
}

TEST_F(EntryArr, EmptyTextsAreTheConstantEmptyText) {
  bexen_entryarr *arr = make();
  long before = rt_mm_live_blocks();
  // A given length of 0 wins over the text: "ignored" is not read and the value becomes the empty
  // text.
  ASSERT_EQ(bexenae_add_entry(arr, "Pragma", -1, "ignored", 0, 0), 0);
  ASSERT_EQ(bexenae_add_entry(arr, "", -1, "", -1, 0), 0);
  // Null is accepted as a text when its length is 0, and stands for the empty text.
  ASSERT_EQ(bexenae_add_entry(arr, nullptr, 0, nullptr, 0, 0), 0);
  // Entry and name copy for the first, the entry alone for the others, the
  // lists of two buckets and three nodes.
  EXPECT_EQ(rt_mm_live_blocks() - before, 2 + 1 + 1 + 2 + 3);
  bexen_entry *e = bexen_find_entry(arr, "pragma", -1);
  ASSERT_NE(e, nullptr);
  // Pointers are compared here, not contents: an empty text must be the shared constant itself,
  // since a separately allocated empty string would also change the block count above.
  EXPECT_EQ(e->value, rt_empty_text);
  EXPECT_EQ(e->value_len, 0);
  e = bexen_find_entry(arr, "", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, rt_empty_text);
  EXPECT_EQ(e->value, rt_empty_text);
  // TearDown frees the array: handing the constant text to the heap would
  // fail that release and make it return -1.
}

TEST_F(EntryArr, LaterEntryOfOneNameIsFoundAndIteratedFirst) {
  bexen_entryarr *arr = make({{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
  // The second add went to the front of the bucket, so a lookup stops at b=2 and never reaches
  // a=1. Code that needs both values has to walk the array.
  EXPECT_STREQ(bexen_find_value(arr, "set-cookie", -1), "b=2");
  EXPECT_EQ(entries_of(arr), (entry_pairs{{"Set-Cookie", "b=2"}, {"Set-Cookie", "a=1"}}));
}

TEST_F(EntryArr, IteratesInBucketOrder) {
  bexen_entryarr *arr = make({{"Host", "h"}, {"Content-Length", "5"}, {"Location", "/x"}});
  // The bucket numbers below hold for a table of 131 buckets, so the size is pinned first. A
  // change of size or hash also changes the order in which a walk gives the entries.
  EXPECT_EQ(arr->table->size, 131u);
  EXPECT_EQ(bexen_hash_name("Content-Length", -1, 131), 9u);
  // The keys are spelled in another case than the stored names, because the hash must fold case as
  // the comparison does; otherwise "host" could land in a bucket where "Host" is not looked for.
  EXPECT_EQ(bexen_hash_name("host", 4, 131), 53u);
  EXPECT_EQ(bexen_hash_name("LOCATION", -1, 131), 71u);
  std::vector<uint32_t> buckets;
  entry_pairs seen;
  bexen_cursor cursor{};
  for (bexen_entry *e = bexenfr_first(arr, &cursor); e; e = bexennx_next(arr, &cursor)) {
    seen.emplace_back(e->name, e->value);
    // The cursor names the bucket of the entry just returned, so it has to be read before the next
    // step moves it on.
    buckets.push_back(cursor.bucket);
  }
  // Host was added first but comes second: the walk goes by bucket, 9 then 53 then 71, not by time
  // of adding.
  EXPECT_EQ(seen, (entry_pairs{{"Content-Length", "5"}, {"Host", "h"}, {"Location", "/x"}}));
  EXPECT_EQ(buckets, (std::vector<uint32_t>{9, 53, 71}));
  EXPECT_EQ(bexennx_next(arr, &cursor), nullptr) << "the end stays the end";
}

TEST_F(EntryArr, EmptyArray) {
  bexen_entryarr *arr = make();
  bexen_cursor cursor{7, nullptr};
  EXPECT_EQ(bexenfr_first(arr, &cursor), nullptr);
  EXPECT_EQ(bexen_find_entry(arr, "Host", -1), nullptr);
  bexen_entryarr *copy = keep(copy_of(arr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(entries_of(copy), entry_pairs{});
}

TEST_F(EntryArr, CopyReversesEachBucket) {
  bexen_entryarr *src = make({{"Cookie", "first"}, {"Host", "h"}, {"Cookie", "second"}});
  bexen_entryarr *copy = keep(copy_of(src));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  EXPECT_EQ(copy->rtctx, rt);
  EXPECT_STREQ(bexen_find_value(src, "cookie", -1), "second");
  EXPECT_STREQ(bexen_find_value(copy, "cookie", -1), "first");
  entry_pairs in_src = entries_of(src);
  EXPECT_EQ(entries_of(copy),
            (entry_pairs{{"Host", "h"}, {"Cookie", "first"}, {"Cookie", "second"}}));
  EXPECT_EQ(entries_of(keep(copy_of(copy))), in_src) << "a copy of the copy";
  // The copy's texts are its own.
  EXPECT_NE(bexen_find_value(copy, "Host", -1), bexen_find_value(src, "Host", -1));
}

TEST_F(EntryArr, FlagsComeBackAndAreCopied) {
  bexen_entryarr *src = make();
  ASSERT_EQ(add(src, "X-One", "1", 0xBEEF), 0);
  bexen_cursor cursor{};
  bexen_entry *e = bexenfr_first(src, &cursor);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, 0xBEEF);
  ASSERT_EQ(add(src, "X-Empty", "", 0x0101), 0);
  bexen_entryarr *copy = keep(copy_of(src));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(bexen_find_entry(copy, "x-one", -1)->flags, 0xBEEF);
  EXPECT_EQ(bexen_find_entry(copy, "x-empty", -1)->flags, 0x0101);
  EXPECT_EQ(bexen_find_entry(copy, "x-empty", -1)->value, rt_empty_text);
}

// Names and values up to 32766 bytes; our answers for what lies beyond.
TEST_F(EntryArr, LengthLimitsAndBadLengths) {
  bexen_entryarr *arr = make();
  // The two strings sit on either side of the limit: kEntryTextMax bytes are accepted, one more is
  // refused, whether the length is measured or given.
  std::string longest(kEntryTextMax, 'n'), too_long(kEntryTextMax + 1, 'n');
  // One row is used twice, as a name and as a value, with the same expected result, so both sides
  // of an entry are held to the same limits.
  struct length_case {
    const char *text;
    int32_t length;
    int32_t result;
  };
  // A length of -1 asks for measuring and other negative lengths are refused. Null has nothing to
  // measure, so it is refused with -1 as well as with 5 and accepted with 0 alone.
  const length_case cases[] = {
      {longest.c_str(), -1, 0},
      {longest.c_str(), kEntryTextMax, 0},
      {too_long.c_str(), -1, -1},
      {too_long.c_str(), kEntryTextMax + 1, -1},
      {"abc", -2, -1},
      {"abc", INT32_MIN, -1},
      {nullptr, 5, -1},
      {nullptr, -1, -1},
      {nullptr, 0, 0},
  };
  for (const length_case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.text ? std::strlen(c.text) : 0) << " bytes, length " << c.length);
    long before = rt_mm_live_blocks();
    EXPECT_EQ(bexenae_add_entry(arr, c.text, c.length, "v", -1, 0), c.result) << "as name";
    // The name is a valid "n" here, so a refusal comes from the value. It must be noticed before
    // the name is copied, or the block count below would have grown.
    EXPECT_EQ(bexenae_add_entry(arr, "n", -1, c.text, c.length, 0), c.result) << "as value";
    if (c.result != 0) {
      EXPECT_EQ(rt_mm_live_blocks(), before) << "a refused entry allocates nothing";
    }
    // A refusal must leave no error frame open, or a later raise would land in a frame whose
    // function has already returned.
    EXPECT_EQ(frame_depth(), baseline_depth);
  }
  bexen_entry *e = bexen_find_entry(arr, longest.c_str(), -1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name_len, kEntryTextMax);
  // Since name_len alone could be right over a damaged copy, the text is measured again.
  EXPECT_EQ(std::strlen(e->name), longest.size());
}

TEST_F(EntryArr, LengthBeyondTheTextReadsNoFurther) {
  bexen_entryarr *arr = make();
  // An exact-size block, so that reading past its NUL would be caught.
  std::vector<char> name = {'a', 'b', '\0'};
  // The block holds 3 bytes and the given length is 6: copying must stop at the NUL and fill the
  // rest itself.
  ASSERT_EQ(bexenae_add_entry(arr, name.data(), 6, "v", -1, 0), 0);
  bexen_cursor cursor{};
  bexen_entry *e = bexenfr_first(arr, &cursor);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name_len, 6);
  // Seven bytes are compared: the two letters, four NULs of padding up to length 6, and the
  // closing NUL.
  EXPECT_EQ(std::memcmp(e->name, "ab\0\0\0\0\0", 7), 0);
}

TEST_F(EntryArr, MissingArrayTableOrCursor) {
  bexen_entryarr no_table = {rt, nullptr};
  bexen_cursor cursor{};
  for (bexen_entryarr *arr : {static_cast<bexen_entryarr *>(nullptr), &no_table}) {
    EXPECT_EQ(bexenae_add_entry(arr, "a", -1, "b", -1, 0), -1);
    EXPECT_EQ(bexenfe_free_entryarr(arr), -1);
    EXPECT_EQ(bexenfr_first(arr, &cursor), nullptr);
    EXPECT_EQ(bexennx_next(arr, &cursor), nullptr);
    EXPECT_EQ(bexen_find_entry(arr, "a", -1), nullptr);
    EXPECT_EQ(bexen_find_value(arr, "a", -1), nullptr);
    EXPECT_EQ(copy_of(arr), nullptr);
  }
  EXPECT_EQ(bexence_create_entryarr(nullptr), nullptr);
  bexen_entryarr *arr = make({{"a", "b"}});
  EXPECT_EQ(bexenfr_first(arr, nullptr), nullptr);
  EXPECT_EQ(bexennx_next(arr, nullptr), nullptr);
  EXPECT_EQ(bexen_find_entry(arr, nullptr, -1), nullptr);
  EXPECT_EQ(bexen_compare_name(nullptr, "a", -1), -1);
  // Array, and the table with its grid; entry, name and value; list and node.
  EXPECT_EQ(live_blocks(), 2 + 3 + 2) << "the bad calls allocated nothing";
}

TEST_F(EntryArr, CreateFailsCleanly) {
  bexen_entryarr *arr = nullptr;
  sweep_alloc_failures({[] {}, [&] { arr = bexence_create_entryarr(rt); },
                        [&](bool failed) {
                          // Creation gives either a whole array or null, so a caller needs no
                          // further check of the table.
                          EXPECT_EQ(arr == nullptr, failed);
                          EXPECT_EQ(frame_depth(), baseline_depth);
                        },
                        [&] {
                          if (arr) bexenfe_free_entryarr(arr);
                          // Cleared so that the next round cannot take the released array for a
                          // result of its own.
                          arr = nullptr;
                        }});
}

TEST_F(EntryArr, CopyFailureKeepsWhatWasCopied) {
  const entry_pairs entries = {{"Host", "h"}, {"Cookie", "1"}, {"Cookie", "2"}, {"Accept", ""}};
  bexen_entryarr *src = make(entries);
  const entry_pairs all = entries_of(src);
  bexen_entryarr *copy = nullptr;
  int partial = 0;
  sweep_alloc_failures({[] {}, [&] { copy = copy_of(src); },
                        [&](bool failed) {
                          EXPECT_EQ(frame_depth(), baseline_depth);
                          if (!failed) {
                            ASSERT_NE(copy, nullptr);
                            EXPECT_EQ(entries_of(copy).size(), entries.size());
                            return;
                          }
                          if (!copy) return;  // the new array itself could not be made
                          ++partial;
                          // What the copy holds is the start of the source's walk:
                          // copying it back puts each bucket in the source's order.
                          bexen_entryarr *back = copy_of(copy);
                          ASSERT_NE(back, nullptr);
                          entry_pairs got = entries_of(back);
                          EXPECT_EQ(bexenfe_free_entryarr(back), 0);
                          EXPECT_LT(got.size(), all.size());
                          entry_pairs start(all.begin(), all.begin() + got.size());
                          EXPECT_EQ(got, start);
                        },
                        [&] {
                          if (copy) {
                            EXPECT_EQ(bexenfe_free_entryarr(copy), 0);
                          }
                          copy = nullptr;
                        }});
  EXPECT_GT(partial, 0);
}

TEST_F(EntryArr, CopyFailureInsideAnOuterFrame) {
  bexen_entryarr *src = make({{"Host", "h"}});
  int32_t outer = 0;
  sweep_alloc_failures({[] {},
                        [&] {
                          outer = run_in_frame(rt, int32_t{-1}, [&] {
                            bexen_entryarr *copy = copy_of(src);
                            // The outer body goes on with whatever the copy gave.
                            if (copy) bexenfe_free_entryarr(copy);
                            return int32_t{copy ? 1 : 2};
                          });
                        },
                        [&](bool failed) {
                          EXPECT_NE(outer, -1) << "the outer frame was not ended";
                          if (!failed) {
                            EXPECT_EQ(outer, 1);
                          }
                        }});
}

// ---- entries packed with their texts in one block ----

namespace {

// The bytes an entry's copy of a text holds, its NUL included.
std::string copy_bytes(const char *text, int32_t length) { return std::string(text, length + 1); }

}  // namespace

TEST_F(EntryArr, PackedEntriesReadAsCopiedOnes) {
  struct pair_case {
    const char *name;
    int32_t name_len;
    const char *value;
    int32_t value_len;
    int32_t result;
  };
  std::string longest(kEntryTextMax, 'n'), too_long(kEntryTextMax + 1, 'n');
  const pair_case cases[] = {
      {"Content-Type", 12, "text/plain; charset=utf-8", 10, 0},  // lengths cut the texts
      {"Pragma", 6, "ignored", 0, 0},                            // empty value
      {"", 0, "v", 1, 0},                                        // empty name
      {nullptr, 0, nullptr, 0, 0},                               // neither text
      {"X-Nul", 5, "a\0org", 5, 0},                              // a NUL ends the copied text
      {longest.c_str(), kEntryTextMax, longest.c_str(), kEntryTextMax, 0},
      {too_long.c_str(), kEntryTextMax + 1, "v", 1, -1},
      {"n", 1, "abc", -1, -1},  // lengths are given, never measured
      {nullptr, 3, "v", 1, -1},
      {"n", 1, nullptr, 2, -1},
  };
  for (const pair_case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.name_len << "-byte name, " << c.value_len << "-byte value");
    bexen_entryarr *copied = make();
    bexen_entryarr *packed = make();
    long before = rt_mm_live_blocks();
    ASSERT_EQ(add_packed(packed, c.name, c.name_len, c.value, c.value_len), c.result);
    if (c.result != 0) {
      EXPECT_EQ(rt_mm_live_blocks(), before) << "a refused entry allocates nothing";
      EXPECT_EQ(packed->table->count, 0u);
      continue;
    }
    ASSERT_EQ(bexenae_add_entry(copied, c.name, c.name_len, c.value, c.value_len, 0), 0);
    bexen_cursor cc{}, pc{};
    bexen_entry *want = bexenfr_first(copied, &cc);
    bexen_entry *got = bexenfr_first(packed, &pc);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(pc.bucket, cc.bucket);
    EXPECT_EQ(got->name_len, want->name_len);
    EXPECT_EQ(got->value_len, want->value_len);
    EXPECT_EQ(copy_bytes(got->name, got->name_len), copy_bytes(want->name, want->name_len));
    EXPECT_EQ(copy_bytes(got->value, got->value_len), copy_bytes(want->value, want->value_len));
    EXPECT_EQ(got->name_len == 0, got->name == rt_empty_text);
    EXPECT_EQ(got->value_len == 0, got->value == rt_empty_text);
    EXPECT_EQ(got->flags, 0);
    EXPECT_EQ(bexen_find_entry(packed, want->name, want->name_len), got);
  }
  EXPECT_EQ(add_packed(nullptr, "a", 1, "b", 1), -1);
}

// Packed entries and entries with texts of their own share one array (a host
// may add to the response headers): each is found, iterated, copied and
// released as what it is.
TEST_F(EntryArr, PackedAndCopiedEntriesMix) {
  bexen_entryarr *arr = make();
  ASSERT_EQ(add_packed(arr, "Set-Cookie", 10, "a=1", 3), 0);
  ASSERT_EQ(add(arr, "Set-Cookie", "b=2"), 0);
  ASSERT_EQ(add_packed(arr, "Set-Cookie", 10, "c=3", 3), 0);
  ASSERT_EQ(add(arr, "Host", "h"), 0);
  ASSERT_EQ(add_packed(arr, "", 0, "only a value", 12), 0);
  ASSERT_EQ(add(arr, "", ""), 0);
  const entry_pairs all = {{"", ""},
                           {"", "only a value"},
                           {"Host", "h"},
                           {"Set-Cookie", "c=3"},
                           {"Set-Cookie", "b=2"},
                           {"Set-Cookie", "a=1"}};
  EXPECT_EQ(entries_of(arr), all);
  EXPECT_STREQ(bexen_find_value(arr, "set-cookie", -1), "c=3");
  bexen_entryarr *copy = keep(copy_of(arr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(entries_of(keep(copy_of(copy))), all);
}

// ---- the same checks for both adders ----

namespace {

// An adder of the library's own: a copy of the pair with its texts in blocks
// of their own, or packed with them in one block. Each answers as
// bexenae_add_entry does (0, or -1).
struct adder {
  const char *name;
  int32_t (*add)(bexen_entryarr *arr, const char *name, const char *value);
};

int32_t add_copied(bexen_entryarr *arr, const char *name, const char *value) {
  return bexenae_add_entry(arr, name, -1, value, -1, 3);
}

int32_t add_packed_measured(bexen_entryarr *arr, const char *name, const char *value) {
  return add_packed(arr, name, static_cast<int32_t>(std::strlen(name)), value,
                    static_cast<int32_t>(std::strlen(value)));
}

const adder kAdders[] = {{"Copied", add_copied}, {"Packed", add_packed_measured}};

class EntryArrAdder : public EntryArr, public ::testing::WithParamInterface<adder> {};

}  // namespace

TEST_P(EntryArrAdder, AddFailsCleanlyAndLeavesTheEarlierEntries) {
  struct add_case {
    entry_pairs before;
    const char *name;
    const char *value;
  };
  const add_case cases[] = {
      {{}, "Host", "example.org"},      // first entry: list and node too
      {{{"Host", "a"}}, "host", "b"},   // same bucket: node only
      {{{"Host", "a"}}, "Accept", ""},  // no value copy
      {{{"Host", "a"}}, "", ""},        // the entry record alone, with a list and node
      {{{"Host", "a"}, {"Accept", "*/*"}}, "host", ""},  // a third entry, in the first's bucket
  };
  for (const add_case &c : cases) {
    SCOPED_TRACE(c.name);
    bexen_entryarr *arr = nullptr;
    int32_t result = 0;
    sweep_alloc_failures({[&] {
                            arr = bexence_create_entryarr(rt);
                            for (const auto &p : c.before)
                              GetParam().add(arr, p.first.c_str(), p.second.c_str());
                          },
                          [&] { result = GetParam().add(arr, c.name, c.value); },
                          [&](bool failed) {
                            EXPECT_EQ(result, failed ? -1 : 0);
                            EXPECT_EQ(arr->table->count, c.before.size() + (failed ? 0 : 1));
                            EXPECT_EQ(entries_of(arr).size(), arr->table->count);
                            EXPECT_EQ(frame_depth(), baseline_depth);
                          },
                          [&] { EXPECT_EQ(bexenfe_free_entryarr(arr), 0); }});
  }
}

// A failed release leaves the array half released and unusable: what is
// left is taken back. The array holds an entry of the other kind as well.
TEST_P(EntryArrAdder, FreeWithAFailingRelease) {
  bexen_entryarr *arr = nullptr;
  unsigned long mark = 0;
  long live_before = 0;
  int32_t result = 0;
  sweep_alloc_failures({[&] {
                          mark = rt_mm_serial();
                          live_before = rt_mm_live_blocks();
                          arr = bexence_create_entryarr(rt);
                          GetParam().add(arr, "Host", "h");
                          GetParam().add(arr, "host", "");
                          GetParam().add(arr, "Accept", "*/*");
                          add(arr, "host", "copied");
                          add_packed(arr, "Accept", 6, "", 0);
                        },
                        [&] { result = bexenfe_free_entryarr(arr); },
                        [&](bool failed) {
                          EXPECT_EQ(result, failed ? -1 : 0);
                          EXPECT_EQ(frame_depth(), baseline_depth);
                          if (failed) rt_mm_reclaim_since(mark);
                          EXPECT_EQ(rt_mm_live_blocks(), live_before);
                        }},
                       kMmRelease);
}

INSTANTIATE_TEST_SUITE_P(Adders, EntryArrAdder, ::testing::ValuesIn(kAdders),
                         [](const ::testing::TestParamInfo<adder> &info) {
                           return std::string(info.param.name);
                         });
