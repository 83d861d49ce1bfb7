#include "resident/delay.h"

#include "platform/pc/bios_data.h"

namespace qrv::resident {

std::uint16_t DelayLoop::loops_per_ms_of(std::uint32_t steps_per_bios_tick) {
  // A BIOS tick is 54.925 ms = 3680 / 67 ms. In two parts, so that no
  // count overflows 32 bits (the DOS build has no 64-bit division).
  const std::uint32_t per_ms =
      steps_per_bios_tick / 3680u * 67u + steps_per_bios_tick % 3680u * 67u / 3680u;
  if (per_ms < 1) return 1;
  if (per_ms > 0xFFFF) return 0xFFFF;
  return std::uint16_t(per_ms);
}

void DelayLoop::calibrate() {
  if (calibrated_) return;
  calibrated_ = true;
  const pc::FarPointer bios_ticks{pc::bios_data::timer_ticks, pc::bios_data::segment};
  // The BIOS counts only while interrupts are enabled.
  const std::uint16_t flags = machine_.disable_interrupts();
  machine_.enable_interrupts();
  // To the next change of the counter first, so that the count below starts
  // at the beginning of a tick.
  if (machine_.spin_until_changed(bios_ticks, calibration_steps_max) == calibration_steps_max) {
    loops_per_ms_ = default_loops_per_ms;
  } else {
    loops_per_ms_ = loops_per_ms_of(machine_.spin_until_changed(bios_ticks, calibration_steps_max));
  }
  machine_.restore_interrupts(flags);
}

void DelayLoop::delay_ms(std::uint16_t ms) {
  if (ms == 0) return;
  machine_.spin(std::uint32_t(ms) * loops_per_ms_);
}

}  // namespace qrv::resident
