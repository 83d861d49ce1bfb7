/*
 * Turns text-screen drawing into word writes to video memory, with a few small functions that
 * decide the screen's geometry from what the ROM and BIOS report. The set-up should come before
 * any drawing, because it fills the shared state from which the primitives take segment, row
 * length and page. A primitive converts the text cursor into a byte offset and passes it to the
 * access object in use, which adds the segment and moves the words. Scrolling and saving the
 * cursor go through INT 10h instead.
 */
#include "resident/video.h"

namespace qrv::resident {

// A segment counts 16-byte paragraphs, so a page offset of 0x1000 bytes turns 0xB800 into 0xB900.
// The page is thereby part of the segment, and cell offsets start from 0 on the active page.
std::uint16_t video_segment(std::uint8_t mode, std::uint16_t page_offset) {
  const std::uint16_t base = mode == monochrome_mode ? monochrome_segment : colour_segment;
  return std::uint16_t(base + page_offset / 16);
}

std::uint16_t screen_rows(std::uint8_t last_row_byte) {
  constexpr std::uint8_t first_plausible = 8;
  constexpr std::uint8_t first_implausible = 0x46;
  // The byte is the 0-based number of the last row: 24 gives 25 rows and 69 gives 70, while 70
  // falls back to 25.
  if (last_row_byte < first_plausible || last_row_byte >= first_implausible) return 25;
  return std::uint16_t(last_row_byte + 1);
}

bool needs_retrace_wait(std::uint16_t ega_info_bx, std::uint16_t rom_maker_word,
                        std::uint8_t model_byte) {
  constexpr std::uint16_t no_ega_answer = 0xFF10;
  // The word is read little-endian, so the letter at the lower address is the low byte.
  constexpr std::uint16_t compaq = 'C' | 'O' << 8;
  const bool pc_or_xt = model_byte == 0xFF || model_byte == 0xFE || model_byte == 0xFB;
  return ega_info_bx == no_ega_answer && rom_maker_word != compaq && pc_or_xt;
}

bool monochrome_cursor_needs_repair(std::uint16_t shape) {
  const std::uint8_t start = std::uint8_t(shape >> 8);
  const std::uint8_t end = std::uint8_t(shape);
  return shape == 0 || start >= 15 || end >= 15 || shape == 0x0607;
}

// --- Direct access --------------------------------------------------------------

void VideoDirectAccess::store_cell(std::uint16_t offset, std::uint16_t cell) {
  machine_.write16(state_.segment, offset, cell);
}

void VideoDirectAccess::store_cells(std::uint16_t offset, std::uint16_t cell, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i)
    machine_.write16(state_.segment, std::uint16_t(offset + 2 * i), cell);
}

void VideoDirectAccess::store_column(std::uint16_t offset, std::uint16_t cell, std::uint16_t count,
                                     std::uint16_t row_bytes) {
  for (std::uint16_t i = 0; i < count; ++i)
    machine_.write16(state_.segment, std::uint16_t(offset + row_bytes * i), cell);
}

void VideoDirectAccess::copy_from_screen(std::uint16_t* cells, std::uint16_t offset,
                                         std::uint16_t count) {
  // Counts are in cells, but the machine copies bytes, hence the doubling.
  machine_.copy_from(cells, {offset, state_.segment}, std::uint16_t(count * 2));
}

void VideoDirectAccess::copy_to_screen(std::uint16_t offset, const std::uint16_t* cells,
                                       std::uint16_t count) {
  machine_.copy_to({offset, state_.segment}, cells, std::uint16_t(count * 2));
}

void VideoDirectAccess::copy_within_screen(std::uint16_t to, std::uint16_t from,
                                           std::uint16_t count) {
  machine_.copy({to, state_.segment}, {from, state_.segment}, std::uint16_t(count * 2));
}

// --- The text-mode primitives ---------------------------------------------------

Video::Video(pc::Machine& machine)
    : machine_(machine), direct_(machine, state_), retrace_(machine, state_), access_(&direct_) {}

pc::Registers Video::video_bios(pc::Registers r) {
  machine_.interrupt(0x10, r);
  return r;
}

