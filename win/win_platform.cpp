#include "win/win_platform.h"

#include "engine/engine.h"

namespace qrv::win {

WinPlatform::WinPlatform(loop::Loop& loop, const std::string& directory)
    : loop_(loop), fs_(directory), files_(fs_), status_(loop, files_, directory) {}

void WinPlatform::read_clock(engine::ClockRecord& record) {
  record = hosted::clock_record_of(loop_.local_time(), hosted::ClockResolution::whole_seconds);
}

const char* WinPlatform::clock_notice() {
  const hosted::ClockRange range = hosted::clock_range_of(loop_.local_time());
  if (range == reported_clock_range_) return nullptr;
  reported_clock_range_ = range;
  return hosted::clock_range_notice(range);
}

std::string WinPlatform::setup_notice() {
  std::string host_path;
  if (fs_.host_path("setup", host_path) != dosfs::dos_error::none) {
    return "there is no setup file in " + fs_.root() +
           "; write one with qrv-setup write --port N --rate BPS (qrv-setup --help)";
  }
  if (const std::string why = hosted::host_read_error(host_path); !why.empty()) {
    return "cannot read the setup file " + host_path + ": " + why +
           "; the station's user must be able to read it";
  }
  return "the setup file " + host_path +
         " was refused for the reason on the console; qrv-setup show shows how the stations "
         "read it";
}

std::int32_t WinPlatform::ticks_between(const engine::ClockRecord& start,
                                        const engine::ClockRecord& end) {
  return engine::ticks_between(start, end);
}

}  // namespace qrv::win
