// The PC speaker on timer channel 2.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::resident {

namespace speaker_ports {
inline constexpr std::uint16_t timer_channel_2 = 0x42;
inline constexpr std::uint16_t timer_mode = 0x43;
inline constexpr std::uint16_t system_control =
    0x61;  // bit 0: gate of channel 2; bit 1: speaker on
inline constexpr std::uint8_t channel_2_square_wave = 0xB6;  // low byte then high byte, mode 3
inline constexpr std::uint8_t speaker_bits = 0x03;
}  // namespace speaker_ports

inline constexpr std::uint32_t timer_input_hz = 1193181;

// The divisor of channel 2 for a tone; below 19 Hz the divisor would not fit
// in 16 bits, and 0 (65536, the lowest tone) is used.
std::uint16_t tone_divisor(std::uint16_t frequency_hz);

// Starts a square wave of the frequency on the speaker.
void speaker_on(pc::Machine& machine, std::uint16_t frequency_hz);
void speaker_off(pc::Machine& machine);

}  // namespace qrv::resident