void Video::set_up() {
  pc::Registers r;
  r.ax = 0x0F00;  // get mode
  const std::uint8_t mode = video_bios(r).al();

  bool retrace_wait = false;
  if (mode != monochrome_mode) {
    r = {};
    r.ax = 0x1200;  // EGA information; an older BIOS leaves BX alone
    r.bx = 0xFF10;
    // BH goes in as 0xFF, which a BIOS that knows the call replaces with 0 or 1. BX coming back
    // unchanged therefore means that nobody answered.
    const std::uint16_t ega_bx = video_bios(r).bx;
    retrace_wait =
        needs_retrace_wait(ega_bx, machine_.read16(0xF000, 0xFFEA), machine_.read8(0xF000, 0xFFFE));
  }

  r = {};
  r.ax = 0x0300;  // cursor shape and position of page 0
  const std::uint16_t shape = video_bios(r).cx;
  if (mode == monochrome_mode && monochrome_cursor_needs_repair(shape)) {
    r = {};
    r.ax = 0x0100;
    r.cx = monochrome_cursor_shape;
    video_bios(r);
  }

  namespace bda = pc::bios_data;
  state_.page = machine_.read8(bda::segment, bda::active_page);
  state_.mode = machine_.read8(bda::segment, bda::video_mode);
  state_.columns = machine_.read16(bda::segment, bda::columns);
  state_.rows = screen_rows(machine_.read8(bda::segment, bda::last_row));
  state_.crtc_port = machine_.read16(bda::segment, bda::crtc_port);
  state_.page_offset = machine_.read16(bda::segment, bda::page_offset);
  // Needs the page offset loaded just above.
  state_.segment = video_segment(mode, state_.page_offset);
  use_retrace_wait(retrace_wait);

  // The BIOS keeps one word per page, column in the low byte and row in the high one: 0x0A05 is
  // column 5, row 10.
  const std::uint16_t position =
      machine_.read16(bda::segment, std::uint16_t(bda::cursor_positions + 2 * state_.page));
  set_cursor(position & 0xFF, position >> 8);
}

void Video::use_retrace_wait(bool on) {
  state_.retrace_wait = on;
  // Both access objects refer to the same state, so switching is just a change of pointer. The
  // cast gives the two branches a common type.
  access_ = on ? static_cast<VideoAccess*>(&retrace_) : &direct_;
}

// The buffer is packed row by row and must hold width x height cells; with a width of 10, row 2
// starts at cell 20. The width must not be negative, as it is passed on as an unsigned count. The
// text cursor stays, so restore_block with the same cursor and size puts the block back,
// attributes included.
void Video::save_block(std::int16_t width, std::int16_t height, std::uint16_t* cells) {
  for (std::int16_t i = 0; i < height; ++i)
    access_->copy_from_screen(cells + i * width, state_.offset_of(column_, std::uint16_t(row_ + i)),
                              std::uint16_t(width));
}

void Video::restore_block(std::int16_t width, std::int16_t height, const std::uint16_t* cells) {
  for (std::int16_t i = 0; i < height; ++i)
    access_->copy_to_screen(state_.offset_of(column_, std::uint16_t(row_ + i)), cells + i * width,
                            std::uint16_t(width));
}

void Video::fill_block(std::int16_t width, std::int16_t height, std::uint8_t character) {
  // A negative width would become a huge unsigned count: -1 would be 65535 cells.
  if (width <= 0 || height <= 0) return;
  for (std::int16_t i = 0; i < height; ++i)
    access_->store_cells(state_.offset_of(column_, std::uint16_t(row_ + i)), cell(character),
                         std::uint16_t(width));
}

void Video::fill_rectangle(std::uint16_t left, std::uint16_t top, std::uint16_t right,
                           std::uint16_t bottom) {
  const std::uint16_t column = column_, row = row_;
  set_cursor(left, top);
  // Both edges are included, so columns 2 to 5 make a width of 4. Reversed corners give 0 or less,
  // which fill_block ignores.
  fill_block(std::int16_t(right - left + 1), std::int16_t(bottom - top + 1), ' ');
  set_cursor(column, row);
}

void Video::horizontal_line(std::int16_t count, std::uint8_t character) {
  if (count <= 0) return;
  // Nothing is clipped: offsets are linear, so a run past the last column goes on in the next row.
  access_->store_cells(state_.offset_of(column_, row_), cell(character), std::uint16_t(count));
  column_ = std::uint16_t(column_ + count);
}

void Video::put_cell(std::uint8_t character) {
  access_->store_cell(state_.offset_of(column_, row_), cell(character));
  ++column_;
}

void Video::vertical_line(std::int16_t count, std::uint8_t character) {
  if (count <= 0) return;
  access_->store_column(state_.offset_of(column_, row_), cell(character), std::uint16_t(count),
                        state_.row_bytes());
  row_ = std::uint16_t(row_ + count);
}

