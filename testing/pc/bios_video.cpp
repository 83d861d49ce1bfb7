/*
 * Carries out the video calls on the model's BIOS data area, text memory and CRT controller, so a
 * program that looks at these directly finds what the calls report. serve() unpacks the registers
 * and hands each call to a method. set_text_mode() has to come first, because the cursor, scroll
 * and segment calculations read the mode, column count and page offset that it stores. The object
 * itself holds just the bell count and the EGA setting.
 */
#include "testing/pc/bios_video.h"

#include <string>

#include "platform/pc/bios_data.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {
namespace {

namespace bda = pc::bios_data;

constexpr std::uint8_t monochrome_mode = 7;
// A space (20h) in the low byte and attribute 07h in the high byte.
constexpr std::uint16_t blank_cell = 0x0720;

}  // namespace

std::uint8_t BiosVideoModel::byte(std::uint16_t field) const {
  return model_.peek8({field, bda::segment});
}
std::uint16_t BiosVideoModel::word(std::uint16_t field) const {
  return model_.peek16({field, bda::segment});
}
void BiosVideoModel::set_byte(std::uint16_t field, std::uint8_t value) {
  model_.poke8({field, bda::segment}, value);
}
void BiosVideoModel::set_word(std::uint16_t field, std::uint16_t value) {
  model_.poke16({field, bda::segment}, value);
}

void BiosVideoModel::install() {
  for (int ah : {0x01, 0x02, 0x03, 0x06, 0x07, 0x0E, 0x0F, 0x12})
    model_.set_function(0x10, std::uint8_t(ah), [this](pc::Registers& r) { serve(r); });
}

void BiosVideoModel::set_text_mode(const TextMode& m) {
  const bool monochrome = model_.options().monochrome;
  // Pages start at multiples of 4 KB; a colour adapter has 32 KB of them, a
  // monochrome one 4 KB.
  const std::uint16_t bytes = std::uint16_t((m.columns * m.rows * 2 + 0xFFF) & ~0xFFF);
  const std::uint16_t memory_bytes = monochrome ? 0x1000 : 0x8000;
  // 80 x 25 takes 4000 bytes, rounded up to 4096, so a colour adapter has pages 0 to 7 and a
  // monochrome one only page 0. 80 x 50 takes 8000, rounded up to 8192, which leaves pages 0 to 3.
  if (std::uint32_t(m.active_page + 1) * bytes > memory_bytes)
    throw PcModelFault("no page " + std::to_string(m.active_page) + " of " +
                       std::to_string(m.columns) + " x " + std::to_string(m.rows));
  set_byte(bda::video_mode, monochrome ? monochrome_mode : 3);
  set_word(bda::columns, m.columns);
  set_word(bda::page_bytes, bytes);
  set_word(bda::page_offset, std::uint16_t(m.active_page * bytes));
  set_byte(bda::active_page, m.active_page);
  set_word(bda::crtc_port, model_.crtc().index_port());
  set_byte(bda::last_row, m.old_bios ? 0 : std::uint8_t(m.rows - 1));
  // The data area has room for eight cursor positions, and all are reset even when fewer pages fit
  // in the memory.
  for (std::uint8_t page = 0; page < 8; ++page)
    set_word(std::uint16_t(bda::cursor_positions + 2 * page), 0);
  const std::uint16_t segment = monochrome ? 0xB000 : 0xB800;
  for (std::uint16_t offset = 0; offset < memory_bytes; offset = std::uint16_t(offset + 2))
    model_.poke16({offset, segment}, blank_cell);
  set_cursor_shape(monochrome ? 0x0B0C : 0x0607);
  // Must follow the column count, page offset and active page above, since the cursor's cell is
  // worked out from them.
  set_cursor_position(m.active_page, 0);
}

std::uint16_t BiosVideoModel::page_segment() const {
  const std::uint16_t base = byte(bda::video_mode) == monochrome_mode ? 0xB000 : 0xB800;
  // A segment step is 16 bytes: page 1 of a colour 80 x 25 mode starts at byte 1000h, which gives
  // segment B900h.
  return std::uint16_t(base + word(bda::page_offset) / 16);
}

// Data area and controller are changed together so that they agree: 0607h puts 6 in the start
// register and 7 in the end register.
void BiosVideoModel::set_cursor_shape(std::uint16_t shape) {
  set_word(bda::cursor_shape, shape);
  model_.crtc().set_reg(CrtControllerModel::cursor_start, std::uint8_t(shape >> 8));
  model_.crtc().set_reg(CrtControllerModel::cursor_end, std::uint8_t(shape));
}

