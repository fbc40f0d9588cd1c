// Local date-times and their rendering as Internet date strings
// ("Tue, 5 Mar 2024 09:05:07 +0100"), with the local zone offset.
#pragma once

#include <chrono>
#include <string>

namespace quillo {

// A local calendar date and time of day, kept in whole milliseconds. The zero
// value, 30 December 1899 00:00 (day count 0), stands for "no date set".
class DateTime {
 public:
  using TimePoint = std::chrono::local_time<std::chrono::milliseconds>;

  constexpr DateTime() = default;
  constexpr explicit DateTime(TimePoint time) : time_(time) {}

  // A date and time from calendar fields (month 1 to 12, day from 1); fields
  // beyond their range carry into the next larger one.
  static DateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, int millisecond = 0);
  // From a day count since 30 December 1899 whose fraction is the time of day
  // (for negative counts too), rounded to the nearest millisecond.
  static DateTime FromDayCount(double days);
  // The local date and time now. Throws TimeZoneInfoError when the C library
  // cannot convert the clock to local time.
  static DateTime Now();

  // The day count of this value; FromDayCount's inverse.
  double ToDayCount() const;
  TimePoint Time() const { return time_; }
  bool IsZero() const { return time_ == kDayZero; }

  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  static constexpr TimePoint kDayZero{
      std::chrono::local_days{std::chrono::year{1899} / 12 / 30}.time_since_epoch()};
  TimePoint time_ = kDayZero;
};

// "Tue, 5 Mar 2024 09:05:07 +0100" for a local value and the given zone offset
// (east of UTC positive); fractions of a second are dropped. With gmt, a zero
// offset is written "GMT".
std::string FormatInternetDate(const DateTime& value, std::chrono::minutes offset,
                               bool gmt = false);
// The same with the local zone offset in force now, whatever date value names.
// Throws TimeZoneInfoError when the offset cannot be obtained.
std::string FormatInternetDate(const DateTime& value, bool gmt = false);

// "+0100", "-0330", or "GMT" for an offset of exactly zero when gmt is set.
std::string FormatZoneOffset(std::chrono::minutes offset, bool gmt = false);

// The local zone's offset from UTC in force now, east positive. Throws
// TimeZoneInfoError when the C library cannot tell.
std::chrono::minutes LocalZoneOffset();

}  // namespace quillo
