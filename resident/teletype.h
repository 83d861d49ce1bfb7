// Full-screen teletype output on the text-mode primitives: what the
// installer prints at the DOS cursor, and what the pop-up window writes its
// text with.
//
// Characters go to the text cursor with the current attribute. CR returns to
// column 0, LF starts the next row at column 0, TAB writes spaces up to the
// next column that is a multiple of 8, BS steps back one column (not past
// column 0), BEL rings the BIOS's bell; every other byte, printable or not,
// is stored as a cell and the column advances, wrapping at the screen's
// width. Past the last row the whole screen moves up one row and the last row
// is blanked in the current attribute.
//
// Only put_string and printf place the hardware cursor (at the end of what
// they wrote); put_char leaves it where it was.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "resident/video.h"

namespace qrv::resident {

class Teletype {
 public:
  explicit Teletype(Video& video) : video_(video) {}

  Video& video() { return video_; }

  void put_char(std::uint8_t c);
  void newline();
  // Each character, then a newline, then the hardware cursor to the text cursor.
  void put_string(const char* text);
  // Formatted as the C printf does (engine/format.h): the number of
  // characters written, or -1 at an unknown conversion, where it stops. The
  // hardware cursor goes to the end of what was written either way.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char* format, va_list args);
  void place_hardware_cursor() { video_.place_hardware_cursor(video_.column(), video_.row()); }

 private:
  void scroll_screen_up();

  Video& video_;
};

}  // namespace qrv::resident
