#include "hosted/clock.h"

#include <cstdint>

namespace qrv::hosted {

engine::ClockRecord clock_record_of(const loop::LocalTime& time, ClockResolution resolution) {
  engine::ClockRecord record{};
  record.hundredths =
      resolution == ClockResolution::hundredths ? static_cast<std::uint8_t>(time.hundredths) : 0;
  record.second = static_cast<std::uint8_t>(time.second);
  record.minute = static_cast<std::uint8_t>(time.minute);
  record.hour = static_cast<std::uint8_t>(time.hour);
  record.day = static_cast<std::uint8_t>(time.day);
  record.month = static_cast<std::uint8_t>(time.month);
  record.year = static_cast<std::uint16_t>(time.year);
  return record;
}

}  // namespace qrv::hosted
