// The DOS kernel's own functions in the host model of the PC (INT 21h): the
// vector table (25h, 35h), the version (30h), the busy flags (34h), the date
// and time from the loop's local time (2Ah, 2Ch), and the ends of a program
// (4Ch, and 31h that keeps it resident), which the model records and turns
// into a ProgramEnded exception for PcModel::run_program.
#include "platform/loop/loop.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

using pc::Registers;

namespace {

// 0 for Sunday, as DOS gives it.
std::uint8_t day_of_week(int year, int month, int day) {
  // Days from 1 March of year 0, then from a known Sunday.
  const int y = month <= 2 ? year - 1 : year;
  const int m = month <= 2 ? month + 9 : month - 3;
  const long days = 365L * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day;
  return std::uint8_t((days + 2) % 7);
}

}  // namespace

void install_dos_kernel(PcModel& model) {
  constexpr std::uint8_t dos = 0x21;
  model.set_function(dos, 0x25, [&model](Registers& r) { model.set_vector(r.al(), {r.dx, r.ds}); });
  model.set_function(dos, 0x35, [&model](Registers& r) {
    const pc::FarPointer handler = model.vector(r.al());
    r.bx = handler.offset;
    r.es = handler.segment;
  });
  model.set_function(dos, 0x30, [&model](Registers& r) {
    r.ax = Registers::word(model.dos_minor(), model.dos_major());
    r.bx = 0xFF00;  // OEM FFh, no serial number
    r.cx = 0;
  });
  model.set_function(dos, 0x34, [&model](Registers& r) {
    const pc::FarPointer in_dos = model.in_dos_address();
    r.bx = in_dos.offset;
    r.es = in_dos.segment;
  });
  model.set_function(dos, 0x2A, [&model](Registers& r) {
    const loop::LocalTime t = model.loop().local_time();
    r.cx = std::uint16_t(t.year);
    r.dx = Registers::word(std::uint8_t(t.month), std::uint8_t(t.day));
    r.ax = Registers::word(r.ah(), day_of_week(t.year, t.month, t.day));
  });
  model.set_function(dos, 0x2C, [&model](Registers& r) {
    const loop::LocalTime t = model.loop().local_time();
    r.cx = Registers::word(std::uint8_t(t.hour), std::uint8_t(t.minute));
    r.dx = Registers::word(std::uint8_t(t.second), std::uint8_t(t.hundredths));
  });
  model.set_function(dos, 0x4C, [](Registers& r) {
    throw ProgramEnded{{ProgramEnd::Kind::exited, r.al(), 0}};
  });
  model.set_function(dos, 0x31, [](Registers& r) {
    throw ProgramEnded{{ProgramEnd::Kind::stayed_resident, r.al(), r.dx}};
  });
}

}  // namespace qrv::testing
