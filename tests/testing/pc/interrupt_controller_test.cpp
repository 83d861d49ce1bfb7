// The 8259 of the PC model as a pure rule: which request the processor takes
// for a state of requests, mask and interrupts in service, and what each
// end-of-interrupt command clears.
#include "testing/pc/interrupt_controller.h"

#include <gtest/gtest.h>

#include "platform/pc/pic_registers.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {
namespace {

namespace pic = pc::pic;

// Each case builds a new controller and brings it into its state by pulses, acknowledgements and
// mask writes, so no case depends on another. The expected value is the number of the line taken,
// or -1 for none.
TEST(InterruptController, TheRequestTakenFollowsPriorityMaskAndInService) {
  struct Case {
    const char* what;
    std::uint8_t requests;  // lines pulsed
    std::uint8_t mask;
    std::uint8_t in_service;  // taken before (and not ended)
    int taken;
  };
  const Case cases[] = {
      {"nothing requested", 0x00, 0x00, 0x00, -1},
      {"one request", 0x10, 0x00, 0x00, 4},
      {"the lowest number first", 0x18, 0x00, 0x00, 3},
      {"a masked request waits", 0x10, 0x10, 0x00, -1},
      {"a masked one does not hide another", 0x11, 0x01, 0x00, 4},
      {"in service blocks its own level", 0x01, 0x00, 0x01, -1},
      {"in service blocks lower levels", 0x10, 0x00, 0x01, -1},
      {"a higher level nests", 0x01, 0x00, 0x10, 0},
  };
  for (const Case& c : cases) {
    InterruptControllerModel controller(nullptr);
    // Everything is unmasked first, so the set-up does not depend on the mask the controller
    // starts with.
    controller.write(pic::master_mask, 0x00);
    // No case has more than one bit in service, so this rising order never puts a lower level on
    // top of a higher one.
    for (std::uint8_t irq = 0; irq < 8; ++irq) {
      if (c.in_service & (1 << irq)) {
        controller.pulse(irq);
        controller.acknowledge(irq);
      }
    }
    for (std::uint8_t irq = 0; irq < 8; ++irq)
      if (c.requests & (1 << irq)) controller.pulse(irq);
    controller.write(pic::master_mask, c.mask);
    EXPECT_EQ(controller.next_request(), c.taken) << c.what;
  }
}

TEST(InterruptController, EndOfInterruptCommands) {
  struct Case {
    const char* what;
    std::uint8_t command;
    std::uint8_t in_service_after;
  };
  // IRQs 0, 3 and 4 in service (4 was interrupted by 3, which 0 interrupted).
  const Case cases[] = {
      {"non-specific ends the highest priority", pic::non_specific_eoi, 0x18},
      {"specific 60h+4 ends level 4", pic::specific_eoi + 4, 0x09},
      {"specific 60h+3 ends level 3", pic::specific_eoi + 3, 0x11},
      {"specific for a level not in service", pic::specific_eoi + 5, 0x19},
  };
  for (const Case& c : cases) {
    InterruptControllerModel controller(nullptr);
    controller.write(pic::master_mask, 0x00);
    // The lowest priority goes first so that each later request may interrupt the one before. The
    // result is 0x19, bits 0, 3 and 4; ending level 4 clears 0x10 and leaves 0x09.
    for (std::uint8_t irq : {std::uint8_t(4), std::uint8_t(3), std::uint8_t(0)}) {
      controller.pulse(irq);
      controller.acknowledge(irq);
    }
    controller.write(pic::master_command, c.command);
    EXPECT_EQ(controller.in_service(), c.in_service_after) << c.what;
  }
}

TEST(InterruptController, ALevelLineRequestsOnItsRisingEdgeAndWithdrawsWhenItFalls) {
  int calls = 0;
  InterruptControllerModel controller([&] { ++calls; });
  // 0xEF has just bit 4 clear, and a clear bit lets the line through.
  controller.write(pic::master_mask, 0xEF);  // only IRQ 4
  controller.set_line(4, true);
  EXPECT_EQ(controller.requests(), 0x10);
  EXPECT_EQ(controller.next_request(), 4);
  EXPECT_EQ(calls, 1);
  controller.set_line(4, true);
  EXPECT_EQ(calls, 1) << "no new edge while the line stays high";
  controller.set_line(4, false);
  EXPECT_EQ(controller.requests(), 0x00) << "the request is withdrawn with the line";
  controller.set_line(4, true);
  controller.acknowledge(4);
  // The acknowledgement moves the request into service, and the line, still high, does not raise
  // it again.
  EXPECT_EQ(controller.requests(), 0x00);
  EXPECT_EQ(controller.in_service(), 0x10);
  controller.set_line(3, true);
  EXPECT_EQ(calls, 2) << "a masked edge is not one the processor could take";
  // The command port returns whichever register was selected last, so the selection comes before
  // the read.
  controller.write(pic::master_command, pic::read_isr);
  EXPECT_EQ(controller.read(pic::master_command), 0x10);
  controller.write(pic::master_command, pic::read_irr);
  // A masked line still shows as a request, here bit 3.
  EXPECT_EQ(controller.read(pic::master_command), 0x08);
  EXPECT_THROW(controller.write(pic::master_command, 0x11), PcModelFault) << "ICW1";
}

}  // namespace
}  // namespace qrv::testing
