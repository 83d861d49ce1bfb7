// The 8250/16450/16550 UART's registers: offsets from the port's base
// address, and their bits, named after the datasheet (the Linux names are
// given beside). Offsets 0 and 1 mean other registers while the divisor latch
// access bit of the line control register is set.
#pragma once

#include <cstdint>

namespace qrv::pc::uart {

// With LCR bit 7 clear.
inline constexpr std::uint8_t rx = 0;   // UART_RX: receiver buffer (read)
inline constexpr std::uint8_t tx = 0;   // UART_TX: transmitter holding register (write)
inline constexpr std::uint8_t ier = 1;  // UART_IER: interrupt enable
// With LCR bit 7 set.
inline constexpr std::uint8_t dll = 0;  // UART_DLL: divisor latch, low byte
inline constexpr std::uint8_t dlm = 1;  // UART_DLM: divisor latch, high byte
// Either way.
inline constexpr std::uint8_t iir = 2;  // UART_IIR: interrupt identification (read)
inline constexpr std::uint8_t fcr = 2;  // UART_FCR: FIFO control (write; 16550 only)
inline constexpr std::uint8_t lcr = 3;  // UART_LCR: line control
inline constexpr std::uint8_t mcr = 4;  // UART_MCR: modem control
inline constexpr std::uint8_t lsr = 5;  // UART_LSR: line status
inline constexpr std::uint8_t msr = 6;  // UART_MSR: modem status
inline constexpr std::uint8_t scr = 7;  // UART_SCR: scratch

inline constexpr std::uint8_t register_count = 8;

// The divisor latch gives the bit rate as clock / divisor.
inline constexpr std::uint32_t divisor_clock_hz = 115200;

namespace ier_bits {
inline constexpr std::uint8_t received_data = 0x01;  // UART_IER_RDI
inline constexpr std::uint8_t thr_empty = 0x02;      // UART_IER_THRI
inline constexpr std::uint8_t line_status = 0x04;    // UART_IER_RLSI
inline constexpr std::uint8_t modem_status = 0x08;   // UART_IER_MSI
inline constexpr std::uint8_t all = 0x0F;
}  // namespace ier_bits

// The cause in IIR bits 1-2, highest priority first: line status, received
// data, transmitter holding register empty, modem status.
namespace iir_bits {
inline constexpr std::uint8_t no_interrupt = 0x01;   // UART_IIR_NO_INT
inline constexpr std::uint8_t cause = 0x06;          // UART_IIR_ID, 8250 form
inline constexpr std::uint8_t modem_status = 0x00;   // UART_IIR_MSI
inline constexpr std::uint8_t thr_empty = 0x02;      // UART_IIR_THRI
inline constexpr std::uint8_t received_data = 0x04;  // UART_IIR_RDI
inline constexpr std::uint8_t line_status = 0x06;    // UART_IIR_RLSI
}  // namespace iir_bits

namespace lcr_bits {
inline constexpr std::uint8_t eight_data_bits = 0x03;  // UART_LCR_WLEN8 (no parity, 1 stop bit)
inline constexpr std::uint8_t set_break = 0x40;        // UART_LCR_SBC
inline constexpr std::uint8_t divisor_latch = 0x80;    // UART_LCR_DLAB
}  // namespace lcr_bits

namespace mcr_bits {
inline constexpr std::uint8_t dtr = 0x01;   // UART_MCR_DTR
inline constexpr std::uint8_t rts = 0x02;   // UART_MCR_RTS
inline constexpr std::uint8_t out1 = 0x04;  // UART_MCR_OUT1
inline constexpr std::uint8_t out2 = 0x08;  // UART_MCR_OUT2: connects the interrupt line on a PC
inline constexpr std::uint8_t loopback = 0x10;  // UART_MCR_LOOP
}  // namespace mcr_bits

namespace lsr_bits {
inline constexpr std::uint8_t data_ready = 0x01;         // UART_LSR_DR
inline constexpr std::uint8_t overrun = 0x02;            // UART_LSR_OE
inline constexpr std::uint8_t parity_error = 0x04;       // UART_LSR_PE
inline constexpr std::uint8_t framing_error = 0x08;      // UART_LSR_FE
inline constexpr std::uint8_t break_interrupt = 0x10;    // UART_LSR_BI
inline constexpr std::uint8_t thr_empty = 0x20;          // UART_LSR_THRE
inline constexpr std::uint8_t transmitter_empty = 0x40;  // UART_LSR_TEMT
// The error bits, which a read of LSR clears.
inline constexpr std::uint8_t errors = overrun | parity_error | framing_error | break_interrupt;
}  // namespace lsr_bits

namespace msr_bits {
inline constexpr std::uint8_t delta_cts = 0x01;         // UART_MSR_DCTS
inline constexpr std::uint8_t delta_dsr = 0x02;         // UART_MSR_DDSR
inline constexpr std::uint8_t trailing_edge_ri = 0x04;  // UART_MSR_TERI
inline constexpr std::uint8_t delta_dcd = 0x08;         // UART_MSR_DDCD
inline constexpr std::uint8_t cts = 0x10;               // UART_MSR_CTS
inline constexpr std::uint8_t dsr = 0x20;               // UART_MSR_DSR
inline constexpr std::uint8_t ri = 0x40;                // UART_MSR_RI
inline constexpr std::uint8_t dcd = 0x80;               // UART_MSR_DCD
// The change bits, which a read of MSR clears.
inline constexpr std::uint8_t deltas = delta_cts | delta_dsr | trailing_edge_ri | delta_dcd;
}  // namespace msr_bits

}  // namespace qrv::pc::uart
