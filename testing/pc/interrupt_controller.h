// The PC's 8259 interrupt controllers in the host model of the PC (pc_model.h):
// the master in full as the BIOS programs it (edge-triggered, fully nested,
// IRQ 0 highest, vectors 08h-0Fh), the slave only as its mask register.
//
// A device raises a request on a rising edge of its line: the request bit
// (IRR) is set, and stays set until the processor takes the interrupt, unless
// the line falls again before that (then the request is withdrawn; a real
// 8259 would give a spurious IRQ 7 instead, which nothing here relies on).
// The processor takes the highest-priority request that is not masked and
// not behind an interrupt in service of the same or a higher priority; taking
// it moves its bit from IRR to ISR. An end-of-interrupt command clears an ISR
// bit: the specific one (60h + level) that level's, the non-specific one
// (20h) the highest-priority bit set.
#pragma once

#include <cstdint>
#include <functional>

namespace qrv::testing {

class InterruptControllerModel {
 public:
  // `on_request` is called when a request that the processor could take
  // appears (a new edge, an unmasking, an end-of-interrupt uncovering one).
  explicit InterruptControllerModel(std::function<void()> on_request);

  // The ports 20h, 21h, A0h and A1h.
  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value);

  // A device's interrupt line (IRQ 0-7).
  void set_line(std::uint8_t irq, bool high);
  // A rising edge and the line low again at once (the timer's output).
  void pulse(std::uint8_t irq);

  // The IRQ the processor would take now if its interrupt flag allowed, or
  // -1. acknowledge() takes it.
  int next_request() const;
  void acknowledge(std::uint8_t irq);

  std::uint8_t mask() const { return mask_; }
  std::uint8_t slave_mask() const { return slave_mask_; }
  std::uint8_t requests() const { return irr_; }
  std::uint8_t in_service() const { return isr_; }

 private:
  void request(std::uint8_t irq);
  void end_of_interrupt(std::uint8_t value);
  void check_requests();

  std::function<void()> on_request_;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t lines_ = 0;
  // The BIOS leaves the timer, the keyboard, the cascade and the floppy
  // unmasked.
  std::uint8_t mask_ = 0xB8;
  std::uint8_t slave_mask_ = 0xFF;
  bool read_isr_ = false;  // OCW3: a read of 20h gives ISR instead of IRR
};

}  // namespace qrv::testing