// At column 4, row 2, a 10 x 5 box has its right edge at column 13, its bottom at row 6, and edges
// of 8 and 3 cells between the corners. The horizontal runs rely on put_cell and horizontal_line
// advancing the column; the sides need the cursor set afresh, since vertical_line advances the
// row. In a 2 x 2 box the edges are empty and the corners meet. The interior is left untouched.
void Video::draw_box(std::int16_t width, std::int16_t height, const BoxFrame& frame) {
  if (width < 2 || height < 2) return;
  const std::uint16_t left = column_, top = row_;
  const std::uint16_t right = std::uint16_t(left + width - 1);
  const std::uint16_t bottom = std::uint16_t(top + height - 1);
  const std::int16_t inner_width = std::int16_t(width - 2), inner_height = std::int16_t(height - 2);
  put_cell(frame.top_left);
  horizontal_line(inner_width, frame.top);
  put_cell(frame.top_right);
  set_cursor(left, std::uint16_t(top + 1));
  vertical_line(inner_height, frame.left);
  set_cursor(right, std::uint16_t(top + 1));
  vertical_line(inner_height, frame.right);
  set_cursor(left, bottom);
  put_cell(frame.bottom_left);
  horizontal_line(inner_width, frame.bottom);
  put_cell(frame.bottom_right);
  set_cursor(left, top);
}

void Video::scroll_block(std::int16_t width, std::int16_t height, std::int16_t lines) {
  if (lines == 0 || width <= 0 || height <= 0) return;
  const bool up = lines > 0;
  // The count travels in the one-byte AL, so `lines` must stay within -255 to 255.
  const std::uint8_t count = std::uint8_t(up ? lines : -lines);
  pc::Registers r;
  r.ax = pc::Registers::word(up ? 0x06 : 0x07, count);
  r.bx = pc::Registers::word(attribute_, 0);
  r.cx = pc::Registers::word(std::uint8_t(row_), std::uint8_t(column_));
  // Both corners are inclusive, row in the high byte: 20 x 4 cells at column 10, row 5 give CX =
  // 0x050A and DX = 0x081D.
  r.dx = pc::Registers::word(std::uint8_t(row_ + height - 1), std::uint8_t(column_ + width - 1));
  video_bios(r);
}

void Video::place_hardware_cursor(std::uint16_t column, std::uint16_t row) {
  // The controller counts cells from the start of the adapter's memory, not from the active page,
  // so the page offset is added back, halved from bytes to cells. With 80 columns and a page
  // offset of 0x1000, column 5 of row 2 is 160 + 5 + 2048 = 2213, or 0x08A5.
  const std::uint16_t location =
      std::uint16_t(row * state_.columns + column + state_.page_offset / 2);
  const std::uint16_t index = state_.crtc_port, data = std::uint16_t(state_.crtc_port + 1);
  // Index and data writes form pairs: an interrupt handler selecting another register in between
  // would send the data to the wrong one.
  pc::InterruptsDisabled off(machine_);
  machine_.out8(index, crtc::cursor_location_high);
  machine_.out8(data, std::uint8_t(location >> 8));
  machine_.out8(index, crtc::cursor_location_low);
  machine_.out8(data, std::uint8_t(location));
  // Keeps the BIOS's record in step, so that a later INT 10h query, such as the one in
  // cursor_push, reports this position.
  machine_.write16(pc::bios_data::segment,
                   std::uint16_t(pc::bios_data::cursor_positions + 2 * state_.page),
                   pc::Registers::word(std::uint8_t(row), std::uint8_t(column)));
}

void Video::cursor_push() {
  // The counter rests at -1, so the outermost push brings it to 0 and saves; an inner one reaches
  // 1 or more and leaves the saved values alone.
  if (++cursor_nesting_ != 0) return;
  pc::Registers r;
  r.ax = 0x0300;
  r.bx = pc::Registers::word(state_.page, 0);
  r = video_bios(r);
  saved_cursor_shape_ = r.cx;
  saved_cursor_position_ = r.dx;
}

void Video::cursor_pop() {
  if (--cursor_nesting_ >= 0) return;
  // After an unmatched pop the counter would be -2; resetting it lets the next push count as
  // outermost again.
  cursor_nesting_ = -1;
  pc::Registers r;
  r.ax = 0x0100;
  r.cx = saved_cursor_shape_;
  video_bios(r);
  r = {};
  r.ax = 0x0200;
  r.bx = pc::Registers::word(state_.page, 0);
  r.dx = saved_cursor_position_;
  video_bios(r);
}

}  // namespace qrv::resident
