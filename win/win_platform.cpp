#include "win/win_platform.h"

#include "engine/engine.h"

namespace qrv::win {

WinPlatform::WinPlatform(loop::Loop& loop, const std::string& directory)
    : loop_(loop), fs_(directory), files_(fs_) {}

void WinPlatform::read_clock(engine::ClockRecord& record) {
  const loop::LocalTime t = loop_.local_time();
  // The windowed station's clock has whole seconds.
  record.hundredths = 0;
  record.second = static_cast<std::uint8_t>(t.second);
  record.minute = static_cast<std::uint8_t>(t.minute);
  record.hour = static_cast<std::uint8_t>(t.hour);
  record.day = static_cast<std::uint8_t>(t.day);
  record.month = static_cast<std::uint8_t>(t.month);
  record.year = static_cast<std::uint16_t>(t.year);
}

std::int32_t WinPlatform::ticks_between(const engine::ClockRecord& start,
                                        const engine::ClockRecord& end) {
  return engine::ticks_between(start, end);
}

}  // namespace qrv::win
