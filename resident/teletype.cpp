/*
 * Turns a stream of bytes into cells and cursor moves. Both string output and formatted output
 * pass through put_char, which handles the control characters and calls newline at the right edge;
 * newline in turn scrolls at the bottom. The hardware cursor is set once per string, not per
 * character.
 */
#include "resident/teletype.h"

#include "engine/format.h"

namespace qrv::resident {

namespace {
constexpr std::uint8_t bell = 7;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;
constexpr std::uint16_t tab_columns = 8;
}  // namespace

void Teletype::put_char(std::uint8_t c) {
  switch (c) {
    case carriage_return:
      video_.set_column(0);
      return;
    case line_feed:
      newline();
      return;
    case tab:
      // At least one space: a tab always moves on.
      do {
        // At column 78 of an 80-column screen this writes two spaces: the second wraps to column
        // 0, itself a multiple of 8, and the loop ends.
        put_char(' ');
      } while (video_.column() % tab_columns != 0);
      return;
    case backspace:
      if (video_.column() > 0) video_.set_column(std::uint16_t(video_.column() - 1));
      return;
    case bell: {
      pc::Registers r;
      r.ax = pc::Registers::word(0x0E, bell);
      r.bx = pc::Registers::word(video_.state().page, video_.attribute());
      video_.machine().interrupt(0x10, r);
      return;
    }
    default:
      video_.put_cell(c);
      // The wrap comes as soon as the last column is filled, so a full row followed by LF leaves
      // an empty row.
      if (video_.column() >= video_.state().columns) newline();
      return;
  }
}

void Teletype::newline() {
  video_.set_column(0);
  const std::uint16_t last_row = std::uint16_t(video_.state().rows - 1);
  // A row beyond the last one is also pulled back to the last.
  if (video_.row() >= last_row) {
    video_.set_row(last_row);
    scroll_screen_up();
  } else {
    video_.set_row(std::uint16_t(video_.row() + 1));
  }
}

void Teletype::scroll_screen_up() {
  const VideoState& s = video_.state();
  const std::uint16_t last_row = std::uint16_t(s.rows - 1);
  // The count is in cells: with 25 rows of 80 columns, 24 * 80 = 1920.
  video_.access().copy_within_screen(0, s.row_bytes(), std::uint16_t(last_row * s.columns));
  video_.access().store_cells(s.offset_of(0, last_row), video_.cell(' '), s.columns);
}

void Teletype::put_string(const char* text) {
  for (; *text != '\0'; ++text) put_char(std::uint8_t(*text));
  newline();
  place_hardware_cursor();
}

int Teletype::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

int Teletype::vprintf(const char* format, va_list args) {
  // The lambda captures nothing; the object reaches it through context.
  const int n = engine::format_to_v(
      [](void* context, char c) { static_cast<Teletype*>(context)->put_char(std::uint8_t(c)); },
      this, format, args);
  place_hardware_cursor();
  return n;
}

}  // namespace qrv::resident
