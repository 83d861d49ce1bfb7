/*
 * Keeps the state of the master controller as two bytes: a request waits in irr_ until acknowledge
 * moves it to isr_, and an end-of-interrupt command clears it there. Edges, unmasking and
 * end-of-interrupt commands finish in check_requests, which asks next_request whether a level can
 * be taken and then calls on_request_. The caller passes acknowledge a level that next_request has
 * just given, as acknowledge itself checks neither the mask nor the priority.
 */
#include "testing/pc/interrupt_controller.h"

#include "platform/pc/pic_registers.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {

namespace pic = pc::pic;

namespace {

constexpr std::uint8_t bit(std::uint8_t irq) {
  return std::uint8_t(1u << irq);
}

// Bits 3 and 4 of a command tell OCW3 (bit 3) and ICW1 (bit 4) from OCW2.
constexpr std::uint8_t ocw3_flag = 0x08;
constexpr std::uint8_t icw1_flag = 0x10;

}  // namespace

InterruptControllerModel::InterruptControllerModel(std::function<void()> on_request)
    : on_request_(std::move(on_request)) {}

std::uint8_t InterruptControllerModel::read(std::uint16_t port) const {
  switch (port) {
    case pic::master_command:
      return read_isr_ ? isr_ : irr_;
    case pic::master_mask:
      return mask_;
    case pic::slave_mask:
      return slave_mask_;
    default:
      return 0;  // the slave's requests: none
  }
}

void InterruptControllerModel::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pic::master_command:
      if (value & icw1_flag) throw PcModelFault("the 8259 is not reprogrammed (ICW1 written)");
      if (value & ocw3_flag) {
        if (value == pic::read_irr || value == pic::read_isr) read_isr_ = value == pic::read_isr;
        return;
      }
      end_of_interrupt(value);
      return;
    case pic::master_mask:
      mask_ = value;
      check_requests();
      return;
    case pic::slave_mask:
      slave_mask_ = value;
      return;
    default:
      return;  // the slave's end-of-interrupt: nothing is in service there
  }
}

void InterruptControllerModel::end_of_interrupt(std::uint8_t value) {
  if (value == pic::non_specific_eoi) {
    // The scan goes from IRQ 0 upwards and stops at the first bit: with IRQ 1 and 4 in service it
    // clears 1 and leaves 4. With nothing in service the command changes nothing.
    for (std::uint8_t irq = 0; irq < 8; ++irq) {
      if (isr_ & bit(irq)) {
        isr_ = std::uint8_t(isr_ & ~bit(irq));
        break;
      }
    }
  } else if ((value & 0xF8) == pic::specific_eoi) {
    isr_ = std::uint8_t(isr_ & ~bit(value & 7));
  } else {
    throw PcModelFault("the 8259 does not know the command " + hex_word(value));
  }
  check_requests();
}

void InterruptControllerModel::set_line(std::uint8_t irq, bool high) {
  const bool was_high = lines_ & bit(irq);
  // Compares with the level kept in lines_, not with irr_: a line that stays high after
  // acknowledge has cleared its request bit makes no second request until it has fallen and risen
  // again.
  if (high == was_high) return;
  lines_ = std::uint8_t(high ? lines_ | bit(irq) : lines_ & ~bit(irq));
  if (high) {
    request(irq);
  } else {
    irr_ = std::uint8_t(irr_ & ~bit(irq));
  }
}

void InterruptControllerModel::pulse(std::uint8_t irq) {
  request(irq);
}

void InterruptControllerModel::request(std::uint8_t irq) {
  irr_ = std::uint8_t(irr_ | bit(irq));
  check_requests();
}

int InterruptControllerModel::next_request() const {
  for (std::uint8_t irq = 0; irq < 8; ++irq) {
    // An interrupt in service blocks its own level and every lower one.
    if (isr_ & bit(irq)) return -1;
    if ((irr_ & bit(irq)) && !(mask_ & bit(irq))) return irq;
  }
  return -1;
}

void InterruptControllerModel::acknowledge(std::uint8_t irq) {
  irr_ = std::uint8_t(irr_ & ~bit(irq));
  isr_ = std::uint8_t(isr_ | bit(irq));
}

void InterruptControllerModel::check_requests() {
  // Announces an old request again as long as it can be taken, so on_request_ has to bear repeated
  // calls.
  if (next_request() >= 0 && on_request_) on_request_();
}

}  // namespace qrv::testing
