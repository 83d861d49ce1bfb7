#include "win/console_log.h"

namespace qrv::win {

void ConsoleLog::write_line(std::string_view text, std::string& out) {
  if (text.empty()) return;
  out += stamp_();
  out += text;
  out += '\n';
}

void ConsoleLog::write_held(std::string& out) {
  if (!held_.empty() && held_ != held_written_) {
    write_line(held_, out);
    held_written_ = held_;
  }
  held_.clear();
}

void ConsoleLog::put(char c, std::string& out) {
  switch (c) {
    case '\r':
      // The text replaces the one held before; a CR right after a CR keeps
      // that one.
      if (!line_.empty()) held_ = std::move(line_);
      line_.clear();
      return;
    case '\n':
      // The held text first: a line overwrites it on the screen, but in the
      // log it stands before the line (a CR LF ends an ordinary line too). A
      // new line may hold a count equal to one written before.
      write_held(out);
      write_line(line_, out);
      line_.clear();
      held_written_.clear();
      return;
    default:
      line_ += c;
  }
}

void ConsoleLog::window_done(std::string& out) {
  // The count stays held: the next one overwrites it as before.
  if (held_.empty() || held_ == held_written_) return;
  write_line(held_, out);
  held_written_ = held_;
}

void ConsoleLog::end(std::string& out) {
  write_held(out);
  write_line(line_, out);
  line_.clear();
  held_written_.clear();
}

}  // namespace qrv::win
