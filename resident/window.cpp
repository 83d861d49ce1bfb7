#include "resident/window.h"

#include "resident/keyboard.h"

namespace qrv::resident {

std::int16_t PopupWindow::con_begin() {
  video_.cursor_push();
  video_.set_cursor(area_left, area_top);
  video_.save_block(area_width, area_height, saved_cells_);
  video_.set_attribute(margin_attribute);
  video_.fill_rectangle(area_left, area_top, area_left + area_width - 1,
                        area_top + area_height - 1);
  video_.set_cursor(frame_left, frame_top);
  video_.set_attribute(frame_attribute);
  video_.draw_box(frame_width, frame_height, frame);
  video_.set_attribute(bar_attribute);
  teletype_.put_string(title);
  video_.set_cursor(frame_left, frame_top + frame_height - 1);
  teletype_.put_string(notice);
  video_.set_attribute(text_attribute);
  video_.set_cursor(text_left, text_top);
  video_.fill_rectangle(text_left, text_top, text_right, text_bottom);
  // The bars' teletype strings left the hardware cursor below the window;
  // it waits where the console text begins.
  teletype_.place_hardware_cursor();
  return 0;
}

std::int16_t PopupWindow::con_putc(std::int16_t c) {
  constexpr std::uint8_t tab = 9;
  const std::uint8_t byte = std::uint8_t(c);
  if (byte == tab) {
    // Spaces to the next tab stop of the screen, each through the window's
    // wrapping, so that a tab near the right edge cannot write past the text
    // area (the teletype's own tab would reach the frame and beyond the saved
    // area); a tab that wraps ends at the start of the new line.
    do {
      put_text_char(' ');
    } while (video_.column() % 8 != 0 && video_.column() != text_left);
    return 0;
  }
  put_text_char(byte);
  return 0;
}

void PopupWindow::put_text_char(std::uint8_t c) {
  teletype_.put_char(c);
  teletype_.place_hardware_cursor();
  if (video_.column() > text_right) teletype_.newline();
  if (video_.column() < text_left) video_.set_column(text_left);
  if (video_.row() > text_bottom) {
    video_.set_cursor(text_left, text_top);
    video_.scroll_block(text_right - text_left + 1, text_bottom - text_top + 1, 1);
    video_.set_row(text_bottom);
  }
  teletype_.place_hardware_cursor();
}

std::int16_t PopupWindow::con_end() {
  video_.set_cursor(area_left, area_top);
  video_.restore_block(area_width, area_height, saved_cells_);
  video_.cursor_pop();
  key_flush(video_.machine());
  return 0;
}

}  // namespace qrv::resident
