// The resident station's serial driver: an 8250/16450/16550 UART programmed
// through its ports, reception by interrupt into a ring, transmission polled
// a byte at a time.
//
// How it is driven:
//  - the installer fills a PortRecord from the setup (uart_select_port, the
//    CTS mask) and calls uart_install just before the program goes resident:
//    the UART rests with DTR and RTS on, OUT2 off, no interrupt enabled, the
//    IRQ unmasked and the vector hooked;
//  - the resident task's first run attaches the ring (uart_set_rx_buffer) and
//    switches reception on (uart_enable_receive); from then on uart_isr puts
//    every byte that arrives into the ring, and uart_get_byte takes them out;
//  - uart_put_byte waits (counting BIOS ticks) for an empty transmitter and
//    the modem-status lines of the CTS mask, then writes the byte;
//  - uart_disable_all shuts every registered port down before the program
//    leaves memory.
// The ring, its count and the read-modify-writes of IER, MCR and the 8259's
// mask are changed only with interrupts disabled; uart_isr runs with them
// disabled throughout. The 16550's FIFO is never enabled; the line format is
// always 8 data bits, no parity, 1 stop bit.
//
// The driver keeps a list of the ports registered with uart_install: their
// count and the lowest record, the records being one array. The resident
// station registers exactly one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/machine.h"
#include "resident/hooks.h"

namespace qrv::resident {

// A row of the port table: the UART's base address and its IRQ line.
struct UartPort {
  std::uint16_t base;
  std::uint8_t irq;
};
// The ports the setup can name, 1 to 4. Ports 3 and 4 share IRQ 5.
inline constexpr UartPort uart_ports[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 5}, {0x2E8, 5}};

// The vector an IRQ of the master 8259 arrives on.
constexpr std::uint8_t uart_vector(std::uint8_t irq) {
  return std::uint8_t(8 + irq);
}

class UartDriver;
struct PortRecord;
// A handler of one interrupt cause, indexed by IIR bits 1-2.
using UartHandler = void (*)(UartDriver& driver, PortRecord& record);

namespace uart_cause {
inline constexpr std::uint8_t modem_status = 0;
inline constexpr std::uint8_t transmitter_empty = 1;
inline constexpr std::uint8_t received_data = 2;
inline constexpr std::uint8_t line_status = 3;
}  // namespace uart_cause

// One serial port, as the driver keeps it. The first fields are read by a
// later start of the program through far memory (to shut an installed
// copy's port down), so their places are fixed.
struct PortRecord {
  // The interrupt identification register, base + 2; the driver reaches
  // every other register relative to it.
  std::uint16_t iir_port = uart_ports[0].base + 2;
  std::uint8_t irq = uart_ports[0].irq;
  // The modem-status bits that must all be set before a byte is written:
  // CTS normally, none when the setup's option b is on.
  std::uint8_t cts_mask = 0x10;
  // The last value written to IER; receiver line status to begin with.
  std::uint8_t ier_shadow = 0x04;
  UartHandler handlers[4] = {};
  // The receive ring: [rx_start, rx_end), the interrupt handler stores at
  // rx_head, uart_get_byte takes at rx_tail, rx_count bytes wait.
  std::uint8_t* rx_start = nullptr;
  std::uint8_t* rx_end = nullptr;
  std::uint8_t* rx_head = nullptr;
  std::uint8_t* rx_tail = nullptr;
  std::uint16_t rx_size = 0;
  std::uint16_t rx_count = 0;
};
static_assert(offsetof(PortRecord, iir_port) == 0);
static_assert(offsetof(PortRecord, irq) == 2);
static_assert(offsetof(PortRecord, cts_mask) == 3);
static_assert(offsetof(PortRecord, ier_shadow) == 4);

// Takes the address and IRQ of port `port_number` (1..4) into the record.
void uart_select_port(PortRecord& record, std::uint8_t port_number);

// The I/O address of the register at `offset` (uart_registers.h) of the
// record's UART.
constexpr std::uint16_t uart_register(const PortRecord& record, std::uint8_t offset) {
  return std::uint16_t(record.iir_port - 2 + offset);
}

// Masks the IRQ at the 8259 that serves it and writes 0 to FCR, IER and MCR
// of the UART whose IIR is at `iir_port` (DTR drops), with interrupts
// disabled: what uart_disable_all does for each port, and what the removal
// of an installed copy does for that copy's port.
void uart_shut_down(pc::Machine& machine, std::uint16_t iir_port, std::uint8_t irq);

class UartDriver {
 public:
  // uart_put_byte's result has this bit set when the wait ran out.
  static constexpr std::uint16_t timed_out = 0x8000;

  UartDriver(pc::Machine& machine, HookList& hooks) : machine_(machine), hooks_(hooks) {}
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  // Registers the record (it becomes the current port), brings the UART and
  // the 8259 to rest and hooks the port's vector.
  void uart_install(PortRecord& record);
  // Attaches the receive ring of the current port. The threshold would be
  // where a fuller ring holds the sender back; the driver has no flow
  // control, and the station always passes the ring's size, which never
  // triggers.
  void uart_set_rx_buffer(std::uint8_t* buffer, std::uint16_t size, std::uint16_t threshold);
  // Enables the received-data and line-status interrupts, connects the
  // interrupt line (OUT2), unmasks the IRQ and from then on stores every
  // byte in the ring.
  void uart_enable_receive();
  // The next byte of the ring (0..255), or -1 at once when it is empty.
  std::int16_t uart_get_byte();
  // Waits until the transmitter holding register is empty and the CTS mask's
  // lines are set, for at most `ticks` changes of the BIOS tick counter (the
  // first, partial tick counting as a whole one; 0 stands for 65536), then
  // writes the byte.
  // Gives LSR x 256 + MSR as read before the write, or as last read with
  // `timed_out` set (negative) when the wait ran out and nothing was written.
  std::int16_t uart_put_byte(std::uint8_t byte, std::uint16_t ticks);
  // 115200 / divisor bit/s, and the line control (its divisor-latch and
  // break bits cleared).
  void uart_set_divisor(std::uint16_t divisor, std::uint8_t line_control);
  // DTR and RTS (bits 0 and 1) as given; OUT2 stays as it is, and loopback
  // is never set.
  void uart_set_modem_control(std::uint8_t bits);
  // Masks every registered port's IRQ and writes 0 to its FCR, IER and MCR
  // (DTR drops).
  void uart_disable_all();

  // The handler of the port's interrupt vector: acknowledges the interrupt
  // at the 8259 first, then serves every pending cause, as IIR names them,
  // until none is left. It never calls the vector's previous owner.
  static pc::InterruptAction uart_isr(void* context, pc::Registers& registers);

  pc::Machine& machine() const { return machine_; }
  PortRecord* current_port() const { return current_; }
  std::uint8_t port_count() const { return port_count_; }
  // The hook entry of the port's vector.
  const HookEntry& hook_entry() const { return hook_entry_; }

 private:
  // The current port; the driver's operations need uart_install first.
  PortRecord& port() const;
  void set_irq_masked(std::uint8_t irq, bool masked);

  pc::Machine& machine_;
  HookList& hooks_;
  HookEntry hook_entry_;
  PortRecord* first_port_ = nullptr;
  std::uint8_t port_count_ = 0;
  PortRecord* current_ = nullptr;
};

}  // namespace qrv::resident
