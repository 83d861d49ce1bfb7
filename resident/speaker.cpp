#include "resident/speaker.h"

namespace qrv::resident {

std::uint16_t tone_divisor(std::uint16_t frequency_hz) {
  constexpr std::uint16_t lowest_hz = 19;
  if (frequency_hz < lowest_hz) return 0;
  return std::uint16_t(timer_input_hz / frequency_hz);
}

void speaker_on(pc::Machine& machine, std::uint16_t frequency_hz) {
  using namespace speaker_ports;
  const std::uint16_t divisor = tone_divisor(frequency_hz);
  pc::InterruptsDisabled off(machine);
  machine.out8(timer_mode, channel_2_square_wave);
  machine.out8(timer_channel_2, std::uint8_t(divisor));
  machine.out8(timer_channel_2, std::uint8_t(divisor >> 8));
  machine.out8(system_control, std::uint8_t(machine.in8(system_control) | speaker_bits));
}

void speaker_off(pc::Machine& machine) {
  using namespace speaker_ports;
  pc::InterruptsDisabled off(machine);
  machine.out8(system_control, std::uint8_t(machine.in8(system_control) & ~speaker_bits));
}

}  // namespace qrv::resident
