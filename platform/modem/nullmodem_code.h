// The byte stream of DOSBox's "nullmodem" serial port (without its
// `transparent:1` option): the data of a serial cable and the state of its
// control lines, in one TCP stream each way.
//
// 0xFF is the escape. 0xFF 0xFF stands for a data byte 0xFF; 0xFF followed by
// any other byte is a line state, the same bit positions both ways:
//
//   bit 0   RTS from the computer's side, CTS towards it
//   bit 1   DTR from the computer's side, DSR towards it
//   bit 2   a break (the computer's side sends one while it holds it; one
//           sent towards it shows as a received break)
//
// The other bits are 0 and mean nothing. DCD and RI have no bit: a program
// behind such a port never sees them (it reads DCD and RI as off).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrv::modem::nullmodem {

inline constexpr std::uint8_t escape = 0xFF;

namespace line_bit {
inline constexpr std::uint8_t rts_cts = 0x01;
inline constexpr std::uint8_t dtr_dsr = 0x02;
inline constexpr std::uint8_t brk = 0x04;
}  // namespace line_bit

// Appends `byte` as data.
void encode_data(std::uint8_t byte, std::string& out);
// Appends a line state; `bits` must not be 0xFF (it would read as data).
void encode_lines(std::uint8_t bits, std::string& out);

struct Item {
  enum class Kind { data, lines };
  Kind kind = Kind::data;
  std::uint8_t value = 0;  // the data byte, or the line-state bits
  bool operator==(const Item&) const = default;
};

// Takes the stream a byte at a time; an escape split across two reads is
// completed by the next call.
class Decoder {
 public:
  std::optional<Item> take(std::uint8_t byte);
  bool in_escape() const { return in_escape_; }

 private:
  bool in_escape_ = false;
};

}  // namespace qrv::modem::nullmodem
