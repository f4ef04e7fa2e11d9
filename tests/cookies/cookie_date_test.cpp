// Expiry dates read into seconds since 1970 UTC, whatever the local zone.
#include <cstdlib>
#include <ctime>
#include <string>

#include "cookies/cookies.h"
#include "support/bexta_test.h"
#include "support/test_env.h"

namespace {

struct date_case {
  const char *text;
  int32_t expected;
};

const date_case kDateCases[] = {
    {"Wed, 09-Jun-2021 10:18:14 GMT", 1623233894},
    {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
    {"Wed, 09-JUN-2021 10:18:14 GMT", 1623233894},
    {"Wed,  9-Jun-2021 10:18:14 GMT", 1623233894},
    {"Wednesday, 09-Jun-2021 10:18:14 GMT", 1623233894},  // the comma anchors the fields
    {"Wed, 09-Jun-2021 10:18:14 UTC+99 ignored", 1623233894},
    {"Wed, 09-Jun-2021 10:18:14 GM", 1623233894},  // 28 characters are enough
    {"Wed, 09-Jun-2021 10:18:14 G", -1},           // 27 are not
    {"Fri, 15-Jan-2021 12:00:00 GMT", 1610712000},
    {"Fri, 15-Xyz-2021 12:00:00 GMT", 1610712000},  // an unknown month reads as January
    {"Tue, 29-Feb-2000 12:00:00 GMT", 951825600},
    {"Sun, 28-Feb-2021 08:00:00 GMT", 1614499200},
    {"Sun, 32-Jan-2021 00:00:00 GMT", 1612137600},  // out-of-range days carry over
    // Around the daylight-saving changes of US zones.
    {"Sun, 14-Mar-2021 07:30:00 GMT", 1615707000},
    {"Sun, 07-Nov-2021 06:30:00 GMT", 1636266600},
    {"Thu, 01-Jan-1970 00:00:00 GMT", 0},
    {"Wed, 31-Dec-1969 23:59:59 GMT", 0},  // before 1970: long past, never "none"
    {"Mon, 01-Jan-1900 00:00:00 GMT", 0},
    {"Wed, 00-Jan-1970 12:00:00 GMT", 0},  // carried back before 1970
    {"Tue, 19-Jan-2038 03:14:07 GMT", 2147483647},
    {"Tue, 19-Jan-2038 03:14:08 GMT", 2147483647},  // beyond 32 bits: the latest time
    {"Fri, 31-Dec-9999 23:59:59 GMT", 2147483647},
    {"Wed 09-Jun-2021 10:18:14 GMT no comma", -1},
    {"Wed 09-Jun-2021 10:18:14 GMT,", -1},  // fields would run past the end
    {"Wed, 09-Jun-2021 10:18:1", -1},
    {"", -1},
};

TEST(CookieDate, Table) {
  for (const date_case &c : kDateCases) {
    EXPECT_EQ(parse_cookie_date(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(parse_cookie_date(nullptr), -1);
}

TEST(CookieDate, MonthIndex) {
  const char *const months[] = {"jan", "Feb", "MAR", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "DeC"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(month_index(months[i]), i) << months[i];
  EXPECT_EQ(month_index("xyz"), 0);
  EXPECT_EQ(month_index("ju-"), 0);
}

// Hours between local time and UTC at t, as the C library sees it (for
// dates away from the turn of a year).
long local_offset_hours(time_t t) {
  std::tm local = *std::localtime(&t);
  std::tm utc = *std::gmtime(&t);
  return (local.tm_yday - utc.tm_yday) * 24L + local.tm_hour - utc.tm_hour;
}

// The same answers in a zone with daylight saving, summer and winter alike.
TEST(CookieDate, IndependentOfTheLocalZone) {
  const char *before = std::getenv("TZ");
  std::string saved = before ? before : "";
#ifdef _WIN32
  test_set_zone("EST5EDT");
#else
  test_set_zone("EST5EDT,M3.2.0,M11.1.0");
#endif
  // The zone is really in force: 5 hours behind in January, 4 in June.
  EXPECT_EQ(local_offset_hours(1610712000), -5);
  long summer = local_offset_hours(1623233894);
#ifdef _WIN32
  // Wine's C runtime keeps the daylight rules it had when the clock was first
  // read, so later in a run June may still show standard time.
  EXPECT_TRUE(summer == -4 || summer == -5) << summer;
#else
  EXPECT_EQ(summer, -4);
#endif
  for (const date_case &c : kDateCases) {
    EXPECT_EQ(parse_cookie_date(c.text), c.expected) << c.text;
  }
  test_set_zone(before ? saved.c_str() : nullptr);
}

}  // namespace
