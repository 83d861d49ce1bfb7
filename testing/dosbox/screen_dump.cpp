// SCREEN.EXE NAME: writes the text screen into the file NAME: the columns and
// the rows (a 16-bit word each, low byte first), then the character and
// attribute byte of every cell of the active page, row by row, as they stand
// in video memory. The tests read it with DosBox::screen.
//
// Exit code 0, or 1 when the file could not be written.
#include <cstdint>

#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "testing/dosbox/dos_side.h"

namespace {

constexpr std::uint16_t bios_data = 0x40;
constexpr std::uint16_t bios_video_mode = 0x49;
constexpr std::uint16_t bios_columns = 0x4A;
constexpr std::uint16_t bios_page_offset = 0x4E;
constexpr std::uint16_t bios_rows_minus_1 = 0x84;
constexpr std::uint8_t monochrome_mode = 7;

constexpr std::uint16_t cells_max = 132 * 60;
std::uint8_t dump[4 + 2 * cells_max];

qrv::pc::PcMachine machine;

}  // namespace

int dos_main() {
  char name[80];
  qrv::testing::command_tail(machine, name, sizeof name);
  if (name[0] == 0) return 1;

  const std::uint8_t mode = machine.read8(bios_data, bios_video_mode);
  const std::uint16_t columns = machine.read16(bios_data, bios_columns);
  std::uint16_t rows = std::uint16_t(machine.read8(bios_data, bios_rows_minus_1) + 1);
  // Old BIOSes leave the rows byte 0.
  if (rows < 9 || rows > 70) rows = 25;
  std::uint16_t cells = std::uint16_t(columns * rows);
  if (cells > cells_max) cells = cells_max;
  const std::uint16_t segment = mode == monochrome_mode ? 0xB000 : 0xB800;

  dump[0] = std::uint8_t(columns);
  dump[1] = std::uint8_t(columns >> 8);
  dump[2] = std::uint8_t(rows);
  dump[3] = std::uint8_t(rows >> 8);
  machine.copy_from(dump + 4, {machine.read16(bios_data, bios_page_offset), segment},
                    std::uint16_t(2 * cells));
  return qrv::testing::write_file(machine, name, dump, std::uint16_t(4 + 2 * cells)) == 0 ? 0 : 1;
}
