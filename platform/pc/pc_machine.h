// The machine seam on the real PC: inline assembly and the routines of
// interrupts.S, task_switch.S, far_copy.S and keep_resident.S. Only for the
// DOS build.
//
// There is one real machine, so a program makes one PcMachine (the interrupt
// entries and the task are the processor's, not the object's). Compiled code
// never uses the FS register: the memory accessors here use it as their
// scratch segment register, and the interrupt entries keep it for the
// interrupted program.
//
// Rules for the code above it:
//   - Calls to DOS, the BIOS or any other interrupt handler go through
//     interrupt() or call_handler(), never through an INT of inline assembly:
//     those two tell the interrupt entries where the stack in use ends, so
//     that an interrupt that arrives while the handler runs on a stack of its
//     own does not overwrite ours (interrupts.S).
//   - A handler bound to an entry runs on the entry stack below, or on the
//     stack it interrupted when that is one of ours (the task's).
//   - A program that moves its data segment (the resident station going
//     resident) does so with keep_resident, which changes DS, ES and SS
//     together and stores the new segment in qrv_entry_data_segment
//     (startup.S), in one piece of assembly with interrupts disabled;
//     offsets do not change (dos.ld).
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace qrv::pc {

class PcMachine final : public Machine {
 public:
  // The stack on which interrupt handlers run when an interrupt arrives on a
  // foreign stack while none of the program's code is in progress.
  static constexpr std::uint16_t entry_stack_bytes = 1024;

  std::uint8_t in8(std::uint16_t port) override;
  std::uint16_t in16(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  void out16(std::uint16_t port, std::uint16_t value) override;

  std::uint8_t read8(std::uint16_t segment, std::uint16_t offset) override;
  std::uint16_t read16(std::uint16_t segment, std::uint16_t offset) override;
  void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) override;
  void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) override;
  void copy_from(void* destination, FarPointer source, std::uint16_t bytes) override;
  void copy_to(FarPointer destination, const void* source, std::uint16_t bytes) override;
  void copy(FarPointer destination, FarPointer source, std::uint16_t bytes) override;

  std::uint16_t code_segment() override;
  std::uint16_t data_segment() override;
  std::uint16_t psp_segment() override;
  FarPointer far_address(const void* object) override;

  FarPointer vector(std::uint8_t number) override;
  void set_vector(std::uint8_t number, FarPointer handler) override;

  void interrupt(std::uint8_t number, Registers& registers) override;
  void call_handler(FarPointer handler, Registers& registers) override;

  std::uint16_t disable_interrupts() override;
  void enable_interrupts() override;
  void restore_interrupts(std::uint16_t saved_flags) override;

  void spin(std::uint32_t loop_steps) override;
  std::uint32_t spin_until_changed(FarPointer word, std::uint32_t max_steps) override;

  FarPointer bind_interrupt_entry(std::uint8_t index, InterruptHandler handler,
                                  void* context) override;

  TaskOutcome start_task(void* stack, std::uint16_t stack_bytes, TaskFunction task,
                         void* argument) override;
  void suspend_task() override;
  TaskOutcome resume_task() override;
  bool task_suspended() override;

  [[noreturn]] void keep_resident(std::uint16_t code_paragraphs, std::uint16_t data_from,
                                  std::uint16_t data_to, std::uint16_t segment_word) override;
};

}  // namespace qrv::pc
