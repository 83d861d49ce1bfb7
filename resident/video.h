// Text-mode video: the state of the screen found once at installation, the
// six ways of touching video memory, and the text-mode primitives the
// teletype and the pop-up window draw with.
//
// Everything is written straight into text-mode video memory. The BIOS is
// asked only for the mode and the adapter at set-up, for the cursor's shape
// and position (saved and restored around the window), and to scroll a
// rectangle; the hardware cursor is placed through the CRT controller.
//
// The drawing primitives work at the text cursor (a column and a row of the
// active page, 0-based) with the current attribute. The text cursor is not
// the hardware cursor: only place_hardware_cursor moves that one.
//
// Video memory access: colour adapters of the PC and XT class show snow when
// the processor reaches video memory while the display reads it. On those,
// every word is read or written only at the start of a horizontal retrace
// (VideoRetraceAccess, video_retrace.cpp); everywhere else directly
// (VideoDirectAccess). The form is chosen once, at set-up.
#pragma once

#include <cstdint>

#include "platform/pc/bios_data.h"
#include "platform/pc/machine.h"

namespace qrv::resident {

// The CRT controller's cursor location registers, and the status port's
// retrace bit (the status port is the index port + 6).
namespace crtc {
inline constexpr std::uint8_t cursor_location_high = 0x0E;
inline constexpr std::uint8_t cursor_location_low = 0x0F;
inline constexpr std::uint16_t status_from_index = 6;
inline constexpr std::uint8_t status_retrace = 0x01;  // display disabled: a retrace runs
}  // namespace crtc

inline constexpr std::uint16_t monochrome_segment = 0xB000;
inline constexpr std::uint16_t colour_segment = 0xB800;
inline constexpr std::uint8_t monochrome_mode = 7;

// What the set-up found; fixed for the life of the resident copy.
struct VideoState {
  std::uint16_t segment = colour_segment;  // of the active page
  std::uint16_t page_offset = 0;           // bytes, as the BIOS keeps it
  std::uint8_t page = 0;
  std::uint8_t mode = 3;
  std::uint16_t columns = 80;
  std::uint16_t rows = 25;
  std::uint16_t crtc_port = 0x3D4;
  bool retrace_wait = false;

  std::uint16_t row_bytes() const { return std::uint16_t(columns * 2); }
  std::uint16_t status_port() const { return std::uint16_t(crtc_port + crtc::status_from_index); }
  std::uint16_t offset_of(std::uint16_t column, std::uint16_t row) const {
    return std::uint16_t(row * row_bytes() + column * 2);
  }
};

// The set-up's decisions, from what the BIOS and the ROM report.
// The segment of the active page in a video mode.
std::uint16_t video_segment(std::uint8_t mode, std::uint16_t page_offset);
// The number of rows from the BIOS's last-row byte: old BIOSes leave it 0,
// and a value outside 7..69 is taken for such a one (25 rows).
std::uint16_t screen_rows(std::uint8_t last_row_byte);
// Whether video memory must be reached during retraces only: no EGA or VGA
// BIOS answered (BX still 0xFF10 after INT 10h function 12h, BL = 10h), the
// BIOS is not a Compaq one (the word at F000:FFEA is not "CO"), and the model
// byte at F000:FFFE says PC or XT (0xFF, 0xFE, 0xFB).
bool needs_retrace_wait(std::uint16_t ega_info_bx, std::uint16_t rom_maker_word,
                        std::uint8_t model_byte);
// Monochrome adapters: a cursor shape that is empty, reaches scan line 15 or
// beyond, or is the colour adapter's 0x0607 does not show on them.
bool monochrome_cursor_needs_repair(std::uint16_t shape);
inline constexpr std::uint16_t monochrome_cursor_shape = 0x0B0C;

// The six accesses to video memory. Offsets are in the video segment; cells
// are a character in the low byte and its attribute in the high byte.
class VideoAccess {
 public:
  virtual void store_cell(std::uint16_t offset, std::uint16_t cell) = 0;
  virtual void store_cells(std::uint16_t offset, std::uint16_t cell, std::uint16_t count) = 0;
  // `count` cells down a column, `row_bytes` apart.
  virtual void store_column(std::uint16_t offset, std::uint16_t cell, std::uint16_t count,
                            std::uint16_t row_bytes) = 0;
  virtual void copy_from_screen(std::uint16_t* cells, std::uint16_t offset,
                                std::uint16_t count) = 0;
  virtual void copy_to_screen(std::uint16_t offset, const std::uint16_t* cells,
                              std::uint16_t count) = 0;
  // `to` below `from` (the teletype moves the screen up): first cell first.
  virtual void copy_within_screen(std::uint16_t to, std::uint16_t from, std::uint16_t count) = 0;

 protected:
  ~VideoAccess() = default;
};

class VideoDirectAccess final : public VideoAccess {
 public:
  VideoDirectAccess(pc::Machine& machine, const VideoState& state)
      : machine_(machine), state_(state) {}
  void store_cell(std::uint16_t offset, std::uint16_t cell) override;
  void store_cells(std::uint16_t offset, std::uint16_t cell, std::uint16_t count) override;
  void store_column(std::uint16_t offset, std::uint16_t cell, std::uint16_t count,
                    std::uint16_t row_bytes) override;
  void copy_from_screen(std::uint16_t* cells, std::uint16_t offset, std::uint16_t count) override;
  void copy_to_screen(std::uint16_t offset, const std::uint16_t* cells,
                      std::uint16_t count) override;
  void copy_within_screen(std::uint16_t to, std::uint16_t from, std::uint16_t count) override;

