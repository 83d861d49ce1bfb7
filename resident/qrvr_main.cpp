// QRVR.EXE, the resident station: the installer runs from the DOS prompt and
// leaves the station resident (installer.h, station.h).
#include <cstdint>

#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "resident/dos_assertion.h"
#include "resident/installer.h"
#include "resident/station.h"

extern "C" {
// dos.ld: absolute symbols, their addresses are their values.
extern char __transient_code_start[];
extern char __resident_data_start[];
extern char __bss_end[];
}

namespace {

qrv::pc::PcMachine machine;
qrv::resident::ResidentStation station(machine);

std::uint16_t symbol_value(const char* symbol) {
  return std::uint16_t(reinterpret_cast<std::uintptr_t>(symbol));
}

// Once resident, the station runs inside whatever program is in the
// foreground and cannot end it: a failed assertion halts the machine.
void going_resident() {
  qrv::resident::assertion_halts_machine(true);
}

}  // namespace

int dos_main() {
  qrv::resident::ProgramLayout layout;
  layout.code_paragraphs = std::uint16_t(symbol_value(__transient_code_start) / 16);
  layout.data_from = symbol_value(__resident_data_start);
  layout.data_to = symbol_value(__bss_end);
  layout.going_resident = &going_resident;
  return qrv::resident::run_installer(station, layout);
}
