// SCREEN.EXE NAME: writes the text screen into the file NAME (see
// write_screen in dos_side.h). The tests read it with DosBox::screen.
//
// Exit code 0, or 1 when the file could not be written.
#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "testing/dosbox/dos_side.h"

namespace {
qrv::pc::PcMachine machine;
}  // namespace

int dos_main() {
  char name[80];
  qrv::testing::command_tail(machine, name, sizeof name);
  if (name[0] == 0) return 1;
  return qrv::testing::write_screen(machine, name) == 0 ? 0 : 1;
}
