// The engine primitives of QRVW: the console of console.h, the serial port,
// ticks and keys of serial_adapter.h, the data files on the host directory the
// station runs in (DOS names through platform/dosfs), and the clock of the
// loop.
#pragma once

#include <cstdint>
#include <string>

#include "engine/primitives.h"
#include "hosted/clock.h"
#include "hosted/host_files.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/loop/loop.h"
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
  dosfs::DosFs& dos_fs() { return fs_; }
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
  std::int16_t key_poll() override { return serial_.key_poll(); }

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

  // The engine's work goes into the status file.
  void report_work(const engine::WorkReport& report) override { status_.report(report); }

 private:
  loop::Loop& loop_;
  Console console_;
  SerialAdapter serial_;
  dosfs::DosFs fs_;
  hosted::HostFiles files_;
  StationStatus status_;
  hosted::ClockRange reported_clock_range_ = hosted::ClockRange::in_range;
};

}  // namespace qrv::win
