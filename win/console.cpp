/*
 * Draws the engine's characters into the main window and copies each to the desktop's console
 * stream. con_init has to come first, since con_begin relies on the window and sizes it stores;
 * con_begin then acquires the device context and con_end releases it and restores the window
 * state. A null dc_ means "not begun": drawing is skipped while the copy to the stream goes on.
 * That copy runs through stream_, or through the ConsoleLog once log_lines has set one.
 */
#include "win/console.h"

namespace qrv::win {

using namespace winapi;

namespace {
constexpr std::int16_t carriage_return = 13;
constexpr std::int16_t line_feed = 10;
}  // namespace

Console::~Console() {
  // A context is left over only when the console goes away between con_begin and con_end; the
  // window may be gone by then, so it is checked first.
  if (dc_ != nullptr && IsLiveWindow(window_)) ReleaseDC(window_, dc_);
}

std::int16_t Console::con_init(HWND window) {
  window_ = window;
  line_height_ = line_height_px;
  columns_ = columns;
  lines_ = lines;
  first_time_ = true;
  return 0;
}

std::int16_t Console::con_begin() {
  EnableHardwareInput(FALSE);
  if (IsIconic(window_)) {
    was_iconic_ = true;
    OpenIcon(window_);
    // Painted at once, so that the background and the title lines are there
    // before any text.
    SendMessage(window_, WM_PAINT, 0, 0);
  } else {
    was_iconic_ = false;
    // Noted before SetActiveWindow changes it, so that con_end can give the activation back.
    previous_active_ = GetActiveWindow();
    if (previous_active_ != window_) {
      SetActiveWindow(window_);
      InvalidateRect(window_, nullptr, TRUE);
      SendMessage(window_, WM_PAINT, 0, 0);
    }
  }
  dc_ = GetDC(window_);
  SetTextColor(dc_, text_color);
  SetBkColor(dc_, background_color);
  x_ = 0;
  column_ = 0;
  y_ = 4 * line_height_;
  return 0;
}

std::int16_t Console::con_putc(std::int16_t c) {
  const char ch = static_cast<char>(c & 0xFF);
  // Comes before every return, so line ends and undrawn characters reach the stream too.
  tee(ch);
  if (c == carriage_return) {
    x_ = 0;
    column_ = 0;
    return 0;
  }
  if (c == line_feed) {
    x_ = 0;
    column_ = 0;
    new_line();
    return 0;
  }
  if (dc_ == nullptr) return 0;
  // Control characters too are drawn, as whatever glyph the font has.
  TextOut(dc_, x_, y_, &ch, 1);
  x_ += LOWORD(GetTextExtent(dc_, &ch, 1));
  column_ += 1;
  // Wrapping counts characters, not pixels. It happens right after the 38th, so a line feed
  // following exactly 38 characters leaves an empty line.
  if (column_ == columns_) {
    x_ = 0;
    column_ = 0;
    new_line();
  }
  return 0;
}

void Console::new_line() {
  if (dc_ == nullptr) return;
  // From y = 208 the position moves to 224; at 224 it stays there and the window content moves up
  // instead.
  if (y_ < line_height_ * lines_) {
    y_ += line_height_;
  } else {
    ScrollWindow(window_, 0, -line_height_, nullptr, nullptr);
  }
}

std::int16_t Console::con_end() {
  flush_stream();
  if (dc_ != nullptr) ReleaseDC(window_, dc_);
  dc_ = nullptr;
  // Tested before first_time_, so work begun from an icon does not use up the one time the text is
  // left standing. CloseWindow minimises the window; it does not destroy it.
  if (was_iconic_) {
    CloseWindow(window_);
  } else if (first_time_) {
    // The start-up dialogue stays on the screen.
    first_time_ = false;
  } else {
    InvalidateRect(window_, nullptr, TRUE);
    SendMessage(window_, WM_PAINT, 0, 0);
    if (previous_active_ != nullptr && previous_active_ != window_) {
      SetActiveWindow(previous_active_);
    }
  }
  EnableHardwareInput(TRUE);
  return 0;
}

void Console::log_lines(std::function<std::string()> stamp) {
  log_ = std::make_unique<ConsoleLog>(std::move(stamp));
}

void Console::window_done() {
  if (!log_) return;
  log_->window_done(log_out_);
  write_log_out();
}

void Console::tee(char c) {
  if (log_) {
    log_->put(c, log_out_);
    write_log_out();
    return;
  }
  stream_[stream_size_++] = c;
  // Flushing at capacity keeps the next write to stream_ within the array; flushing at a carriage
  // return lets text that is rewritten in place appear at once.
  if (c == '\n' || c == '\r' || stream_size_ == stream_capacity) flush_stream();
}

void Console::flush_stream() {
  if (log_) {
    log_->end(log_out_);
    write_log_out();
    return;
  }
  if (stream_size_ == 0) return;
  write_stream(std::string_view(stream_, stream_size_));
  stream_size_ = 0;
}

void Console::write_log_out() {
  if (log_out_.empty()) return;
  write_stream(log_out_);
  log_out_.clear();
}

void Console::write_stream(std::string_view text) {
  Desktop* desktop = Desktop::find_current();
  // Without a current desktop the text is dropped; callers clear their buffers either way.
  if (desktop != nullptr) desktop->write_console_stream(text);
}

}  // namespace qrv::win
