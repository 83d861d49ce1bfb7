/*
 * Takes interrupt vectors over and puts them back from a linked list, newest entry first.
 * Interrupts stay off while the vectors and the list change, so that no maskable interrupt comes
 * between the two.
 */
#include "resident/hooks.h"

namespace qrv::resident {

HookEntry* HookList::find(std::uint8_t number) const {
  for (HookEntry* e = head_; e != nullptr; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}

void HookList::hook_vector(std::uint8_t number, pc::FarPointer handler, HookEntry& entry) {
  pc::InterruptsDisabled off(machine_);
  // Hooking a vector twice would save our own handler as the previous one, and it would then chain
  // to itself.
  if (find(number) != nullptr) return;
  entry.number = number;
  entry.previous = machine_.vector(number);
  machine_.set_vector(number, handler);
  // Both links come from the old head, so they are set before head_ moves; the first entry gets
  // nullptr and 0.
  entry.next = head_;
  entry.next_offset = head_offset();
  head_ = &entry;
}

std::uint16_t HookList::head_offset() const {
  return head_ != nullptr ? machine_.far_address(head_).offset : 0;
}

bool HookList::vectors_still_ours(std::uint16_t code_segment, std::uint16_t data_segment) const {
  for (const HookEntry* e = head_; e != nullptr; e = e->next) {
    const std::uint16_t segment = machine_.vector(e->number).segment;
    if (segment != code_segment && segment != data_segment) return false;
  }
  return true;
}

void HookList::unhook_all() {
  pc::InterruptsDisabled off(machine_);
  for (HookEntry* e = head_; e != nullptr; e = e->next) machine_.set_vector(e->number, e->previous);
  head_ = nullptr;
}

}  // namespace qrv::resident
