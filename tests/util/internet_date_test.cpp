/*
 * Checks the date helpers: rendering a DateTime as an Internet message date with a zone offset,
 * converting counts of days from 1899-12-30 to and from DateTime, and reading the offset and clock
 * of the process time zone. ScopedTimeZone sets TZ and reruns tzset, so LocalZoneOffset, the
 * offset-less FormatInternetDate overloads and DateTime::Now see the chosen zone until the guard
 * restores the old value.
 */
#include "util/internet_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace quillo {
namespace {

using std::chrono::minutes;

// Sets TZ for one test and puts the previous value back afterwards. POSIX TZ
// strings need no zone database.
class ScopedTimeZone {
 public:
  // The old TZ is copied into previous_ before setenv replaces it, so the destructor can restore
  // it; an unset TZ leaves previous_ empty and is unset again.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ; without it the zone already loaded would stay in force.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// offsetMinutes counts minutes east of UTC; gmt asks for the GMT spelling, which the cases show
// applies only to a zero offset.
struct DateCase {
  const char* name;
  DateTime value;
  int offsetMinutes;
  bool gmt;
  const char* expected;
};

// The fields print as stored and only the offset suffix changes, so 09:05:07.900 shows :07 under
// both +0100 and +0200. Out-of-range fields carry: month 14 of 2023 is February 2024, day 29
// exists in that leap month, hour 25 moves to 1 March 01:00, and minute 61 makes it 02:01.
TEST(FormatInternetDate, RendersFieldsAndOffset) {
  const std::vector<DateCase> cases = {
      {"fraction dropped", DateTime::FromCivil(2024, 3, 5, 9, 5, 7, 900), 60, false,
       "Tue, 5 Mar 2024 09:05:07 +0100"},
      {"daylight offset", DateTime::FromCivil(2024, 3, 5, 9, 5, 7, 900), 120, false,
       "Tue, 5 Mar 2024 09:05:07 +0200"},
      {"day count of a second before 2000", DateTime::FromDayCount(36525 + 86399.0 / 86400), -300,
       false, "Fri, 31 Dec 1999 23:59:59 -0500"},
      {"day count with fraction", DateTime::FromDayCount(45356.37856365741), 60, false,
       "Tue, 5 Mar 2024 09:05:07 +0100"},
      {"midnight", DateTime::FromCivil(2000, 2, 29), 0, false, "Tue, 29 Feb 2000 00:00:00 +0000"},
      {"GMT", DateTime::FromCivil(2100, 3, 1, 23, 0, 1), 0, true, "Mon, 1 Mar 2100 23:00:01 GMT"},
      {"GMT only for zero", DateTime::FromCivil(2100, 3, 1), -300, true,
       "Mon, 1 Mar 2100 00:00:00 -0500"},
      {"short year", DateTime::FromCivil(999, 7, 4, 12), 0, false, "Thu, 4 Jul 999 12:00:00 +0000"},
      {"year one", DateTime::FromCivil(1, 1, 1), 0, false, "Mon, 1 Jan 1 00:00:00 +0000"},
      {"carried fields", DateTime::FromCivil(2023, 14, 29, 25, 61), 0, false,
       "Fri, 1 Mar 2024 02:01:00 +0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatInternetDate(c.value, minutes{c.offsetMinutes}, c.gmt), c.expected) << c.name;
  }
}

// The sign comes first, then hours and two minute digits of the absolute value: -210 is 3 h 30
// min, giving -0330. Hours are not capped, so 6000 minutes gives +10000.
TEST(FormatZoneOffset, SignHoursAndMinutes) {
  const std::vector<std::pair<int, const char*>> plain = {
      {0, "+0000"},  {60, "+0100"}, {345, "+0545"},     {-210, "-0330"},     {-300, "-0500"},
      {-1, "-0001"}, {59, "+0059"}, {14 * 60, "+1400"}, {-12 * 60, "-1200"}, {100 * 60, "+10000"},
  };
  for (const auto& [offset, expected] : plain) {
    EXPECT_EQ(FormatZoneOffset(minutes{offset}), expected) << offset;
  }
  EXPECT_EQ(FormatZoneOffset(minutes{0}, true), "GMT");
  EXPECT_EQ(FormatZoneOffset(minutes{-300}, true), "-0500");
  EXPECT_EQ(FormatZoneOffset(minutes{345}, true), "+0545");
}

// FromDayCount rounds to the nearest millisecond. 1 - 1e-10 therefore becomes 1899-12-31 at
// midnight, and the default DateTime equals day zero.
TEST(DateTime, DayCountsRoundToTheMillisecond) {
  EXPECT_TRUE(DateTime().IsZero());
  EXPECT_TRUE(DateTime::FromDayCount(0).IsZero());
  EXPECT_EQ(DateTime::FromDayCount(0), DateTime::FromCivil(1899, 12, 30));
  EXPECT_FALSE(DateTime::FromCivil(1970, 1, 1).IsZero());
  // Without rounding this lands a hair before the second and shows :58.
  EXPECT_EQ(DateTime::FromDayCount(36525 + 86399.0 / 86400),
            DateTime::FromCivil(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(DateTime::FromDayCount(1 - 1e-10), DateTime::FromCivil(1899, 12, 31));
  EXPECT_EQ(DateTime::FromDayCount(45356.37856365741),
            DateTime::FromCivil(2024, 3, 5, 9, 5, 7, 900));
  // Before day zero the fraction is still the time of day.
  EXPECT_EQ(DateTime::FromDayCount(-1.25), DateTime::FromCivil(1899, 12, 29, 6));
  // A whole negative count steps back whole days, whereas -1.25 above is day -1 plus a quarter
  // day, 06:00, not floor -2 plus 0.75.
  EXPECT_EQ(DateTime::FromDayCount(-2), DateTime::FromCivil(1899, 12, 28));

  // The round trip must return within 1e-9 days, about 86 microseconds, and this includes negative
  // counts.
  for (double count : {0.0, 0.5, 36525.25, 45356.37856365741, -1.25, -700.75}) {
    EXPECT_NEAR(DateTime::FromDayCount(count).ToDayCount(), count, 1e-9) << count;
  }
}

// POSIX TZ strings count hours west of UTC, so "<-05>5" must yield -300 minutes east.
struct ZoneCase {
  const char* tz;
  int offsetMinutes;
  const char* zoneText;
};

TEST(LocalZoneOffset, FollowsTheProcessZone) {
  const std::vector<ZoneCase> cases = {
      {"UTC0", 0, "+0000"},
      {"<+01>-1", 60, "+0100"},
      {"<+0545>-5:45", 345, "+0545"},
      {"<-0330>3:30", -210, "-0330"},
      {"<-05>5", -300, "-0500"},
      // Daylight time in force all year: one hour more than standard.
      {"<+01>-1<+02>,0/0,J365/25", 120, "+0200"},
  };
  const DateTime value = DateTime::FromCivil(2024, 3, 5, 9, 5, 7, 900);
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(LocalZoneOffset(), minutes{c.offsetMinutes}) << c.tz;
    EXPECT_EQ(FormatInternetDate(value), std::string("Tue, 5 Mar 2024 09:05:07 ") + c.zoneText)
        << c.tz;
  }
  ScopedTimeZone utc("UTC0");
  EXPECT_EQ(FormatInternetDate(value, true), "Tue, 5 Mar 2024 09:05:07 GMT");
}

// Now is bracketed between two system-clock readings shifted by the zone's fixed +05:45 and
// floored to milliseconds, so a clock tick between the calls still passes.
TEST(DateTime, NowIsTheLocalClock) {
  using namespace std::chrono;
  ScopedTimeZone zone("<+0545>-5:45");
  auto toLocal = [](system_clock::time_point t) {
    return DateTime(
        local_time<milliseconds>{floor<milliseconds>(t).time_since_epoch() + minutes{345}});
  };
  DateTime before = toLocal(system_clock::now());
  DateTime now = DateTime::Now();
  DateTime after = toLocal(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace quillo
