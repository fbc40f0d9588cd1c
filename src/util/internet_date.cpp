/*
 * Converts between calendar fields, day counts since 30 December 1899 and DateTime, reads the
 * local clock and zone offset through the C library, and renders Internet date strings.
 * LocalFields is the one path to localtime_r and turns any failure into TimeZoneInfoError; Now and
 * LocalZoneOffset both go through it. FormatInternetDate takes the date and time from the value's
 * own fields and appends FormatZoneOffset's text.
 */
#include "util/internet_date.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "util/errors.h"

namespace quillo {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr double kMillisecondsPerDay = 86400000.0;

// The local calendar fields of a moment. tzset first: localtime_r need not
// notice a changed TZ by itself.
std::tm LocalFields(std::time_t moment) {
  std::tm fields{};
  tzset();
  // A negative tm_isdst, where the library cannot tell daylight time, is treated as a failure like
  // a time of -1.
  if (moment == static_cast<std::time_t>(-1) || localtime_r(&moment, &fields) == nullptr ||
      fields.tm_isdst < 0)
    throw TimeZoneInfoError();
  return fields;
}

}  // namespace

DateTime DateTime::FromCivil(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
  using namespace std::chrono;
  // The month is added to January, so months outside 1 to 12 carry into the year: month 13 of 2023
  // gives January 2024.
  year_month first = std::chrono::year{year} / January + months{month - 1};
  // Days are added to the first of the month, so day 32 of January lands on 1 February.
  local_days date = local_days{first / 1} + days{day - 1};
  return DateTime(date + hours{hour} + minutes{minute} + seconds{second} +
                  milliseconds{millisecond});
}

DateTime DateTime::FromDayCount(double count) {
  // The whole part counts days from day zero; the fraction, taken without its
  // sign, is the time of day even for days before day zero.
  double whole = std::trunc(count);
  // Example: -1.25 gives whole -1 and fraction 0.25, which is 6 hours, so the result is 29
  // December 1899 06:00.
  auto timeOfDay = milliseconds{std::llround(std::fabs(count - whole) * kMillisecondsPerDay)};
  return DateTime(kDayZero + days{static_cast<long long>(whole)} + timeOfDay);
}

double DateTime::ToDayCount() const {
  auto sinceZero = time_ - kDayZero;
  auto day = std::chrono::floor<days>(sinceZero);
  double fraction = static_cast<double>((sinceZero - day).count()) / kMillisecondsPerDay;
  auto whole = static_cast<double>(day.count());
  // This mirrors FromDayCount: 29 December 1899 06:00 floors to day -1 with fraction 0.25, and
  // subtracting gives -1.25.
  return whole >= 0 ? whole + fraction : whole - fraction;
}

DateTime DateTime::Now() {
  using namespace std::chrono;
  auto clock = system_clock::now();
  // Fields come from whole seconds, and the milliseconds are added back as the remainder.
  auto second = floor<seconds>(clock);
  std::tm fields = LocalFields(system_clock::to_time_t(second));
  auto subsecond = floor<milliseconds>(clock) - second;
  return FromCivil(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                   fields.tm_min, fields.tm_sec, static_cast<int>(subsecond.count()));
}

std::string FormatInternetDate(const DateTime& value, std::chrono::minutes offset, bool gmt) {
  using namespace std::chrono;
  local_days date = floor<days>(value.Time());
  year_month_day ymd{date};
  weekday day{date};
  // The time of day is cut to whole seconds, so milliseconds are dropped.
  hh_mm_ss time{floor<seconds>(value.Time() - date)};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %u %s %d %02d:%02d:%02d ", kDayNames[day.c_encoding()],
                static_cast<unsigned>(ymd.day()),
                kMonthNames[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text + FormatZoneOffset(offset, gmt);
}

std::string FormatInternetDate(const DateTime& value, bool gmt) {
  // The offset in force now is used, even for a value on another date.
  return FormatInternetDate(value, LocalZoneOffset(), gmt);
}

std::string FormatZoneOffset(std::chrono::minutes offset, bool gmt) {
  if (offset.count() == 0 && gmt) return "GMT";
  long long total = offset.count();
  long long magnitude = total < 0 ? -total : total;
  char text[32];
  // Example: -210 minutes gives magnitude 210, written as "-0330".
  std::snprintf(text, sizeof text, "%c%02lld%02lld", total < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

std::chrono::minutes LocalZoneOffset() {
  std::tm fields = LocalFields(std::time(nullptr));
  // tm_gmtoff is in seconds east of UTC.
  return std::chrono::minutes{fields.tm_gmtoff / 60};
}

}  // namespace quillo
