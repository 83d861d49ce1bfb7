// The engine's assertion hook in the DOS programs (see dos_assertion.h).
#include "resident/dos_assertion.h"

#include "engine/assertion.h"
#include "platform/pc/pc_machine.h"
#include "resident/speaker.h"
#include "resident/teletype.h"
#include "resident/video.h"

namespace qrv::resident {
namespace {
bool halts_machine = false;
}  // namespace

void assertion_halts_machine(bool halts) {
  halts_machine = halts;
}

}  // namespace qrv::resident

void qrv::engine::engine_assertion_failed(const char* file, int line) {
  using namespace qrv;
  // The real PC keeps its state in the processor and in globals, so a
  // machine object of its own is the program's machine.
  static pc::PcMachine machine;
  static resident::Video video(machine);
  video.set_up();
  resident::Teletype teletype(video);
  teletype.printf("\nQRV: internal error at %s line %d\n", file, line);
  if (resident::halts_machine) {
    resident::speaker_on(machine, 1000);
    machine.disable_interrupts();
    for (;;) asm volatile("hlt");
  }
  pc::Registers r;
  r.ax = 0x4CFF;
  machine.interrupt(0x21, r);
  __builtin_unreachable();
}
