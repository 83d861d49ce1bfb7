#include "hosted/clock.h"

#include <cstdint>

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

}  // namespace qrv::hosted
