// The 8259 interrupt controllers of the PC: the master serves IRQ 0-7 on
// vectors 08h-0Fh, the slave IRQ 8-15 (through the master's IRQ 2).
#pragma once

#include <cstdint>

namespace qrv::pc::pic {

inline constexpr std::uint16_t master_command = 0x20;  // OCW2/OCW3 written, IRR or ISR read
inline constexpr std::uint16_t master_mask = 0x21;     // OCW1: the mask register
inline constexpr std::uint16_t slave_command = 0xA0;
inline constexpr std::uint16_t slave_mask = 0xA1;

// OCW2 commands to the command port.
inline constexpr std::uint8_t non_specific_eoi = 0x20;
inline constexpr std::uint8_t specific_eoi = 0x60;  // + the IRQ's level (0-7)
// OCW3: what a read of the command port gives.
inline constexpr std::uint8_t read_irr = 0x0A;
inline constexpr std::uint8_t read_isr = 0x0B;

inline constexpr std::uint8_t master_vector_base = 0x08;
inline constexpr std::uint8_t slave_vector_base = 0x70;

// The vector of a master IRQ (0-7).
constexpr std::uint8_t vector_of_irq(std::uint8_t irq) {
  return std::uint8_t(master_vector_base + irq);
}

}  // namespace qrv::pc::pic
