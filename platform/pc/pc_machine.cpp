#include "platform/pc/pc_machine.h"

#include <cstddef>

#include "platform/pc/dos_program.h"

namespace qrv::pc {
namespace {

// The frame that an interrupt entry keeps while its handler runs (the layout
// is interrupts.S's).
struct EntryFrame {
  std::uint16_t gs, fs, es, ds;
  std::uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  std::uint16_t exit_flags, exit_offset;
  std::uint16_t slot;  // becomes the exit segment
  std::uint16_t ip, cs, flags;
};
static_assert(sizeof(EntryFrame) == 52);
static_assert(offsetof(EntryFrame, exit_flags) == 40 && offsetof(EntryFrame, ip) == 46);

struct EntryBinding {
  InterruptHandler handler;
  void* context;
};
EntryBinding entry_bindings[Machine::interrupt_entry_count];

alignas(16) std::uint8_t entry_stack[PcMachine::entry_stack_bytes];

// The one task: its state and the stack pointers of both sides of the switch.
enum class TaskState : std::uint8_t { none, running, suspended };
struct Task {
  TaskState state;
  bool finished;
  TaskFunction function;
  void* argument;
  std::uint32_t task_esp;     // where the task continues
  std::uint32_t resumer_esp;  // where start_task or resume_task continues
};
Task task;

std::uint16_t low(std::uint32_t r) {
  return std::uint16_t(r);
}
std::uint32_t with_low(std::uint32_t r, std::uint16_t v) {
  return (r & 0xFFFF0000u) | v;
}

std::uint16_t current_flags() {
  std::uint32_t f;
  asm volatile("pushfl\n\tpopl %0" : "=r"(f));
  return std::uint16_t(f);
}

std::uint16_t current_code_segment() {
  std::uint16_t s;
  asm("movw %%cs, %0" : "=r"(s));
  return s;
}

}  // namespace
}  // namespace qrv::pc

using qrv::pc::EntryFrame;
using qrv::pc::FarPointer;
using qrv::pc::Registers;

extern "C" {
// interrupts.S, task_switch.S, far_copy.S
extern char qrv_interrupt_entries[];
extern char qrv_interrupt_return[];
void qrv_pc_call_handler(Registers* registers, FarPointer handler);
void qrv_pc_switch_stack(std::uint32_t* save_esp, std::uint32_t next_esp);
void qrv_pc_far_copy(FarPointer destination, FarPointer source, std::uint32_t bytes);
[[noreturn]] void qrv_pc_keep_resident(std::uint32_t code_paragraphs, std::uint32_t data_from,
                                       std::uint32_t data_to, std::uint32_t segment_word,
                                       std::uint32_t paragraphs);

// The stack pointer an interrupt on a foreign stack switches to (interrupts.S).
std::uint32_t qrv_entry_stack_top = std::uint32_t(
    reinterpret_cast<std::uintptr_t>(qrv::pc::entry_stack) + qrv::pc::PcMachine::entry_stack_bytes);

// Called by the common interrupt entry with the frame of the interrupt: runs
// the bound handler and fills in the frame's exit.
void qrv_pc_dispatch_interrupt(EntryFrame* frame) {
  using namespace qrv::pc;
  const EntryBinding& binding = entry_bindings[frame->slot];
  Registers r;
  r.ax = low(frame->eax);
  r.bx = low(frame->ebx);
  r.cx = low(frame->ecx);
  r.dx = low(frame->edx);
  r.si = low(frame->esi);
  r.di = low(frame->edi);
  r.bp = low(frame->ebp);
  r.ds = frame->ds;
  r.es = frame->es;
  r.flags = frame->flags;
  const InterruptAction action =
      binding.handler ? binding.handler(binding.context, r) : InterruptAction::return_to_caller();
  frame->eax = with_low(frame->eax, r.ax);
  frame->ebx = with_low(frame->ebx, r.bx);
  frame->ecx = with_low(frame->ecx, r.cx);
  frame->edx = with_low(frame->edx, r.dx);
  frame->esi = with_low(frame->esi, r.si);
  frame->edi = with_low(frame->edi, r.di);
  frame->ebp = with_low(frame->ebp, r.bp);
  frame->ds = r.ds;
  frame->es = r.es;
  const std::uint16_t flags =
      std::uint16_t((frame->flags & ~flag_bits::status) | (r.flags & flag_bits::status));
  // The exit's own flags keep interrupts disabled up to the far return.
  frame->exit_flags = std::uint16_t(flags & ~(flag_bits::interrupt | flag_bits::trap));
  if (action.chain) {
    frame->exit_offset = action.target.offset;
    frame->slot = action.target.segment;
  } else {
    frame->flags = flags;
    frame->exit_offset = std::uint16_t(reinterpret_cast<std::uintptr_t>(qrv_interrupt_return));
    frame->slot = current_code_segment();
  }
}

// The first code of a task, reached by the first switch to its stack.
[[noreturn]] void qrv_pc_task_main() {
  using namespace qrv::pc;
  task.function(task.argument);
  task.finished = true;
  std::uint32_t unused;
  qrv_pc_switch_stack(&unused, task.resumer_esp);
  __builtin_unreachable();
}
}

