// The ResidentHeader of a QRVR image (platform/pc/resident_header.h): the
// values this program puts there, and its fields read and written through
// the machine at the image's code segment.
//
// The marker, the identifier and the signature are this program's own
// choice, the same in every build, so that any build of QRVR finds a copy of
// any other in memory (and removes it with "-R"): the marker is "QR", the
// identifier "VR24" (the station's version 2.04), and the signature, which
// goes into the PSP of every copy and which nothing reads back, names the
// program for whoever looks at memory with a debugger or a memory map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/resident_header.h"

namespace qrv::resident {

inline constexpr std::uint16_t header_marker = 0x5251;  // 'Q', 'R' in memory
inline constexpr char header_identifier[4] = {'V', 'R', '2', '4'};
// The marker of a copy that has been removed, so that no later start finds it.
inline constexpr std::uint16_t header_marker_removed = 0x0100;
// A later start takes a non-zero word here for "found".
inline constexpr std::uint16_t header_found_number = 100;
// 26 characters and the terminating zero, at offset 5Ch of the PSP.
inline constexpr char psp_signature[] = "QRV resident station 2.04V";
inline constexpr std::uint16_t psp_signature_offset = 0x5C;
static_assert(sizeof psp_signature == 27);

class HeaderView {
 public:
  HeaderView(pc::Machine& machine, std::uint16_t code_segment)
      : machine_(machine), segment_(code_segment) {}

  std::uint16_t code_segment() const { return segment_; }
  void set_code_segment(std::uint16_t code_segment) { segment_ = code_segment; }

  std::uint16_t word(std::size_t offset) const {
    return machine_.read16(segment_, std::uint16_t(offset));
  }
  void set_word(std::size_t offset, std::uint16_t value) {
    machine_.write16(segment_, std::uint16_t(offset), value);
  }
  std::uint8_t byte(std::size_t offset) const {
    return machine_.read8(segment_, std::uint16_t(offset));
  }
  void set_byte(std::size_t offset, std::uint8_t value) {
    machine_.write8(segment_, std::uint16_t(offset), value);
  }

  std::uint16_t marker() const { return word(offsetof(pc::ResidentHeader, marker)); }
  void set_marker(std::uint16_t value) { set_word(offsetof(pc::ResidentHeader, marker), value); }
  bool identifier_matches() const;
  // The identifier and the "found" number; the PSP segment + 8.
  void write_identity(std::uint16_t psp_segment);
  // Whether this is a QRVR image that is installed here: the marker, the
  // identifier, and the PSP word + 8 naming this very segment.
  bool is_installed_copy() const;

  std::uint16_t found_number() const { return word(offsetof(pc::ResidentHeader, found_number)); }
  std::uint16_t data_segment() const { return word(offsetof(pc::ResidentHeader, data_segment)); }
  std::uint16_t psp_segment() const {
    return std::uint16_t(word(offsetof(pc::ResidentHeader, psp_plus_8)) - 8);
  }
  std::uint16_t directory_offset() const {
    return word(offsetof(pc::ResidentHeader, hook_list_head));
  }
  void set_directory_offset(std::uint16_t offset) {
    set_word(offsetof(pc::ResidentHeader, hook_list_head), offset);
  }
  std::uint8_t activity_state() const { return byte(offsetof(pc::ResidentHeader, activity_state)); }
  void set_activity_state(std::uint8_t value) {
    set_byte(offsetof(pc::ResidentHeader, activity_state), value);
  }
  std::uint8_t control_flags() const { return byte(offsetof(pc::ResidentHeader, control_flags)); }
  void set_control_flags(std::uint8_t value) {
    set_byte(offsetof(pc::ResidentHeader, control_flags), value);
  }
  void set_timer_countdown(std::uint16_t value) {
    set_word(offsetof(pc::ResidentHeader, timer_countdown), value);
  }
  std::uint16_t timer_countdown() const {
    return word(offsetof(pc::ResidentHeader, timer_countdown));
  }

 private:
  pc::Machine& machine_;
  std::uint16_t segment_;
};

}  // namespace qrv::resident
