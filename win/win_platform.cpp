/*
 * Passes the engine's serial, console, file and clock requests on to member objects, and keeps the
 * little state that spans them. Work reports go to the status and the calls log first, then update
 * the call flag and the serial call rate. A stop request only records a deadline; key_poll acts on
 * it when the engine next polls for a key.
 */
#include "win/win_platform.h"

#include "engine/engine.h"

namespace qrv::win {

// Members are built in their declared order, so fs_ must stay declared before files_, and files_
// before status_.
WinPlatform::WinPlatform(loop::Loop& loop, const std::string& directory)
    : loop_(loop),
      fs_(directory),
      files_(fs_),
      status_(loop, files_, directory),
      call_log_(loop, directory) {}

void WinPlatform::notice(const std::string& line) {
  // Without a notice function the line is dropped, and the once-only warnings still count as
  // given.
  if (notice_) notice_(line.c_str());
}

void WinPlatform::report_work(const engine::WorkReport& report) {
  using Step = engine::WorkReport::Step;
  status_.report(report);
  call_log_.report(report);
  switch (report.step) {
    case Step::call_started:
      in_call_ = true;
      break;
    case Step::call_ended:
      in_call_ = false;
      serial_.set_call_rate(0);
      if (const char* error = call_log_.new_write_error()) {
        notice(std::string("calls log not written: ") + error);
      }
      break;
    case Step::window_done:
      console_.window_done();
      break;
    case Step::connected:
      // Divisor 12 gives 9600 bit/s. The guard keeps out a division by zero and negative values,
      // which would turn into huge unsigned ones.
      if (report.divisor > 0) serial_.set_call_rate(115200 / std::uint32_t(report.divisor));
      check_port_rate(report.divisor);
      break;
    default:
      break;
  }
}

void WinPlatform::check_port_rate(std::int16_t divisor) {
  // The engine has set the port by now, or kept it at the setup's rate.
  if (divisor <= 0 || rate_warned_) return;
  const std::uint32_t call_bps = 115200 / std::uint32_t(divisor);
  const std::uint32_t port_bps = serial_.bits_per_second();
  // An equal or faster port passes. Returning before the flag is set lets a later connection be
  // checked again.
  if (port_bps == 0 || port_bps >= call_bps) return;
  // Once: every call of the run would say the same.
  rate_warned_ = true;
  notice(std::string(serial_.name()) + ": the call connected at " + std::to_string(call_bps) +
         " bit/s but the port runs at " + std::to_string(port_bps) +
         " bit/s; set the setup's rate to 38400 or use option b");
}

void WinPlatform::request_stop(loop::micros cancel_after_us) {
  // The first request fixes the deadline; repeated ones cannot postpone it.
  if (stop_requested_) return;
  stop_requested_ = true;
  cancel_after_us_ = cancel_after_us;
  cancel_at_us_ = loop_.now_us() + cancel_after_us;
}

std::int16_t WinPlatform::key_poll() {
  if (!stop_requested_ || loop_.now_us() < cancel_at_us_) return serial_.key_poll();
  if (!cancel_told_) {
    cancel_told_ = true;
    notice("cancelling the call in progress: the stop was asked " +
           std::to_string(cancel_after_us_ / 1'000'000) + " s ago");
  }
  // The stop is not withdrawn here, so each poll past the deadline gives ESC, while the notice
  // appears once.
  return engine::key_escape;
}

void WinPlatform::read_clock(engine::ClockRecord& record) {
  record = hosted::clock_record_of(loop_.local_time(), hosted::ClockResolution::whole_seconds);
}

const char* WinPlatform::clock_notice() {
  const hosted::ClockRange range = hosted::clock_range_of(loop_.local_time());
  // Starting from in_range, a good clock stays silent, and a return to range is reported too.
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
  // An empty reason falls through to the last case: the file can be read but was refused.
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
