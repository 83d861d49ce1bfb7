/*
 * Keeps a selected index and an array of registers: a write to the index port chooses the register
 * that the data port then reads or writes, so the index has to be written first. The same
 * registers can be reached directly by number, and the cursor getters join two of them into one
 * word.
 */
#include "testing/pc/crt_controller.h"

#include "testing/pc/model_fault.h"

namespace qrv::testing {

namespace {
constexpr std::uint8_t retrace_bits = 0x09;  // horizontal (display disabled) and vertical
constexpr std::uint16_t monochrome_index_port = 0x3B4;
}  // namespace

CrtControllerModel::CrtControllerModel(std::uint16_t index_port) : index_port_(index_port) {
  // The BIOS's cursor: the two bottom lines of the cell.
  const bool monochrome = index_port == monochrome_index_port;
  registers_[cursor_start] = monochrome ? 0x0B : 0x06;
  registers_[cursor_end] = monochrome ? 0x0C : 0x07;
}

bool CrtControllerModel::has_port(std::uint16_t port) const {
  return port == index_port_ || port == index_port_ + 1 || port == index_port_ + status_from_index;
}

std::uint8_t CrtControllerModel::read(std::uint16_t port) {
  if (port == index_port_) return index_;
  if (port == index_port_ + 1) {
    if (index_ >= register_count)
      throw PcModelFault("CRTC register " + hex_word(index_) + " is not modelled");
    return registers_[index_];
  }
  // A port that is neither index nor data is taken for the status port, so has_port() should be
  // asked beforehand. Both bits flip together: the first read gives 09h, the second 00h.
  status_ ^= retrace_bits;
  return status_;
}

void CrtControllerModel::write(std::uint16_t port, std::uint8_t value) {
  if (port == index_port_) {
    // Any index is accepted here; one of 12h or more is a fault only when the data port is used.
    index_ = value;
  } else if (port == index_port_ + 1) {
    if (index_ >= register_count)
      throw PcModelFault("CRTC register " + hex_word(index_) + " is not modelled");
    registers_[index_] = value;
  }
  // The status port takes no writes here (it is the feature control on EGA/VGA).
}

std::uint16_t CrtControllerModel::cursor_location() const {
  return std::uint16_t(registers_[cursor_location_high] << 8 | registers_[cursor_location_low]);
}

std::uint16_t CrtControllerModel::cursor_shape() const {
  return std::uint16_t(registers_[cursor_start] << 8 | registers_[cursor_end]);
}

}  // namespace qrv::testing
