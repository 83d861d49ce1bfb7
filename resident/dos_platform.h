// The engine's primitives on the resident station: serial bytes through the
// UART driver, waits in the calibrated delay loop (a tick is 50 ms), the BIOS
// keyboard, the console in the pop-up window, the DOS clock and the DOS
// files, and the speaker.
//
// The platform owns the text-mode video with its teletype and window, the
// delay loop and the file primitives; the machine and the UART driver are the
// program's (the installer programs the port before the engine runs).
#pragma once

#include <cstdint>

#include "engine/primitives.h"
#include "platform/pc/machine.h"
#include "resident/delay.h"
#include "resident/dos_files.h"
#include "resident/teletype.h"
#include "resident/uart.h"
#include "resident/video.h"
#include "resident/window.h"

namespace qrv::resident {

class DosPlatform final : public engine::Platform {
 public:
  static constexpr std::uint16_t tick_ms = 50;
  // How long com_put_byte waits for the transmitter and CTS: about 3 s.
  static constexpr std::uint16_t put_byte_bios_ticks = 54;
  // The line format of com_set_speed: 8 data bits, no parity, 1 stop bit.
  static constexpr std::uint8_t line_control_8n1 = 0x03;
  // The modem-control bits of com_set_dtr: DTR and RTS together.
  static constexpr std::uint8_t dtr_and_rts = 0x03;

  DosPlatform(pc::Machine& machine, UartDriver& uart);
  DosPlatform(const DosPlatform&) = delete;
  DosPlatform& operator=(const DosPlatform&) = delete;

  Video& video() { return video_; }
  Teletype& teletype() { return teletype_; }
  PopupWindow& window() { return window_; }
  DelayLoop& delay() { return delay_; }
  DosFiles& dos_files() { return files_; }

  engine::FilePrimitives& files() override { return files_; }

  // uart_put_byte with 54 BIOS ticks: 1 sent, -1 when the transmitter or CTS
  // held it back for that long (the byte is dropped).
  std::int16_t com_put_byte(std::int16_t byte) override;
  // A byte of the receive ring, looking again after each tick, `ticks` more
  // times at most; -1 when none came.
  std::int16_t com_get_byte(std::int16_t ticks) override;
  std::int16_t com_set_speed(std::int16_t divisor) override;
  void com_set_dtr(std::int16_t on) override;
  // The driver drops damaged bytes without a report, so there are no port
  // errors to show while tracing.
  void com_trace_changed(std::int16_t) override {}
  void delay_ticks(std::int16_t ticks) override;
  std::int16_t key_poll() override;

  // The console is the pop-up window, or (for the installer, whose setup
  // messages the engine prints) the teletype at the DOS cursor, where
  // con_begin and con_end do nothing.
  void use_teletype_console(bool on) { teletype_console_ = on; }
  std::int16_t con_putc(std::int16_t c) override;
  std::int16_t con_begin() override { return teletype_console_ ? 0 : window_.con_begin(); }
  std::int16_t con_end() override { return teletype_console_ ? 0 : window_.con_end(); }

  void read_clock(engine::ClockRecord& record) override;
  // BIOS ticks across dates (dos_clock.h).
  std::int32_t ticks_between(const engine::ClockRecord& start,
                             const engine::ClockRecord& end) override;

  void delay_ms(std::uint16_t ms) { delay_.delay_ms(ms); }
  void speaker_on(std::uint16_t frequency_hz);
  void speaker_off();
  // The speaker for `ms` milliseconds.
  void beep(std::uint16_t frequency_hz, std::uint16_t ms);

 private:
  pc::Machine& machine_;
  UartDriver& uart_;
  Video video_;
  Teletype teletype_;
  PopupWindow window_;
  DelayLoop delay_;
  DosFiles files_;
  bool teletype_console_ = false;
};

}  // namespace qrv::resident
