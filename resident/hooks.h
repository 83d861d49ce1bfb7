// The resident program's hooks on interrupt vectors.
//
// Every vector the program takes over has an entry in one list: the
// interrupt number, the handler that was in the vector before (which the
// new handler chains to, and which goes back when the program leaves), and
// the link to the next entry. The program hooks a vector once; it puts all
// of them back together.
//
// The entries live in the program's data; the list's head and the entries'
// layout are read by a later start of the program through far memory (to
// check that the vectors are still its own before it removes an installed
// copy, and to put them back), so the layout is fixed below. A later start
// may be another build, whose pointers mean nothing here: it follows the
// entries by `next_offset`, their offsets in the data segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::resident {

struct HookEntry {
  std::uint8_t number = 0;
  pc::FarPointer previous;
  // The next entry's offset in the data segment, 0 at the end.
  std::uint16_t next_offset = 0;
  HookEntry* next = nullptr;
};
static_assert(offsetof(HookEntry, number) == 0);
static_assert(offsetof(HookEntry, previous) == 2);
static_assert(offsetof(HookEntry, next_offset) == 6);
static_assert(offsetof(HookEntry, next) == 8);

class HookList {
 public:
  explicit HookList(pc::Machine& machine) : machine_(machine) {}
  HookList(const HookList&) = delete;
  HookList& operator=(const HookList&) = delete;

  // Puts `handler` into vector `number`, keeps the vector's old value in
  // `entry` and puts the entry at the head of the list, all with interrupts
  // disabled. Nothing happens when this list already holds `number`.
  void hook_vector(std::uint8_t number, pc::FarPointer handler, HookEntry& entry);
  // Puts every hooked vector back to the value its entry keeps, with
  // interrupts disabled, and empties the list (so a second call does
  // nothing, and the vectors can be hooked again).
  void unhook_all();

  HookEntry* head() const { return head_; }
  // The head entry's offset in the data segment, 0 for an empty list.
  std::uint16_t head_offset() const;
  // The entry of vector `number`, or nullptr.
  HookEntry* find(std::uint8_t number) const;
  // Whether every hooked vector still names one of the two segments (the
  // program's code and data segments): when one does not, another program
  // has hooked over it, and putting the old value back would cut that
  // program off.
  bool vectors_still_ours(std::uint16_t code_segment, std::uint16_t data_segment) const;

 private:
  pc::Machine& machine_;
  HookEntry* head_ = nullptr;
};

// The interrupt entries of the resident program (Machine::bind_interrupt_entry),
// one per handler it puts into a vector.
namespace interrupt_entry {
inline constexpr std::uint8_t timer = 0;
inline constexpr std::uint8_t idle = 1;
inline constexpr std::uint8_t dos = 2;
inline constexpr std::uint8_t serial = 3;
}  // namespace interrupt_entry

}  // namespace qrv::resident
