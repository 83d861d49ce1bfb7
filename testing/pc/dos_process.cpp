/*
 * Frees memory blocks by editing their control blocks in the model's memory, and keeps the current
 * PSP along with a log of both kinds of call for tests to inspect.
 */
#include "testing/pc/dos_process.h"

namespace qrv::testing {

void DosProcessModel::install() {
  for (int ah : {0x49, 0x50, 0x51, 0x62})
    model_.set_function(0x21, std::uint8_t(ah), [this](pc::Registers& r) { serve(r); });
}

// The program's own PSP is looked up at each call, not copied at construction.
std::uint16_t DosProcessModel::current_psp() const {
  return current_psp_ != 0 ? current_psp_ : model_.psp_segment();
}

void DosProcessModel::serve(pc::Registers& r) {
  switch (r.ah()) {
    case 0x49: {
      const pc::FarPointer block{0, std::uint16_t(r.es - 1)};
      const std::uint8_t kind = model_.peek8(block);
      if (kind != 'M' && kind != 'Z') {
        r.ax = invalid_block;
        r.set_carry(true);
        return;
      }
      // The owner is the word after the kind byte. Kind and size stay as they are, so the chain of
      // blocks can still be followed.
      model_.poke16({1, block.segment}, 0);
      freed_.push_back(r.es);
      r.set_carry(false);
      return;
    }
    case 0x50:
      current_psp_ = r.bx;
      psp_changes_.push_back(r.bx);
      return;
    default:  // 51h, 62h
      r.bx = current_psp();
      return;
  }
}

}  // namespace qrv::testing
