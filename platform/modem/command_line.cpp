/*
 * Feeds each byte through a three-state machine and returns an event only when a line or a repeat
 * is finished. The text, the case of the prefix and the overflow flag stay in the editor between
 * calls. A finished event leaves the editor idle, ready for the next prefix.
 */
#include "platform/modem/command_line.h"

namespace qrv::modem {

LineEvent CommandLineEditor::take(std::uint8_t byte, std::uint8_t cr_char, std::uint8_t bs_char) {
  switch (state_) {
    case State::idle:
      if (byte == 'A' || byte == 'a') {
        state_ = State::got_a;
        lower_ = byte == 'a';
      }
      return {};
    case State::got_a:
      if (byte == (lower_ ? 't' : 'T')) {
        state_ = State::collecting;
        text_.clear();
        overflow_ = false;
        return {};
      }
      if (byte == '/') {
        state_ = State::idle;
        return {LineEvent::Kind::repeat, {}, false};
      }
      // The newest A sets the case, so "aAT" is an upper-case prefix.
      if (byte == 'A' || byte == 'a') {
        lower_ = byte == 'a';
        return {};
      }
      state_ = State::idle;
      return {};
    case State::collecting:
      if (byte == cr_char) {
        state_ = State::idle;
        LineEvent event{LineEvent::Kind::line, std::move(text_), overflow_};
        text_.clear();
        return event;
      }
      if (byte == bs_char) {
        // Dropped characters are not counted, so a back space cannot undo an overflow.
        if (overflow_) return {};
        if (text_.empty()) {
          state_ = State::got_a;
        } else {
          text_.pop_back();
        }
        return {};
      }
      // Control characters other than the line end and the back space are not
      // part of a command (a terminal's LF after CR, for example).
      if (byte < 0x20 || byte == 0x7f) return {};
      if (text_.size() >= max_line_chars) {
        overflow_ = true;
        return {};
      }
      text_ += static_cast<char>(byte);
      return {};
  }
  return {};
}

}  // namespace qrv::modem
