// Waiting on the resident station: a calibrated busy loop.
//
// The station waits the way a DOS program does: it keeps the processor in a
// tight loop (the machine's spin) for the length of the wait, with interrupts
// enabled, so that the serial interrupt keeps filling the receive ring and
// the BIOS keeps counting ticks. How many loop steps make a millisecond is
// measured once, when the program goes resident, against the BIOS tick
// counter (one tick is 54.925 ms); until then, and on a machine whose tick
// counter does not move, 896 steps are taken for a millisecond.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::resident {

class DelayLoop {
 public:
  static constexpr std::uint16_t default_loops_per_ms = 896;
  // Each of the two waits of the calibration gives up after this many steps.
  static constexpr std::uint32_t calibration_steps_max = 20u * 65536u;

  explicit DelayLoop(pc::Machine& machine) : machine_(machine) {}

  // Measures loops_per_ms: from one change of the BIOS tick counter to the
  // next. Only the first call measures; later ones do nothing.
  void calibrate();
  // Loop steps in one tick of the BIOS to loops per millisecond, 1..65535.
  static std::uint16_t loops_per_ms_of(std::uint32_t steps_per_bios_tick);

  // Waits `ms` milliseconds; 0 returns at once.
  void delay_ms(std::uint16_t ms);

  std::uint16_t loops_per_ms() const { return loops_per_ms_; }
  bool calibrated() const { return calibrated_; }

 private:
  pc::Machine& machine_;
  std::uint16_t loops_per_ms_ = default_loops_per_ms;
  bool calibrated_ = false;
};

}  // namespace qrv::resident