void BiosVideoModel::set_cursor_position(std::uint8_t page, std::uint16_t position) {
  if (page > 7) throw PcModelFault("INT 10h: page " + std::to_string(page));
  set_word(std::uint16_t(bda::cursor_positions + 2 * page), position);
  // A hidden page only has its position remembered. The controller has one cursor, and that
  // belongs to the page on display.
  if (page != byte(bda::active_page)) return;
  // The controller counts cells, not bytes, so the page offset is halved. Row 2, column 5 on page
  // 1 of an 80 x 25 mode is 2 * 80 + 5 + 2048 = 2213.
  const std::uint16_t location = std::uint16_t((position >> 8) * word(bda::columns) +
                                               (position & 0xFF) + word(bda::page_offset) / 2);
  model_.crtc().set_reg(CrtControllerModel::cursor_location_high, std::uint8_t(location >> 8));
  model_.crtc().set_reg(CrtControllerModel::cursor_location_low, std::uint8_t(location));
}

std::uint16_t BiosVideoModel::cursor_shape() const {
  return word(bda::cursor_shape);
}

std::uint16_t BiosVideoModel::cursor_position(std::uint8_t page) const {
  if (page > 7) throw PcModelFault("INT 10h: page " + std::to_string(page));
  return word(std::uint16_t(bda::cursor_positions + 2 * page));
}

void BiosVideoModel::scroll(bool up, std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                            std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
  const std::uint16_t columns = word(bda::columns);
  // A column beyond the screen's width would land in the next row's cells, so such a window is a
  // fault, as is one with its corners swapped.
  if (bottom < top || right < left || right >= columns)
    throw PcModelFault("INT 10h scroll of rows " + std::to_string(top) + "-" +
                       std::to_string(bottom) + ", columns " + std::to_string(left) + "-" +
                       std::to_string(right));
  const std::uint16_t segment = page_segment();
  const auto cell_at = [&](int row, int column) {
    return pc::FarPointer{std::uint16_t(2 * (row * columns + column)), segment};
  };
  const int height = bottom - top + 1;
  // 0 lines, or as many as the window has or more, blank it.
  const int shift = lines == 0 || lines >= height ? 0 : lines;
  // The number of rows that keep text; 0 makes every row of the window blank.
  const int moved = shift == 0 ? 0 : height - shift;
  // Rows are filled starting at the edge the text moves towards, so a row is read before it is
  // overwritten. Scrolling rows 5 to 9 up by 2 gives moved = 3: rows 5, 6 and 7 take rows 7, 8 and
  // 9, then 8 and 9 are blanked.
  for (int i = 0; i < height; ++i) {
    const int row = up ? top + i : bottom - i;
    const int from = up ? row + shift : row - shift;
    for (int column = left; column <= right; ++column) {
      const std::uint16_t cell =
          i < moved ? model_.peek16(cell_at(from, column)) : std::uint16_t(attribute << 8 | ' ');
      model_.poke16(cell_at(row, column), cell);
    }
  }
}

void BiosVideoModel::serve(pc::Registers& r) {
  constexpr std::uint8_t bell = 7;
  switch (r.ah()) {
    case 0x01:
      set_cursor_shape(r.cx);
      return;
    case 0x02:
      set_cursor_position(r.bh(), r.dx);
      return;
    case 0x03:
      r.cx = cursor_shape();
      r.dx = cursor_position(r.bh());
      return;
    case 0x06:
    case 0x07:
      scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
      return;
    case 0x0E:
      if (r.al() != bell)
        throw PcModelFault("INT 10h function 0Eh with character " + hex_word(r.al()) +
                           ": the station uses the BIOS teletype only for the bell");
      ++bells_;
      return;
    case 0x0F:
      r.ax = pc::Registers::word(std::uint8_t(word(bda::columns)), byte(bda::video_mode));
      // BL goes back as it came, since only BH carries an answer.
      r.bx = pc::Registers::word(byte(bda::active_page), r.bl());
      return;
    case 0x12:
      if (r.bl() != 0x10) break;
      if (ega_present_) {
        r.bx = 0x0003;  // colour, 256 KB
        r.cx = 0x0009;  // the switches of an EGA on a colour display
      }
      return;
    default:
      break;
  }
  // Reached by function numbers without a case and by 12h with BL other than 10h.
  throw PcModelFault("INT 10h function " + hex_word(r.ah()) + " is not in the model");
}

}  // namespace qrv::testing
