// Assembly of command lines from the bytes a station types in command mode.
//
// A command starts with "AT" or "at" (mixed case is not a command prefix) and
// ends with the S3 character; S5 takes back the last character, and may take
// back the T of the prefix. "A/" (or "a/") repeats the last command line at
// once, without a line end. Bytes before a prefix are not commands and are
// dropped. Echo is not decided here: the modem echoes every byte it receives
// in command mode while E1 is set.
#pragma once

#include <cstdint>
#include <string>

namespace qrv::modem {

struct LineEvent {
  enum class Kind { none, line, repeat };
  Kind kind = Kind::none;
  std::string text;       // for line: what followed "AT", as typed
  bool overflow = false;  // for line: more than max_line_chars were typed
};

class CommandLineEditor {
 public:
  // Characters after the prefix that one line holds.
  static constexpr std::size_t max_line_chars = 255;

  LineEvent take(std::uint8_t byte, std::uint8_t cr_char, std::uint8_t bs_char);

 private:
  enum class State { idle, got_a, collecting };
  State state_ = State::idle;
  bool lower_ = false;  // the prefix was typed in lower case
  std::string text_;
  bool overflow_ = false;
};

}  // namespace qrv::modem
