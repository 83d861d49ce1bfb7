// The pop-up window: the resident station's console, drawn over whatever
// the foreground program shows, and the foreground's screen put back after.
//
// Layout (screen columns and rows from 0): the saved area is 42 x 10 cells
// at (4, 3); inside it a blank margin, the frame of 40 x 8 cells at (5, 4)
// with the title bar over its top edge and the notice bar over its bottom
// edge, and the text area of 38 x 6 cells at (6, 5) in white on blue, where
// the console text wraps at 38 characters and scrolls within its six rows.
//
// con_begin saves the area and the hardware cursor and draws the window;
// con_putc writes one character of console text; con_end puts back the area
// and the cursor exactly as they were, and empties the keyboard buffer so
// that the keys pressed for the station (Space to answer, ESC to cancel) do
// not reach the foreground program. The calls come in pairs and do not nest
// (there is one save buffer).
#pragma once

#include <cstdint>

#include "resident/teletype.h"

namespace qrv::resident {

class PopupWindow {
 public:
  static constexpr std::uint16_t area_left = 4, area_top = 3;
  static constexpr std::int16_t area_width = 42, area_height = 10;
  static constexpr std::uint16_t frame_left = 5, frame_top = 4;
  static constexpr std::int16_t frame_width = 40, frame_height = 8;
  static constexpr std::uint16_t text_left = 6, text_top = 5;
  static constexpr std::uint16_t text_right = 43, text_bottom = 10;
  static constexpr std::uint8_t margin_attribute = 0x00;
  static constexpr std::uint8_t frame_attribute = 0x07;
  static constexpr std::uint8_t bar_attribute = 0x70;
  static constexpr std::uint8_t text_attribute = 0x1F;
  // Half and full blocks of code page 437.
  static constexpr BoxFrame frame = {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDF, 0xDB, 0xDB};
  static constexpr char title[] = " QRV COMMUNICATION MANAGER       2.04V2 ";
  // The bottom bar tells the user what the keys do while the window shows
  // (the text is this program's own choice).
  static constexpr char notice[] = " ESC cancels a transfer - Space answers ";
  static_assert(sizeof title == 41 && sizeof notice == 41);
  static_assert(text_right - text_left + 1 == 38 && text_bottom - text_top + 1 == 6);

  explicit PopupWindow(Teletype& teletype) : teletype_(teletype), video_(teletype.video()) {}
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  std::int16_t con_begin();
  std::int16_t con_putc(std::int16_t c);
  std::int16_t con_end();

 private:
  void put_text_char(std::uint8_t c);

  Teletype& teletype_;
  Video& video_;
  std::uint16_t saved_cells_[area_width * area_height] = {};
  static_assert(sizeof saved_cells_ == 840);
};

}  // namespace qrv::resident
