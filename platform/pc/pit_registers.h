// The 8253/8254 timer and the speaker gate of the PC. Channel 0 counts down
// from 65536 at 1193182 Hz and raises IRQ 0 at each turn (the BIOS tick);
// channel 2 drives the speaker, whose gate and data bits are in port 61h.
#pragma once

#include <cstdint>

namespace qrv::pc::pit {

inline constexpr std::uint32_t clock_hz = 1193182;

inline constexpr std::uint16_t channel0 = 0x40;
inline constexpr std::uint16_t channel2 = 0x42;
inline constexpr std::uint16_t control = 0x43;

// Control words: channel 2, low byte then high byte, square wave, binary.
inline constexpr std::uint8_t channel2_square_wave = 0xB6;
inline constexpr std::uint8_t select_channel_shift = 6;

// Port 61h (the keyboard controller's port B on an AT).
inline constexpr std::uint16_t speaker_port = 0x61;
namespace speaker_bits {
inline constexpr std::uint8_t timer2_gate = 0x01;
inline constexpr std::uint8_t speaker_data = 0x02;
inline constexpr std::uint8_t on = timer2_gate | speaker_data;
}  // namespace speaker_bits

}  // namespace qrv::pc::pit
