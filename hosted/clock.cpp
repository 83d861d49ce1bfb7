/*
 * Fits a host's local time into the DOS date range for the engine's clock record, and turns local
 * times into a count of seconds and back. For a record, the year is classified first, then the
 * time is either copied or replaced by the nearest end of the range. The seconds go through a day
 * number, so the two calendar conversions must stay exact inverses of each other.
 */
#include "hosted/clock.h"

#include <cstdint>
#include <cstdio>

namespace qrv::hosted {

ClockRange clock_range_of(const loop::LocalTime& time) {
  if (time.year < dos_first_year) return ClockRange::before_dos_dates;
  if (time.year > dos_last_year) return ClockRange::after_dos_dates;
  return ClockRange::in_range;
}

engine::ClockRecord clock_record_of(const loop::LocalTime& time, ClockResolution resolution) {
  loop::LocalTime held = time;
  switch (clock_range_of(time)) {
    case ClockRange::before_dos_dates:
      held = loop::LocalTime{dos_first_year, 1, 1, 0, 0, 0, 0};
      break;
    case ClockRange::after_dos_dates:
      held = loop::LocalTime{dos_last_year, 12, 31, 23, 59, 58, 0};
      break;
    case ClockRange::in_range:
      break;
  }
  engine::ClockRecord record{};
  record.hundredths =
      resolution == ClockResolution::hundredths ? static_cast<std::uint8_t>(held.hundredths) : 0;
  record.second = static_cast<std::uint8_t>(held.second);
  record.minute = static_cast<std::uint8_t>(held.minute);
  record.hour = static_cast<std::uint8_t>(held.hour);
  record.day = static_cast<std::uint8_t>(held.day);
  record.month = static_cast<std::uint8_t>(held.month);
  record.year = static_cast<std::uint16_t>(held.year);
  return record;
}

const char* clock_range_notice(ClockRange range) {
  switch (range) {
    case ClockRange::before_dos_dates:
      return "Clock before 1980: using 1980-01-01";
    case ClockRange::after_dos_dates:
      return "Clock after 2107: using 2107-12-31";
    case ClockRange::in_range:
      break;
  }
  return "Clock in range again";
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back, counted in eras of 400 years (the calendar repeats after each).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last.
  // 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division rounds toward zero, so a negative year is shifted to round down: year -1 gives era -1
  // and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 becomes 145999 and so year 399; without it the result would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::int64_t local_seconds(const loop::LocalTime& time) {
  return days_from_civil(time.year, static_cast<unsigned>(time.month),
                         static_cast<unsigned>(time.day)) *
             86400 +
         time.hour * 3600 + time.minute * 60 + time.second;
}

loop::LocalTime local_time_of(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Before 1970 the remainder can be negative; borrowing a day brings it into 0 to 86399. For -1
  // second this gives day -1 and 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  loop::LocalTime time;
  civil_from_days(days, time.year, time.month, time.day);
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

std::string format_local_time(const loop::LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

}  // namespace qrv::hosted
