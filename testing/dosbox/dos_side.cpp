/*
 * Reads the command tail and the text screen from DOS and BIOS memory and writes files with INT
 * 21h calls, all through the machine object passed in. write_screen builds its dump in a static
 * buffer and hands it to write_file. Report collects its lines in memory: check passes a failure
 * to line, which formats it, and add appends the result with a DOS line end.
 */
#include "testing/dosbox/dos_side.h"

#include <cstdarg>

#include "engine/format.h"

namespace qrv::testing {

void command_tail(pc::Machine& machine, char* out, std::uint16_t capacity) {
  constexpr std::uint16_t tail_offset = 0x80;
  const std::uint16_t psp = machine.psp_segment();
  // The length byte stands at 80h and the text starts at 81h: for " FREE A" the length is 7, one
  // blank is skipped and six characters are copied.
  const std::uint8_t length = machine.read8(psp, tail_offset);
  std::uint16_t from = 0;
  while (from < length && machine.read8(psp, std::uint16_t(tail_offset + 1 + from)) == ' ') ++from;
  std::uint16_t n = 0;
  for (; from < length && n + 1 < capacity; ++from, ++n)
    out[n] = char(machine.read8(psp, std::uint16_t(tail_offset + 1 + from)));
  out[n] = 0;
}

std::uint16_t write_file(pc::Machine& machine, const char* name, const void* data,
                         std::uint16_t bytes) {
  const pc::FarPointer name_at = machine.far_address(name);
  pc::Registers r;
  r.ax = 0x3C00;  // create, attributes 0
  r.cx = 0;
  r.ds = name_at.segment;
  r.dx = name_at.offset;
  machine.interrupt(0x21, r);
  if (r.carry()) return r.ax;
  const std::uint16_t handle = r.ax;

  const pc::FarPointer data_at = machine.far_address(data);
  r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = bytes;
  r.ds = data_at.segment;
  r.dx = data_at.offset;
  machine.interrupt(0x21, r);
  // DOS can write fewer bytes than asked without setting carry, as on a full disk, so the count is
  // compared too.
  const std::uint16_t error = r.carry() ? r.ax : r.ax != bytes ? 0xFFFF : 0;

  // The handle is closed even after a failed write, and the write's error is returned rather than
  // the close's.
  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  machine.interrupt(0x21, r);
  if (error == 0 && r.carry()) return r.ax;
  return error;
}

std::uint16_t write_screen(pc::Machine& machine, const char* name) {
  constexpr std::uint16_t bios_data = 0x40;
  constexpr std::uint16_t bios_video_mode = 0x49;
  constexpr std::uint16_t bios_columns = 0x4A;
  constexpr std::uint16_t bios_page_offset = 0x4E;
  constexpr std::uint16_t bios_rows_minus_1 = 0x84;
  constexpr std::uint8_t monochrome_mode = 7;
  constexpr std::uint16_t cells_max = 132 * 60;
  static std::uint8_t dump[4 + 2 * cells_max];

  const std::uint8_t mode = machine.read8(bios_data, bios_video_mode);
  const std::uint16_t columns = machine.read16(bios_data, bios_columns);
  std::uint16_t rows = std::uint16_t(machine.read8(bios_data, bios_rows_minus_1) + 1);
  // Old BIOSes leave the rows byte 0.
  if (rows < 9 || rows > 70) rows = 25;
  // 80 columns and 25 rows give 2000 cells, so a file of 4004 bytes with the header.
  std::uint16_t cells = std::uint16_t(columns * rows);
  if (cells > cells_max) cells = cells_max;
  const std::uint16_t segment = mode == monochrome_mode ? 0xB000 : 0xB800;

  dump[0] = std::uint8_t(columns);
  dump[1] = std::uint8_t(columns >> 8);
  dump[2] = std::uint8_t(rows);
  dump[3] = std::uint8_t(rows >> 8);
  // Starting at the BIOS page offset matters when a page other than 0 is displayed.
  machine.copy_from(dump + 4, {machine.read16(bios_data, bios_page_offset), segment},
                    std::uint16_t(2 * cells));
  return write_file(machine, name, dump, std::uint16_t(4 + 2 * cells));
}

void Report::add(const char* line_text) {
  for (const char* p = line_text; *p && length + 3 < sizeof text; ++p) text[length++] = *p;
  text[length++] = '\r';
  text[length++] = '\n';
}

void Report::line(const char* format, ...) {
  char buffer[160];
  va_list args;
  va_start(args, format);
  engine::format_text_v(buffer, sizeof buffer, format, args);
  va_end(args);
  add(buffer);
}

void Report::check(bool held, const char* what) {
  if (held) return;
  ++failures;
  line("FAIL %s", what);
}

}  // namespace qrv::testing
