#include "resident/uart.h"

#include "engine/assertion.h"
#include "platform/pc/bios_data.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"

namespace qrv::resident {

namespace uart = pc::uart;
namespace pic = pc::pic;
using pc::InterruptsDisabled;

namespace {

// The fixed pause between the steps of bringing a UART to rest, in steps of
// the delay loop.
constexpr std::uint32_t settle_steps = 1000;

// Out of line: each call of the machine is a virtual call, which takes many
// bytes of 16-bit code at every place it is made.
[[gnu::noinline]] std::uint8_t read_register(UartDriver& driver, const PortRecord& record,
                                             std::uint8_t offset) {
  return driver.machine().in8(uart_register(record, offset));
}
[[gnu::noinline]] void write_register(UartDriver& driver, const PortRecord& record,
                                      std::uint8_t offset, std::uint8_t value) {
  driver.machine().out8(uart_register(record, offset), value);
}

// The handlers of the interrupt causes. They run inside uart_isr, with
// interrupts disabled.

void read_modem_status(UartDriver& driver, PortRecord& record) {
  read_register(driver, record, uart::msr);
}

void ignore_transmitter_empty(UartDriver&, PortRecord&) {}

void drop_received_byte(UartDriver& driver, PortRecord& record) {
  read_register(driver, record, uart::rx);
}

// A byte that finds the ring full is lost; the bytes waiting stay as they
// are.
void store_received_byte(UartDriver& driver, PortRecord& record) {
  const std::uint8_t byte = read_register(driver, record, uart::rx);
  if (record.rx_count + 1 > record.rx_size) return;
  *record.rx_head = byte;
  ++record.rx_count;
  if (++record.rx_head == record.rx_end) record.rx_head = record.rx_start;
}

// A byte with a line error is dropped; reading LSR clears the condition.
// Damaged data shows up as a failed block check in the protocol.
void read_line_status(UartDriver& driver, PortRecord& record) {
  read_register(driver, record, uart::rx);
  read_register(driver, record, uart::lsr);
}

}  // namespace

void uart_select_port(PortRecord& record, std::uint8_t port_number) {
  engine::engine_assert(port_number >= 1 && port_number <= 4);
  const UartPort& port = uart_ports[port_number - 1];
  record.iir_port = std::uint16_t(port.base + uart::iir);
  record.irq = port.irq;
}

PortRecord& UartDriver::port() const {
  engine::engine_assert(current_ != nullptr);
  return *current_;
}

void UartDriver::set_irq_masked(std::uint8_t irq, bool masked) {
  const std::uint16_t mask_port = irq < 8 ? pic::master_mask : pic::slave_mask;
  const auto bit = std::uint8_t(1u << (irq & 7));
  const std::uint8_t mask = machine_.in8(mask_port);
  machine_.out8(mask_port, masked ? std::uint8_t(mask | bit) : std::uint8_t(mask & ~bit));
}

void UartDriver::uart_install(PortRecord& record) {
  ++port_count_;
  current_ = &record;
  if (first_port_ == nullptr || &record < first_port_) first_port_ = &record;
  record.handlers[uart_cause::modem_status] = read_modem_status;
  record.handlers[uart_cause::transmitter_empty] = ignore_transmitter_empty;
  record.handlers[uart_cause::received_data] = drop_received_byte;
  record.handlers[uart_cause::line_status] = read_line_status;

  InterruptsDisabled off(machine_);
  set_irq_masked(record.irq, false);
  // To rest: no interrupt enabled, every pending condition read away, DTR
  // and RTS on and OUT2 off, so that nothing reaches the processor yet.
  write_register(*this, record, uart::ier, 0);
  write_register(*this, record, uart::mcr, 0x0F);
  machine_.spin(settle_steps);
  write_register(*this, record, uart::mcr, 0x0B);
  machine_.spin(settle_steps);
  read_register(*this, record, uart::lsr);
  machine_.spin(settle_steps);
  read_register(*this, record, uart::msr);
  machine_.spin(settle_steps);
  read_register(*this, record, uart::rx);
  machine_.spin(settle_steps);
  read_register(*this, record, uart::iir);
  write_register(*this, record, uart::mcr, uart::mcr_bits::dtr | uart::mcr_bits::rts);
  // Whatever was pending at the 8259 from before is over.
  machine_.out8(pic::master_command, std::uint8_t(pic::specific_eoi + (record.irq & 7)));
  machine_.out8(pic::master_command, pic::non_specific_eoi);
  hooks_.hook_vector(uart_vector(record.irq),
                     machine_.bind_interrupt_entry(interrupt_entry::serial, uart_isr, this),
                     hook_entry_);
}

void UartDriver::uart_set_rx_buffer(std::uint8_t* buffer, std::uint16_t size,
                                    std::uint16_t /*threshold*/) {
  InterruptsDisabled off(machine_);
  PortRecord& record = port();
  record.rx_start = record.rx_head = record.rx_tail = buffer;
  record.rx_end = buffer + size;
  record.rx_size = size;
  record.rx_count = 0;
}

void UartDriver::uart_enable_receive() {
  InterruptsDisabled off(machine_);
  PortRecord& record = port();
  record.ier_shadow |= uart::ier_bits::received_data;
  write_register(*this, record, uart::ier, record.ier_shadow);
  read_register(*this, record, uart::msr);
  read_register(*this, record, uart::lsr);
  write_register(*this, record, uart::mcr,
                 std::uint8_t(read_register(*this, record, uart::mcr) | uart::mcr_bits::out2));
  read_register(*this, record, uart::iir);
  set_irq_masked(record.irq, false);
  record.handlers[uart_cause::received_data] = store_received_byte;
}

std::int16_t UartDriver::uart_get_byte() {
  InterruptsDisabled off(machine_);
  PortRecord& record = port();
  if (record.rx_count == 0) return -1;
  const std::uint8_t byte = *record.rx_tail;
  --record.rx_count;
  if (++record.rx_tail == record.rx_end) record.rx_tail = record.rx_start;
  return byte;
}

std::int16_t UartDriver::uart_put_byte(std::uint8_t byte, std::uint16_t ticks) {
  const PortRecord& record = port();
  const pc::FarPointer tick_counter{pc::bios_data::timer_ticks, pc::bios_data::segment};
  std::uint8_t tick = machine_.read8(tick_counter.segment, tick_counter.offset);
  for (;;) {
    std::uint16_t status;
    {
      InterruptsDisabled off(machine_);
      const std::uint8_t lsr = read_register(*this, record, uart::lsr);
      const std::uint8_t msr = read_register(*this, record, uart::msr);
      status = std::uint16_t(lsr << 8 | msr);
      if ((lsr & uart::lsr_bits::thr_empty) && (msr & record.cts_mask) == record.cts_mask) {
        write_register(*this, record, uart::tx, byte);
        return std::int16_t(status);
      }
    }
    // Interrupts are enabled between the polls, so that reception and the
    // timer go on while the byte waits.
    const std::uint8_t now = machine_.read8(tick_counter.segment, tick_counter.offset);
    if (now == tick) continue;
    if (--ticks == 0) return std::int16_t(status | timed_out);
    tick = now;
  }
}

void UartDriver::uart_set_divisor(std::uint16_t divisor, std::uint8_t line_control) {
  InterruptsDisabled off(machine_);
  const PortRecord& record = port();
  write_register(*this, record, uart::lcr, uart::lcr_bits::divisor_latch);
  write_register(*this, record, uart::dlm, std::uint8_t(divisor >> 8));
  write_register(*this, record, uart::dll, std::uint8_t(divisor));
  write_register(*this, record, uart::lcr, std::uint8_t(line_control & 0x3F));
}

void UartDriver::uart_set_modem_control(std::uint8_t bits) {
  InterruptsDisabled off(machine_);
  const PortRecord& record = port();
  constexpr std::uint8_t kept = uart::mcr_bits::out2;
  constexpr std::uint8_t never = uart::mcr_bits::out2 | uart::mcr_bits::loopback;
  write_register(*this, record, uart::mcr,
                 std::uint8_t((read_register(*this, record, uart::mcr) & kept) | (bits & ~never)));
}

void uart_shut_down(pc::Machine& machine, std::uint16_t iir_port, std::uint8_t irq) {
  InterruptsDisabled off(machine);
  const std::uint16_t mask_port = irq < 8 ? pic::master_mask : pic::slave_mask;
  machine.out8(mask_port, std::uint8_t(machine.in8(mask_port) | 1u << (irq & 7)));
  const auto port = [iir_port](std::uint8_t offset) {
    return std::uint16_t(iir_port - uart::iir + offset);
  };
  machine.out8(port(uart::fcr), 0);
  machine.out8(port(uart::ier), 0);
  machine.out8(port(uart::mcr), 0);
}

void UartDriver::uart_disable_all() {
  InterruptsDisabled off(machine_);
  for (std::uint8_t i = 0; i < port_count_; ++i)
    uart_shut_down(machine_, first_port_[i].iir_port, first_port_[i].irq);
}

pc::InterruptAction UartDriver::uart_isr(void* context, pc::Registers&) {
  auto& driver = *static_cast<UartDriver*>(context);
  pc::Machine& machine = driver.machine_;
  // Acknowledged first: a cause that comes up while this runs raises a new
  // request, served by the next interrupt.
  machine.out8(pic::master_command, pic::non_specific_eoi);
  PortRecord& record = driver.port();
  for (;;) {
    const std::uint8_t iir = read_register(driver, record, uart::iir);
    if (iir & uart::iir_bits::no_interrupt) break;
    record.handlers[(iir & uart::iir_bits::cause) >> 1](driver, record);
  }
  return pc::InterruptAction::return_to_caller();
}

}  // namespace qrv::resident
