/*
 * Serves the keyboard calls from the ring in the model's BIOS data area and holds no key of its
 * own, so code that reads that memory directly sees the same keys. press() stores at the tail and
 * moves it, take() moves the head, and serve() turns a call's registers into these operations. The
 * start, end, head and tail words must describe a valid ring before the first key is pressed.
 */
#include "testing/pc/bios_keyboard.h"

#include "platform/pc/bios_data.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {
namespace {
namespace bda = pc::bios_data;
}  // namespace

void BiosKeyboardModel::install() {
  for (int ah : {0x00, 0x01, 0x05})
    model_.set_function(0x16, std::uint8_t(ah), [this](pc::Registers& r) { serve(r); });
}

std::uint16_t BiosKeyboardModel::field(std::uint16_t offset) const {
  return model_.peek16({offset, bda::segment});
}

// The wrap is a test for equality, so offsets must lie a whole number of words from the start. In
// a ring from 001Eh to 003Eh, 003Ch is followed by 001Eh.
std::uint16_t BiosKeyboardModel::next(std::uint16_t offset) const {
  offset = std::uint16_t(offset + 2);
  return offset == field(bda::keyboard_end) ? field(bda::keyboard_start) : offset;
}

bool BiosKeyboardModel::press(std::uint16_t key) {
  const std::uint16_t tail = field(bda::keyboard_tail);
  const std::uint16_t after = next(tail);
  // Equal head and tail mean an empty ring, so a key that would make them equal is refused before
  // anything is written.
  if (after == field(bda::keyboard_head)) return false;
  model_.poke16({tail, bda::segment}, key);
  model_.poke16({bda::keyboard_tail, bda::segment}, after);
  model_.note_device_change();
  return true;
}

std::uint16_t BiosKeyboardModel::waiting() const {
  std::uint16_t n = 0;
  for (std::uint16_t at = field(bda::keyboard_head); at != field(bda::keyboard_tail); at = next(at))
    ++n;
  return n;
}

bool BiosKeyboardModel::peek(std::uint16_t& key) const {
  const std::uint16_t head = field(bda::keyboard_head);
  if (head == field(bda::keyboard_tail)) return false;
  key = model_.peek16({head, bda::segment});
  return true;
}

std::uint16_t BiosKeyboardModel::take() {
  std::uint16_t key = 0;
  if (!peek(key))
    throw PcModelFault("INT 16h function 00h with no key waiting (the BIOS would wait for ever)");
  model_.poke16({bda::keyboard_head, bda::segment}, next(field(bda::keyboard_head)));
  return key;
}

void BiosKeyboardModel::serve(pc::Registers& r) {
  switch (r.ah()) {
    case 0x00:
      r.ax = take();
      return;
    case 0x01: {
      std::uint16_t key = 0;
      if (peek(key)) {
        r.ax = key;
        r.flags = std::uint16_t(r.flags & ~pc::flag_bits::zero);
      } else {
        // AX keeps the caller's value here; only the flag tells that there is no key.
        r.flags = std::uint16_t(r.flags | pc::flag_bits::zero);
      }
      return;
    }
    case 0x05:
      r.ax = pc::Registers::word(r.ah(), press(r.cx) ? 0 : 1);
      return;
    default:
      throw PcModelFault("INT 16h function " + hex_word(r.ah()) + " is not in the model");
  }
}

}  // namespace qrv::testing
