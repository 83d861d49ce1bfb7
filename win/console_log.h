// The console's text as log lines, for a standard output that is no
// terminal (a service's journal, a pipe).
//
// On a terminal the block counts of a transfer stand in one place: each is
// followed by a CR, and the next one overwrites it. Written as they are to a
// journal, a transfer's counts become one line of hundreds of characters
// joined by CRs. ConsoleLog makes the same text into whole lines instead,
// each behind a time stamp:
//
//  - every line of the console is one log line; empty lines are left out;
//  - text followed by a CR (a count) is held, not written; the next such
//    text replaces it, as on the screen;
//  - the held text is written as a line of its own at every window end
//    (window_done) and before the next line, unless it was written already:
//    so the count at each window end and the last one show, and no other;
//  - at the end of a piece of work (end) whatever is pending is written.
//
// The console's texts themselves are not changed. The time stamp comes from
// the `stamp` function, once per line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qrv::win {

class ConsoleLog {
 public:
  explicit ConsoleLog(std::function<std::string()> stamp) : stamp_(std::move(stamp)) {}

  // Each call adds the lines that are ready to `out`, each ending in "\n".
  void put(char c, std::string& out);
  void window_done(std::string& out);
  void end(std::string& out);

 private:
  void write_line(std::string_view text, std::string& out);
  // The held text, unless it is the one written last.
  void write_held(std::string& out);

  std::function<std::string()> stamp_;
  std::string line_;
  std::string held_;
  std::string held_written_;
};

}  // namespace qrv::win
