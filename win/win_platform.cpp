#include "win/win_platform.h"

#include "engine/engine.h"
#include "hosted/clock.h"

namespace qrv::win {

WinPlatform::WinPlatform(loop::Loop& loop, const std::string& directory)
    : loop_(loop), fs_(directory), files_(fs_) {}

void WinPlatform::read_clock(engine::ClockRecord& record) {
  record = hosted::clock_record_of(loop_.local_time(), hosted::ClockResolution::whole_seconds);
}

std::int32_t WinPlatform::ticks_between(const engine::ClockRecord& start,
                                        const engine::ClockRecord& end) {
  return engine::ticks_between(start, end);
}

}  // namespace qrv::win
