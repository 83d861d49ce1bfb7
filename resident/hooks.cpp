#include "resident/hooks.h"

namespace qrv::resident {

HookEntry* HookList::find(std::uint8_t number) const {
  for (HookEntry* e = head_; e != nullptr; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}

void HookList::hook_vector(std::uint8_t number, pc::FarPointer handler, HookEntry& entry) {
  pc::InterruptsDisabled off(machine_);
  if (find(number) != nullptr) return;
  entry.number = number;
  entry.previous = machine_.vector(number);
  machine_.set_vector(number, handler);
  entry.next = head_;
  head_ = &entry;
}

void HookList::unhook_all() {
  pc::InterruptsDisabled off(machine_);
  for (HookEntry* e = head_; e != nullptr; e = e->next) machine_.set_vector(e->number, e->previous);
  head_ = nullptr;
}

}  // namespace qrv::resident