namespace qrv::pc {

std::uint8_t PcMachine::in8(std::uint16_t port) {
  std::uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
std::uint16_t PcMachine::in16(std::uint16_t port) {
  std::uint16_t v;
  asm volatile("inw %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void PcMachine::out8(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}
void PcMachine::out16(std::uint16_t port, std::uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

std::uint8_t PcMachine::read8(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
               : "=q"(v)
               : "r"(segment), "r"(std::uint32_t(offset))
               : "memory");
  return v;
}
std::uint16_t PcMachine::read16(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
               : "=r"(v)
               : "r"(segment), "r"(std::uint32_t(offset))
               : "memory");
  return v;
}
void PcMachine::write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)"
               :
               : "r"(segment), "r"(std::uint32_t(offset)), "q"(value)
               : "memory");
}
void PcMachine::write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%k1)"
               :
               : "r"(segment), "r"(std::uint32_t(offset)), "r"(value)
               : "memory");
}
void PcMachine::copy_from(void* destination, FarPointer source, std::uint16_t bytes) {
  qrv_pc_far_copy(far_address(destination), source, bytes);
}
void PcMachine::copy_to(FarPointer destination, const void* source, std::uint16_t bytes) {
  qrv_pc_far_copy(destination, far_address(source), bytes);
}
void PcMachine::copy(FarPointer destination, FarPointer source, std::uint16_t bytes) {
  qrv_pc_far_copy(destination, source, bytes);
}

std::uint16_t PcMachine::code_segment() {
  return current_code_segment();
}
std::uint16_t PcMachine::data_segment() {
  std::uint16_t s;
  asm volatile("movw %%ds, %0" : "=r"(s));
  return s;
}
std::uint16_t PcMachine::psp_segment() {
  return qrv_psp_segment;
}
FarPointer PcMachine::far_address(const void* object) {
  return {std::uint16_t(reinterpret_cast<std::uintptr_t>(object)), data_segment()};
}

FarPointer PcMachine::vector(std::uint8_t number) {
  InterruptsDisabled off(*this);
  return {read16(0, std::uint16_t(number * 4)), read16(0, std::uint16_t(number * 4 + 2))};
}
void PcMachine::set_vector(std::uint8_t number, FarPointer handler) {
  InterruptsDisabled off(*this);
  write16(0, std::uint16_t(number * 4), handler.offset);
  write16(0, std::uint16_t(number * 4 + 2), handler.segment);
}

void PcMachine::interrupt(std::uint8_t number, Registers& registers) {
  // The same as the INT instruction in real mode: the flags pushed, IF and
  // TF cleared, a far call through the vector.
  qrv_pc_call_handler(&registers, vector(number));
}
void PcMachine::call_handler(FarPointer handler, Registers& registers) {
  qrv_pc_call_handler(&registers, handler);
}

std::uint16_t PcMachine::disable_interrupts() {
  const std::uint16_t f = current_flags();
  asm volatile("cli" ::: "memory");
  return f;
}
void PcMachine::enable_interrupts() {
  asm volatile("sti" ::: "memory");
}
void PcMachine::restore_interrupts(std::uint16_t saved_flags) {
  if (saved_flags & flag_bits::interrupt)
    asm volatile("sti" ::: "memory");
  else
    asm volatile("cli" ::: "memory");
}

