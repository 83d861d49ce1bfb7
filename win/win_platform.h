// The engine primitives of QRVW: the console of console.h, the serial port,
// ticks and keys of serial_adapter.h, the data files on the host directory the
// station runs in (DOS names through platform/dosfs), and the clock of the
// loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/primitives.h"
#include "hosted/clock.h"
#include "hosted/host_files.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/loop/loop.h"
#include "win/call_log.h"
#include "win/console.h"
#include "win/serial_adapter.h"
#include "win/station_status.h"

namespace qrv::win {

class WinPlatform final : public engine::Platform {
 public:
  // `directory` is the host directory of the data files (the engine's
  // base_dir stays empty: every name is relative to it).
  WinPlatform(loop::Loop& loop, const std::string& directory);
  WinPlatform(const WinPlatform&) = delete;
  WinPlatform& operator=(const WinPlatform&) = delete;

  Console& console() { return console_; }
  SerialAdapter& serial() { return serial_; }
  hosted::HostFiles& host_files() { return files_; }
  StationStatus& status() { return status_; }

  // Serial line, ticks, keys.
  std::int16_t com_put_byte(std::int16_t byte) override { return serial_.com_put_byte(byte); }
  std::int16_t com_get_byte(std::int16_t ticks) override { return serial_.com_get_byte(ticks); }
  std::int16_t com_set_speed(std::int16_t divisor) override {
    return serial_.com_set_speed(divisor);
  }
  void com_set_dtr(std::int16_t on) override { serial_.com_set_dtr(on); }
  void com_trace_changed(std::int16_t on) override { serial_.com_trace_changed(on); }
  void delay_ticks(std::int16_t ticks) override { serial_.delay_ticks(ticks); }
  // ESC, the operator's cancel key, once a stop has waited long enough for
  // the call in progress (request_stop); otherwise the adapter's keys.
  std::int16_t key_poll() override;

  // Console.
  std::int16_t con_putc(std::int16_t c) override { return console_.con_putc(c); }
  std::int16_t con_begin() override { return console_.con_begin(); }
  std::int16_t con_end() override { return console_.con_end(); }

  // Clock: the local time of the loop in whole seconds.
  void read_clock(engine::ClockRecord& record) override;
  std::int32_t ticks_between(const engine::ClockRecord& start,
                             const engine::ClockRecord& end) override;
  // The line for the operator when the host clock has left the range of DOS
  // dates, or come back into it, since the last call; null when nothing has
  // changed. A clock in range at the start says nothing.
  const char* clock_notice();
  // The line for the operator after read_setup refused to start: what the
  // console's reason does not say (the directory, the host's reason a file
  // that is there cannot be read, and what to do).
  std::string setup_notice();

  // Files: the data files through DOS names.
  engine::FilePrimitives& files() override { return files_; }

  // The engine's work: into the status file and the calls log, a log line
  // for each window's block count, whether a call is in progress, and a
  // warning when a connection is faster than the port.
  void report_work(const engine::WorkReport& report) override;
  bool in_call() const { return in_call_; }

  // Where the platform's lines for the operator go (qrvw: standard error).
  void set_notice(std::function<void(const char* line)> notice) { notice_ = std::move(notice); }

  // Asks the station to stop: the engine starts no further call, and a call
  // still in progress `cancel_after_us` from now is cancelled the way the
  // operator's ESC key cancels it (a transfer ends with the protocol's own
  // cancel, the call with its ordinary hangup).
  void request_stop(loop::micros cancel_after_us);
  bool stop_requested() override { return stop_requested_; }

 private:
  loop::Loop& loop_;
  Console console_;
  SerialAdapter serial_;
  dosfs::DosFs fs_;
  hosted::HostFiles files_;
  StationStatus status_;
  CallLog call_log_;
  hosted::ClockRange reported_clock_range_ = hosted::ClockRange::in_range;
  std::function<void(const char* line)> notice_;
  bool in_call_ = false;
  // The port's rate has been found slower than a connection (said once).
  bool rate_warned_ = false;
  bool stop_requested_ = false;
  bool cancel_told_ = false;
  loop::micros cancel_after_us_ = 0;
  loop::micros cancel_at_us_ = 0;

  void notice(const std::string& line);
  void check_port_rate(std::int16_t divisor);
};

}  // namespace qrv::win
