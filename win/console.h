// QRVW's output console: the engine's console primitives drawn straight into
// the main window.
//
// The console keeps no copy of its text. Between con_begin and con_end it
// holds a device context of the main window and draws each character where
// the last one ended, white on blue, 38 characters to a line, lines 16 pixels
// apart from y = 64 down to y = 224; a line end below the last line scrolls the
// whole client area up by one line. Any repaint of the window (con_end makes
// one, and so does every restore) wipes the text, leaving the blue background
// and the two title lines of the paint handler.
//
// While the console is begun, keyboard and mouse input is switched off, and a
// minimised window is restored for the work and minimised again afterwards; a
// window the user left open is activated for the work, repainted afterwards,
// and the activation is given back.
//
// Every character is also teed to the Desktop's console stream (standard
// output when headless), so a station that runs as a service can be logged;
// with log_lines the stream gets the text as time-stamped log lines instead
// (console_log.h).
// Characters written while the console is not begun (only the trace lines of
// port errors at the scheduler's idle look can come then) have no device
// context to draw into: they are not drawn, but they still go to the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winapi/winapi.h"
#include "win/console_log.h"

namespace qrv::win {

class Console {
 public:
  static constexpr std::int16_t line_height_px = 16;
  static constexpr std::int16_t columns = 38;
  static constexpr std::int16_t lines = 14;
  // The first line sits below the title line (y = 20) and the notice line
  // (y = 40) that the paint handler draws.
  static constexpr std::int16_t first_line_y = 4 * line_height_px;
  static constexpr std::int16_t last_line_y = lines * line_height_px;
  static_assert(first_line_y == 64 && last_line_y == 224);
  static_assert((last_line_y - first_line_y) / line_height_px + 1 == 11);

  static constexpr winapi::COLORREF text_color = winapi::RGB(255, 255, 255);
  static constexpr winapi::COLORREF background_color = winapi::RGB(0, 0, 255);

  Console() = default;
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::int16_t con_init(winapi::HWND window);
  std::int16_t con_begin();
  std::int16_t con_putc(std::int16_t c);
  std::int16_t con_end();

  // From now on the stream gets log lines, each behind stamp()'s text.
  void log_lines(std::function<std::string()> stamp);
  // A window of blocks is done: a log line for its count.
  void window_done();

  // Where the next character goes, for tests.
  int x() const { return x_; }
  int y() const { return y_; }
  int column() const { return column_; }

 private:
  void new_line();
  void tee(char c);
  void flush_stream();
  void write_stream(std::string_view text);
  void write_log_out();

  winapi::HWND window_ = nullptr;
  winapi::HDC dc_ = nullptr;
  winapi::HWND previous_active_ = nullptr;
  bool was_iconic_ = false;
  bool first_time_ = false;
  int x_ = 0;
  int y_ = first_line_y;
  int column_ = 0;
  int line_height_ = line_height_px;
  int columns_ = columns;
  int lines_ = lines;

  // The stream gets whole lines (and whatever is pending at a CR or at
  // con_end), not a write per character.
  static constexpr std::size_t stream_capacity = 256;
  char stream_[stream_capacity] = {};
  std::size_t stream_size_ = 0;
  std::unique_ptr<ConsoleLog> log_;
  std::string log_out_;
};

}  // namespace qrv::win