// Both loops run the same instructions on every step but the one where the
// word changed: compare, a conditional jump not taken, decrement, a jump back.
// spin compares with the BIOS tick counter (any word would do) and follows it
// when it changes, so that its steps keep the path of spin_until_changed's.
void PcMachine::spin(std::uint32_t loop_steps) {
  if (loop_steps == 0) return;
  asm volatile(
      "movw %w[segment], %%fs\n\t"
      "movw %%fs:(%k[offset]), %%ax\n"
      "1:\n\t"
      "cmpw %%fs:(%k[offset]), %%ax\n\t"
      "jne 3f\n"
      "2:\n\t"
      "decl %[steps]\n\t"
      "jnz 1b\n\t"
      "jmp 4f\n"
      "3:\n\t"
      "movw %%fs:(%k[offset]), %%ax\n\t"
      "jmp 2b\n"
      "4:"
      : [steps] "+c"(loop_steps)
      : [segment] "r"(std::uint16_t(0x40)), [offset] "r"(std::uint32_t(0x6C))
      : "ax", "cc", "memory");
}

std::uint32_t PcMachine::spin_until_changed(FarPointer word, std::uint32_t max_steps) {
  if (max_steps == 0) return 0;
  std::uint32_t left = max_steps;
  asm volatile(
      "movw %w[segment], %%fs\n\t"
      "movw %%fs:(%k[offset]), %%ax\n"
      "1:\n\t"
      "cmpw %%fs:(%k[offset]), %%ax\n\t"
      "jne 2f\n\t"
      "decl %[steps]\n\t"
      "jnz 1b\n"
      "2:"
      : [steps] "+c"(left)
      : [segment] "r"(word.segment), [offset] "r"(std::uint32_t(word.offset))
      : "ax", "cc", "memory");
  return max_steps - left;
}

FarPointer PcMachine::bind_interrupt_entry(std::uint8_t index, InterruptHandler handler,
                                           void* context) {
  constexpr std::uint16_t entry_bytes = 8;  // interrupts.S
  InterruptsDisabled off(*this);
  entry_bindings[index] = {handler, context};
  return {
      std::uint16_t(reinterpret_cast<std::uintptr_t>(qrv_interrupt_entries) + index * entry_bytes),
      code_segment()};
}

TaskOutcome PcMachine::start_task(void* stack, std::uint16_t stack_bytes, TaskFunction function,
                                  void* argument) {
  // The new stack holds what qrv_pc_switch_stack takes off a stack it
  // continues on (flags, EDI, ESI, EBX, EBP, then the address it returns to:
  // qrv_pc_task_main), and a return address that qrv_pc_task_main never uses.
  // Its top is kept on a 16-byte boundary, as at any call.
  auto* top = reinterpret_cast<std::uint32_t*>(
      (reinterpret_cast<std::uintptr_t>(stack) + stack_bytes) & ~std::uintptr_t(15));
  std::uint32_t* sp = top - 7;
  sp[0] = current_flags();
  sp[1] = sp[2] = sp[3] = sp[4] = 0;
  sp[5] = std::uint32_t(reinterpret_cast<std::uintptr_t>(&qrv_pc_task_main));
  sp[6] = 0;
  task = {TaskState::running,
          false,
          function,
          argument,
          std::uint32_t(reinterpret_cast<std::uintptr_t>(sp)),
          0};
  return resume_task();
}

void PcMachine::suspend_task() {
  task.state = TaskState::suspended;
  qrv_pc_switch_stack(&task.task_esp, task.resumer_esp);
  task.state = TaskState::running;
}

TaskOutcome PcMachine::resume_task() {
  qrv_pc_switch_stack(&task.resumer_esp, task.task_esp);
  if (task.finished) {
    task.state = TaskState::none;
    return TaskOutcome::finished;
  }
  return TaskOutcome::suspended;
}

bool PcMachine::task_suspended() {
  return task.state == TaskState::suspended;
}

void PcMachine::keep_resident(std::uint16_t code_paragraphs, std::uint16_t data_from,
                              std::uint16_t data_to, std::uint16_t segment_word) {
  qrv_pc_keep_resident(code_paragraphs, data_from, data_to, segment_word,
                       resident_paragraphs(code_paragraphs, data_from, data_to));
}

}  // namespace qrv::pc
