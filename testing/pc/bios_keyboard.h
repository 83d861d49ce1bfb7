// INT 16h of the host model of the PC (pc_model.h): the keyboard BIOS
// functions the resident station calls, on the key buffer of the BIOS data
// area (a ring of words, each a scan code in the high byte and the character
// in the low byte, between the start and end offsets at 0040:0080h and 0082h,
// with head and tail at 001Ah and 001Ch; one word is always left free, so
// the model's 16-word ring holds 15 keys).
//
//   00h  takes the next key: AX. With no key waiting a real BIOS would wait
//        for one; the station asks only after 01h has said there is one, so
//        here it is a model fault.
//   01h  the zero flag clear and the next key in AX (left in the buffer), or
//        the zero flag set when none is waiting
//   05h  puts CX into the buffer as a key: AL 0, or 1 when the buffer is full
//
// Tests type keys with press(), as the keyboard interrupt would store them.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

class BiosKeyboardModel {
 public:
  explicit BiosKeyboardModel(PcModel& model) : model_(model) {}
  // Registers the functions above with the model.
  void install();

  // Stores a key (scan code high, character low); false when the buffer is
  // full (the key is lost, as when typing ahead too far).
  bool press(std::uint16_t key);
  // A key with only a character (scan code 0).
  bool press_character(char c) { return press(std::uint8_t(c)); }
  std::uint16_t waiting() const;

  void serve(pc::Registers& r);

  // The functions.
  bool peek(std::uint16_t& key) const;
  std::uint16_t take();

 private:
  std::uint16_t field(std::uint16_t offset) const;
  std::uint16_t next(std::uint16_t offset) const;

  PcModel& model_;
};

}  // namespace qrv::testing