 private:
  pc::Machine& machine_;
  const VideoState& state_;
};

// Each word read or written with interrupts disabled, once the CRT status
// port has shown the end of one retrace and the start of the next; a copy
// within the screen waits before the read and again before the write.
class VideoRetraceAccess final : public VideoAccess {
 public:
  VideoRetraceAccess(pc::Machine& machine, const VideoState& state)
      : machine_(machine), state_(state) {}
  void store_cell(std::uint16_t offset, std::uint16_t cell) override;
  void store_cells(std::uint16_t offset, std::uint16_t cell, std::uint16_t count) override;
  void store_column(std::uint16_t offset, std::uint16_t cell, std::uint16_t count,
                    std::uint16_t row_bytes) override;
  void copy_from_screen(std::uint16_t* cells, std::uint16_t offset, std::uint16_t count) override;
  void copy_to_screen(std::uint16_t offset, const std::uint16_t* cells,
                      std::uint16_t count) override;
  void copy_within_screen(std::uint16_t to, std::uint16_t from, std::uint16_t count) override;

 private:
  void wait_for_retrace();
  std::uint16_t read_word(std::uint16_t offset);
  void write_word(std::uint16_t offset, std::uint16_t cell);

  pc::Machine& machine_;
  const VideoState& state_;
};

// A frame of a box: the corners clockwise from the top left, then the edges.
struct BoxFrame {
  std::uint8_t top_left, top_right, bottom_right, bottom_left;
  std::uint8_t top, bottom, left, right;
};
static_assert(sizeof(BoxFrame) == 8);

class Video {
 public:
  explicit Video(pc::Machine& machine);
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // The set-up at installation: the mode and its segment, the access form,
  // a visible cursor shape on monochrome adapters, the BIOS's video
  // variables, and the text cursor at the BIOS cursor of the active page.
  void set_up();
  // The access form: set_up chooses it from the hardware; tests try both.
  void use_retrace_wait(bool on);

  pc::Machine& machine() { return machine_; }
  const VideoState& state() const { return state_; }
  VideoAccess& access() { return *access_; }

  // The text cursor and the current attribute.
  std::uint16_t column() const { return column_; }
  std::uint16_t row() const { return row_; }
  void set_cursor(std::uint16_t column, std::uint16_t row) {
    column_ = column;
    row_ = row;
  }
  void set_column(std::uint16_t column) { column_ = column; }
  void set_row(std::uint16_t row) { row_ = row; }
  std::uint8_t attribute() const { return attribute_; }
  void set_attribute(std::uint8_t attribute) { attribute_ = attribute; }
  std::uint16_t cell(std::uint8_t character) const {
    return std::uint16_t(attribute_ << 8 | character);
  }

  // The primitives at the text cursor.
  void save_block(std::int16_t width, std::int16_t height, std::uint16_t* cells);
  void restore_block(std::int16_t width, std::int16_t height, const std::uint16_t* cells);
  // Nothing when width or height is 0 or less.
  void fill_block(std::int16_t width, std::int16_t height, std::uint8_t character);
  // Spaces over the inclusive rectangle; the text cursor stays.
  void fill_rectangle(std::uint16_t left, std::uint16_t top, std::uint16_t right,
                      std::uint16_t bottom);
  // The column advances by count.
  void horizontal_line(std::int16_t count, std::uint8_t character);
  void put_cell(std::uint8_t character);
  // The row advances by count.
  void vertical_line(std::int16_t count, std::uint8_t character);
  // A width x height frame with its top-left corner at the text cursor;
  // nothing when width or height is below 2; the text cursor stays.
  void draw_box(std::int16_t width, std::int16_t height, const BoxFrame& frame);
  // The BIOS scroll of the rectangle at the text cursor, up by `lines` (down
  // for negative lines), filling with the current attribute. 0 lines does
  // nothing (the BIOS would blank the rectangle).
  void scroll_block(std::int16_t width, std::int16_t height, std::int16_t lines);

  // The CRT controller's cursor location and the BIOS's cursor position of
  // the active page.
  void place_hardware_cursor(std::uint16_t column, std::uint16_t row);
  // Saves (outermost push) and restores (outermost pop) the hardware
  // cursor's shape and position; they nest.
  void cursor_push();
  void cursor_pop();

 private:
  pc::Registers video_bios(pc::Registers r);

  pc::Machine& machine_;
  VideoState state_;
  VideoDirectAccess direct_;
  VideoRetraceAccess retrace_;
  VideoAccess* access_;
  std::uint16_t column_ = 0;
  std::uint16_t row_ = 0;
  std::uint8_t attribute_ = 0x07;
  std::int16_t cursor_nesting_ = -1;
  std::uint16_t saved_cursor_shape_ = 0;
  std::uint16_t saved_cursor_position_ = 0;
};

}  // namespace qrv::resident
