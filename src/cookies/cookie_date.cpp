// Reading the expires date and the Max-Age of a Set-Cookie header into
// seconds since 1970 UTC.
// The date is converted as a civil date in UTC, never through local time, so
// the machine's time zone and daylight saving play no part.
#include <cstdint>
#include <cstring>

#include "bexut.h"
#include "cookies/cookies.h"

namespace {

const char *const kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr int kMonthCount = 12;
constexpr size_t kMonthNameLength = 3;

// Shortest text read at all, and where each field lies after the first ','.
constexpr size_t kMinDateLength = 28;
struct date_field {
  size_t offset;
  size_t width;
};
constexpr date_field kDay = {2, 2};
constexpr date_field kMonth = {5, 3};
constexpr date_field kYear = {9, 4};
constexpr date_field kHour = {14, 2};
constexpr date_field kMinute = {17, 2};
constexpr date_field kSecond = {20, 2};

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kEpochYear = 1970;
constexpr int64_t kLatestTime = INT32_MAX;

// A decimal number from exactly the field's characters: leading blanks and a
// sign allowed, digits up to the first other character, 0 without any.
int64_t read_field(const char *after_comma, date_field field) {
  const char *begin = after_comma + field.offset;
  return parse_decimal(begin, begin + field.width);
}

// The Gregorian calendar repeats every 400 years; day counts below are taken
// from 0000-03-01, so that the leap day falls at the end of a counted year.
constexpr int64_t kYearsPerEra = 400;
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kDaysFromMarchZeroToEpoch = 719468;

// Days from 1970-01-01 to the first of the month (month 1 to 12) of any
// year, in the proleptic Gregorian calendar.
int64_t days_to_month(int64_t year, int64_t month) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - (kYearsPerEra - 1)) / kYearsPerEra;
  int64_t year_of_era = year - era * kYearsPerEra;
  // Months counted from March: 153 days for each five, as 31 and 30 alternate.
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + day_of_era - kDaysFromMarchZeroToEpoch;
}

}  // namespace

int month_index(const char *name) {
  for (int i = 0; i < kMonthCount; ++i) {
    if (rt_strnicmp(name, kMonthNames[i], kMonthNameLength) == 0) return i;
  }
  return 0;
}

int32_t parse_cookie_date(const char *text) {
  if (!text) return -1;
  size_t len = std::strlen(text);
  if (len < kMinDateLength) return -1;
  const char *comma = std::strchr(text, ',');
  if (!comma) return -1;
  size_t comma_at = static_cast<size_t>(comma - text);
  if (comma_at + kSecond.offset + kSecond.width > len) return -1;

  int64_t year = read_field(comma, kYear);
  // Out of the 32-bit range: an old date is long past (so a server can still
  // delete a cookie with it), a far one is the latest time there is.
  if (year < kEpochYear) return 0;
  int64_t month = month_index(comma + kMonth.offset) + 1;
  int64_t day = read_field(comma, kDay);
  // Days, hours, minutes and seconds out of their ranges carry over linearly.
  int64_t days = days_to_month(year, month) + day - 1;
  int64_t seconds = days * kSecondsPerDay + read_field(comma, kHour) * kSecondsPerHour +
                    read_field(comma, kMinute) * kSecondsPerMinute + read_field(comma, kSecond);
  if (seconds < 0) return 0;
  if (seconds > kLatestTime) return static_cast<int32_t>(kLatestTime);
  return static_cast<int32_t>(seconds);
}

bool parse_max_age(const char *text, const char *end, int64_t now, int32_t *expires) {
  text = skip_blanks(text, end);
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  bool negative = text < end && *text == '-';
  decimal_reading r = read_decimal(negative ? text + 1 : text, end, decimal_mode::kStrict);
  if (!r.has_digits || r.stop != end) return false;
  // Zero or less: the cookie is gone now; a time that has passed does that.
  if (negative || r.value == 0) {
    *expires = 0;
    return true;
  }
  // Past the latest time a longer wait changes nothing.
  int64_t seconds = r.value > uint64_t{kLatestTime} ? kLatestTime : static_cast<int64_t>(r.value);
  int64_t at = now + seconds;
  *expires = static_cast<int32_t>(at > kLatestTime ? kLatestTime : at);
  return true;
}
