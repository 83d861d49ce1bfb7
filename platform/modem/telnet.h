// The small part of telnet a modem line needs: IAC doubling on the way out,
// and on the way in the undoubling of IAC and the removal of option
// negotiation, which is refused (every DO gets a WONT, every WILL a DONT), so
// that a telnet server falls back to plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qrv::modem::telnet {

inline constexpr std::uint8_t iac = 255;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t se = 240;

// Appends `byte` to `out` as telnet sends it.
void encode(std::uint8_t byte, std::string& out);

class Decoder {
 public:
  // Returns the data byte `byte` stands for, if any; appends what must be
  // answered to the peer to `reply`.
  std::optional<std::uint8_t> take(std::uint8_t byte, std::string& reply);

 private:
  enum class State { data, command, option, subnegotiation, subnegotiation_iac };
  State state_ = State::data;
  std::uint8_t verb_ = 0;
};

}  // namespace qrv::modem::telnet
