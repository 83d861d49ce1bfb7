// The BIOS's timer interrupt (INT 08h, from IRQ 0 every 54.9 ms) in the host
// model of the PC: it counts the tick in the BIOS data area (wrapping at
// midnight and noting it), calls the user tick (INT 1Ch) and acknowledges the
// interrupt at the 8259.
#include "platform/pc/bios_data.h"
#include "platform/pc/pic_registers.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

namespace bios_data = pc::bios_data;

void install_bios_timer(PcModel& model) {
  model.set_service(pc::pic::vector_of_irq(0), [&model](pc::Registers&) {
    const pc::FarPointer ticks{bios_data::timer_ticks, bios_data::segment};
    std::uint32_t count = model.peek32(ticks) + 1;
    if (count >= bios_data::ticks_per_day) {
      count = 0;
      model.poke8({bios_data::timer_midnight, bios_data::segment}, 1);
    }
    model.poke32(ticks, count);
    pc::Registers user_tick;
    model.interrupt(0x1C, user_tick);
    model.out8(pc::pic::master_command, pc::pic::non_specific_eoi);
  });
}

}  // namespace qrv::testing
