/*
 * Escapes and unescapes the stream: the encoders append to the caller's string, while a decoder
 * remembers between bytes whether an escape is open.
 */
#include "platform/modem/nullmodem_code.h"

namespace qrv::modem::nullmodem {

void encode_data(std::uint8_t byte, std::string& out) {
  out += static_cast<char>(byte);
  if (byte == escape) out += static_cast<char>(escape);
}

void encode_lines(std::uint8_t bits, std::string& out) {
  out += static_cast<char>(escape);
  out += static_cast<char>(bits);
}

// Gives nothing for an opening escape: 0xFF then 0x03 yields one line state, 3.
std::optional<Item> Decoder::take(std::uint8_t byte) {
  if (!in_escape_) {
    if (byte == escape) {
      in_escape_ = true;
      return std::nullopt;
    }
    return Item{Item::Kind::data, byte};
  }
  in_escape_ = false;
  if (byte == escape) return Item{Item::Kind::data, escape};
  return Item{Item::Kind::lines, byte};
}

}  // namespace qrv::modem::nullmodem
