// The CRT controller of the text display in the host model of the PC
// (pc_model.h): its index and data ports and the display status port, at
// 3D4h/3D5h/3DAh on a colour adapter or 3B4h/3B5h/3BAh on a monochrome one.
//
// The registers hold what is written; the ones that mean something here are
// the cursor shape (0Ah start line, 0Bh end line) and the cursor location
// (0Eh high byte, 0Fh low byte, in cells from the start of video memory).
// The status port's retrace bits (0 and 3) change on every read, so a loop
// that waits for a retrace to end and the next to begin gets through in two
// reads.
#pragma once

#include <array>
#include <cstdint>

namespace qrv::testing {

class CrtControllerModel {
 public:
  static constexpr std::uint8_t register_count = 0x12;
  static constexpr std::uint8_t cursor_start = 0x0A;
  static constexpr std::uint8_t cursor_end = 0x0B;
  static constexpr std::uint8_t cursor_location_high = 0x0E;
  static constexpr std::uint8_t cursor_location_low = 0x0F;
  static constexpr std::uint16_t status_from_index = 6;

  explicit CrtControllerModel(std::uint16_t index_port);

  std::uint16_t index_port() const { return index_port_; }
  bool has_port(std::uint16_t port) const;
  std::uint8_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint8_t value);

  // Direct access, as the BIOS of the model uses it.
  std::uint8_t reg(std::uint8_t index) const { return registers_.at(index); }
  void set_reg(std::uint8_t index, std::uint8_t value) { registers_.at(index) = value; }
  std::uint16_t cursor_location() const;
  // Start line in the high byte, end line in the low byte, as INT 10h
  // function 01h takes it in CX.
  std::uint16_t cursor_shape() const;

 private:
  std::uint16_t index_port_;
  std::uint8_t index_ = 0;
  std::array<std::uint8_t, register_count> registers_{};
  std::uint8_t status_ = 0;
};

}  // namespace qrv::testing
