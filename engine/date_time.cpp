// DOS date and time, and the windowed program's length of an interval.
#include "engine/engine.h"

namespace qrv::engine {

DosDateTime Engine::pack_dos_date_time(const ClockRecord& r) {
  // Seconds are stored in pairs, so an odd one is lost: 13:45:31 gives 26624 + 1440 + 15 = 28079.
  const std::uint16_t time = std::uint16_t(r.hour * 2048 + r.minute * 32 + r.second / 2);
  // Seven bits are left for the year, so 2107 is the last one that fits.
  const std::uint16_t date = std::uint16_t((r.year - 1980) * 512 + r.month * 32 + r.day);
  return DosDateTime(date) << 16 | time;
}

DosDateTime Engine::current_dos_date_time() {
  ClockRecord now{};
  read_clock(now);
  return pack_dos_date_time(now);
}

std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end) {
  std::int32_t end_hour = end.hour;
  // From 23:59:50 to 0:00:10 the end hour becomes 24, and 86410 - 86390 = 20 seconds gives 360
  // units.
  if (start.hour > end.hour) end_hour += 24;
  const std::int32_t end_seconds = end_hour * 3600 + end.minute * 60 + end.second;
  const std::int32_t start_seconds = start.hour * 3600 + start.minute * 60 + start.second;
  return end_seconds * 18 - start_seconds * 18;
}

}  // namespace qrv::engine
