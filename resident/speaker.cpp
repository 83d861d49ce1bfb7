/*
 * Programs timer channel 2 with a divisor, then connects it to the speaker; nothing here times the
 * tone, so it sounds until speaker_off.
 */
#include "resident/speaker.h"

#include "platform/pc/pit_registers.h"

namespace qrv::resident {

std::uint16_t tone_divisor(std::uint16_t frequency_hz) {
  constexpr std::uint16_t lowest_hz = 19;
  if (frequency_hz < lowest_hz) return 0;
  // The division truncates: 1000 Hz gives 1193. At 19 Hz the result, about 62799, still fits in 16
  // bits.
  return std::uint16_t(pc::pit::clock_hz / frequency_hz);
}

void speaker_on(pc::Machine& machine, std::uint16_t frequency_hz) {
  namespace pit = pc::pit;
  const std::uint16_t divisor = tone_divisor(frequency_hz);
  // The divisor goes out as two writes and port 61h is read, changed and written back; an
  // interrupt handler using either in between would upset them.
  pc::InterruptsDisabled off(machine);
  machine.out8(pit::control, pit::channel2_square_wave);
  machine.out8(pit::channel2, std::uint8_t(divisor));
  machine.out8(pit::channel2, std::uint8_t(divisor >> 8));
  machine.out8(pit::speaker_port,
               std::uint8_t(machine.in8(pit::speaker_port) | pit::speaker_bits::on));
}

void speaker_off(pc::Machine& machine) {
  namespace pit = pc::pit;
  pc::InterruptsDisabled off(machine);
  machine.out8(pit::speaker_port,
               std::uint8_t(machine.in8(pit::speaker_port) & ~pit::speaker_bits::on));
}

}  // namespace qrv::resident
