// An 8250/16450 UART in the host model of the PC (pc_model.h), with the far
// side of its connector a platform/line endpoint.
//
// The registers behave as the chip's do, side effects included:
//  - offsets 0 and 1 are the divisor latch while LCR bit 7 is set; the bit
//    rate (115200 / divisor, 0 counting as 65536) goes to the endpoint when
//    the bit is cleared again;
//  - offset 0 is the receiver buffer when read and the transmitter holding
//    register when written;
//  - a read of LSR clears its error bits (overrun, parity, framing, break), a
//    read of MSR its change bits (DCTS, DDSR, TERI, DDCD), a read of the
//    receiver buffer the data-ready bit;
//  - IIR gives the pending cause of highest priority: line status, received
//    data, transmitter holding register empty, modem status; reading IIR
//    while it gives "transmitter empty" clears that cause, as does a write to
//    the holding register;
//  - the interrupt output reaches the PC's bus only while OUT2 (MCR bit 3) is
//    set;
//  - writes to offset 2 (the 16550's FIFO control) are kept but do nothing:
//    this is a 16450, without FIFO.
// The loopback mode (MCR bit 4) is not modelled: setting it is a fault.
//
// Transmission: a byte written to the holding register moves on to the shift
// register as soon as that is free, and from there to the endpoint; the shift
// register is then busy for 10 bit times at the programmed rate. So the
// holding register is free again at once for the first byte and after one
// byte time for each further one, as a program that polls LSR sees it.
// Reception: the bytes the endpoint delivers go into the receiver buffer one
// per byte time at the programmed rate (an endpoint that hands over several
// at once, as the virtual modem without port pacing does, is paced as a wire
// would pace them), each with the line errors the endpoint reports for it; a
// byte that comes while the buffer still holds an unread one overwrites it
// and sets the overrun bit, as on the chip. DTR and RTS go to the endpoint; CTS, DSR, RI
// and DCD come from it, with their change bits.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/line/endpoint.h"
#include "platform/loop/loop.h"

namespace qrv::testing {

class UartModel {
 public:
  // `on_change` is called whenever a register's contents or the interrupt
  // output may have changed (also from the loop's world timers and the
  // endpoint's listeners: it must not wait).
  UartModel(loop::Loop& loop, std::function<void()> on_change);
  ~UartModel();
  UartModel(const UartModel&) = delete;
  UartModel& operator=(const UartModel&) = delete;

  // The endpoint on the connector, or nullptr for none (nothing arrives, the
  // modem-status lines are low, bytes sent are lost).
  void attach(line::Endpoint* endpoint);
  line::Endpoint* endpoint() const { return endpoint_; }

  // Register access by offset (0-7), with every side effect.
  std::uint8_t read(std::uint8_t offset);
  void write(std::uint8_t offset, std::uint8_t value);

  bool interrupt_line() const;

  // The registers as they stand, without the side effects of reading them.
  std::uint8_t ier() const { return ier_; }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t lsr() const;
  std::uint8_t msr() const { return msr_; }
  std::uint8_t iir() const;
  std::uint8_t fcr_written() const { return fcr_; }
  std::uint8_t divisor_low() const { return dll_; }
  std::uint8_t divisor_high() const { return dlm_; }
  std::uint32_t rate_bps() const;

  // Counts of bytes, for tests.
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::uint64_t bytes_received() const { return bytes_received_; }
  std::uint64_t overruns() const { return overruns_; }

 private:
  std::uint8_t read_register(std::uint8_t offset);
  void write_register(std::uint8_t offset, std::uint8_t value);
  void write_modem_control(std::uint8_t value);
  void start_shift_register();
  void shift_register_done();
  void take_received();
  void take_modem_lines(bool report_changes);
  void apply_rate();
  loop::micros byte_time_us() const;
  std::uint16_t divisor() const { return std::uint16_t(dlm_ << 8 | dll_); }

  loop::Loop& loop_;
  std::function<void()> on_change_;
  line::Endpoint* endpoint_ = nullptr;
  loop::Timer shift_timer_;
  loop::Timer receive_timer_;  // running while a byte is coming in

  std::uint8_t dll_ = 12;  // 9600 bit/s until the program sets its own
  std::uint8_t dlm_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = 0;
  std::uint8_t msr_ = 0;
  std::uint8_t fcr_ = 0;
  std::uint8_t scr_ = 0;

  std::uint8_t receiver_buffer_ = 0;
  bool data_ready_ = false;
  std::uint8_t line_errors_ = 0;
  std::uint8_t holding_register_ = 0;
  bool holding_full_ = false;
  bool shift_busy_ = false;
  bool thr_empty_cause_ = false;

  std::uint64_t bytes_sent_ = 0;
  std::uint64_t bytes_received_ = 0;
  std::uint64_t overruns_ = 0;
};

}  // namespace qrv::testing
