/*
 * Handles telnet's control sequences one byte at a time. Decoder keeps its place in state_ and
 * verb_ between calls, so a sequence split over two reads is still understood, and two connections
 * must not share a decoder. The caller has to send what take() appends to `reply`.
 */
#include "platform/modem/telnet.h"

namespace qrv::modem::telnet {

void encode(std::uint8_t byte, std::string& out) {
  out += static_cast<char>(byte);
  if (byte == iac) out += static_cast<char>(iac);
}

std::optional<std::uint8_t> Decoder::take(std::uint8_t byte, std::string& reply) {
  switch (state_) {
    case State::data:
      if (byte == iac) {
        state_ = State::command;
        return std::nullopt;
      }
      return byte;
    case State::command:
      if (byte == iac) {
        state_ = State::data;
        return iac;
      }
      if (byte == do_ || byte == dont || byte == will || byte == wont) {
        verb_ = byte;
        state_ = State::option;
        return std::nullopt;
      }
      state_ = byte == sb ? State::subnegotiation : State::data;
      return std::nullopt;
    // 255 253 1 (DO 1) is answered with 255 252 1 (WONT 1). DONT and WONT get no answer, since
    // they ask for nothing to be switched on.
    case State::option:
      if (verb_ == do_) {
        reply += static_cast<char>(iac);
        reply += static_cast<char>(wont);
        reply += static_cast<char>(byte);
      } else if (verb_ == will) {
        reply += static_cast<char>(iac);
        reply += static_cast<char>(dont);
        reply += static_cast<char>(byte);
      }
      state_ = State::data;
      return std::nullopt;
    case State::subnegotiation:
      if (byte == iac) state_ = State::subnegotiation_iac;
      return std::nullopt;
    // Only IAC SE ends the block; a doubled IAC belongs to its contents and is dropped with them.
    case State::subnegotiation_iac:
      state_ = byte == se ? State::data : State::subnegotiation;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qrv::modem::telnet
