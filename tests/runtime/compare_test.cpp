// The runtime's case-insensitive comparisons: ASCII letters only, and a text
// that ends earlier disagrees.
#include <gtest/gtest.h>

#include "runtime/core_runtime.h"

TEST(Compare, NCharactersCaseIgnored) {
  struct ncase {
    const char *a;
    const char *b;
    size_t n;
    bool equal;
  };
  const ncase cases[] = {
      {"Content-Length", "content-length", 14, true},
      {"HOST", "host", 4, true},
      {"Hostname", "host", 4, true},
      {"Host", "Hos", 4, false},  // the key ends earlier
      {"Hos", "Host", 4, false},
      {"ab", "ab", 10, true},  // both end at the same place
      {"abc", "abd", 2, true},
      {"", "", 5, true},
      {"x", "y", 0, true},
      {"[", "{", 1, false},                // only A to Z fold
      {"\xC4rger", "\xE4rger", 5, false},  // bytes above ASCII do not fold
  };
  for (const ncase &c : cases) {
    EXPECT_EQ(rt_strnicmp(c.a, c.b, c.n) == 0, c.equal) << c.a << " / " << c.b << " / " << c.n;
  }
}

TEST(Compare, WholeTextsCaseIgnored) {
  EXPECT_EQ(rt_stricmp("Digest", "DIGEST"), 0);
  EXPECT_NE(rt_stricmp("Digest", "Digest2"), 0);
  EXPECT_NE(rt_stricmp("Basic", "Basi"), 0);
  EXPECT_EQ(rt_stricmp("", rt_empty_text), 0);
  EXPECT_EQ(rt_empty_text[0], '\0');
}
