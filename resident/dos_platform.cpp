/*
 * Carries the engine's serial, console, time, keyboard and sound requests to the station's
 * devices. Most calls pass straight on to a driver or helper; com_get_byte, delay_ticks and beep
 * wait in the shared delay loop, while com_put_byte counts its limit in BIOS ticks.
 */
#include "resident/dos_platform.h"

#include "resident/dos_clock.h"
#include "resident/keyboard.h"
#include "resident/speaker.h"

namespace qrv::resident {

// The members are built in declaration order, and teletype_ takes video_ as window_ takes
// teletype_, so those three must stay declared in that order.
DosPlatform::DosPlatform(pc::Machine& machine, UartDriver& uart)
    : machine_(machine),
      uart_(uart),
      video_(machine),
      teletype_(video_),
      window_(teletype_),
      delay_(machine),
      files_(machine) {}

std::int16_t DosPlatform::com_put_byte(std::int16_t byte) {
  return uart_.uart_put_byte(std::uint8_t(byte), put_byte_bios_ticks) < 0 ? -1 : 1;
}

std::int16_t DosPlatform::com_get_byte(std::int16_t ticks) {
  // The ring is read before the count is tested: 0 ticks is a plain poll, and 2 ticks look three
  // times with 100 ms of waiting.
  for (;;) {
    const std::int16_t byte = uart_.uart_get_byte();
    if (byte >= 0) return byte;
    if (ticks <= 0) return -1;
    delay_ticks(1);
    --ticks;
  }
}

std::int16_t DosPlatform::com_set_speed(std::int16_t divisor) {
  uart_.uart_set_divisor(std::uint16_t(divisor), line_control_8n1);
  return 0;
}

void DosPlatform::com_set_dtr(std::int16_t on) {
  uart_.uart_set_modem_control(on != 0 ? dtr_and_rts : 0);
}

std::int16_t DosPlatform::con_putc(std::int16_t c) {
  if (!teletype_console_) return window_.con_putc(c);
  teletype_.put_char(std::uint8_t(c));
  return 0;
}

void DosPlatform::delay_ticks(std::int16_t ticks) {
  // The product must fit 16 bits, so 1310 ticks (65500 ms) is the longest wait.
  if (ticks > 0) delay_.delay_ms(std::uint16_t(ticks * tick_ms));
}

std::int16_t DosPlatform::key_poll() {
  return resident::key_poll(machine_);
}

void DosPlatform::read_clock(engine::ClockRecord& record) {
  read_dos_clock(machine_, record);
}

std::int32_t DosPlatform::ticks_between(const engine::ClockRecord& start,
                                        const engine::ClockRecord& end) {
  return resident_ticks_between(start, end);
}

void DosPlatform::speaker_on(std::uint16_t frequency_hz) {
  resident::speaker_on(machine_, frequency_hz);
}

void DosPlatform::speaker_off() {
  resident::speaker_off(machine_);
}

void DosPlatform::beep(std::uint16_t frequency_hz, std::uint16_t ms) {
  speaker_on(frequency_hz);
  delay_.delay_ms(ms);
  speaker_off();
}

}  // namespace qrv::resident
