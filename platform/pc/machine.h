// The machine seam: everything through which the resident station reaches the
// PC it runs on.
//
// The resident layer touches the machine only through this interface: I/O
// ports, memory by segment:offset, the interrupt vector table, software
// interrupts (DOS and the BIOS), the processor's interrupt flag, entries that
// let a hardware or software interrupt reach a C++ handler, and the task stack
// switch (run a function on a stack of its own, suspend it back to whoever ran
// it, resume it later).
//
// There are two implementations:
//   - the real PC (pc_machine.h, inline assembly, built only for DOS), on
//     which the DOS executables run;
//   - a host model for tests (in testing/), on virtual time. It is an object
//     like any other: a test may make several machines in one process.
//
// The interface is freestanding (no platform header, no allocation), so that
// the resident layer compiles unchanged for DOS and for the host. Everything
// is 16-bit real mode: segments and offsets are 16 bits, a linear address is
// segment * 16 + offset.
//
// Addresses of the program's own data: on the real PC the program's pointers
// are offsets in its data segment. Code that hands an object of its own to DOS
// or the BIOS (a buffer for INT 21h function 3Fh, a find record as transfer
// area) asks far_address for its segment:offset, never converts the pointer
// itself; a host model may map its objects as it likes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv::pc {

// A real-mode address in the layout of the vector table and of every far
// pointer in memory: offset first, then segment.
struct FarPointer {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;

  constexpr std::uint32_t linear() const { return std::uint32_t(segment) * 16u + offset; }
  friend constexpr bool operator==(FarPointer, FarPointer) = default;
};
static_assert(sizeof(FarPointer) == 4);

// Bits of the flags register.
namespace flag_bits {
inline constexpr std::uint16_t carry = 0x0001;
inline constexpr std::uint16_t parity = 0x0004;
inline constexpr std::uint16_t adjust = 0x0010;
inline constexpr std::uint16_t zero = 0x0040;
inline constexpr std::uint16_t sign = 0x0080;
inline constexpr std::uint16_t trap = 0x0100;
inline constexpr std::uint16_t interrupt = 0x0200;
inline constexpr std::uint16_t direction = 0x0400;
inline constexpr std::uint16_t overflow = 0x0800;
// The bits an interrupt handler gives back as its results; the others (the
// interrupt, trap and direction flags) stay as the interrupted program had them.
inline constexpr std::uint16_t status = carry | parity | adjust | zero | sign | overflow;
}  // namespace flag_bits

// The registers a software interrupt takes and gives back, and that an
// interrupt handler sees and may change. The layout is fixed (the real PC's
// assembly reads and writes it).
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  std::uint16_t flags = 0;

  static constexpr std::uint16_t word(std::uint8_t high, std::uint8_t low) {
    return std::uint16_t(high << 8 | low);
  }
  constexpr std::uint8_t al() const { return std::uint8_t(ax); }
  constexpr std::uint8_t ah() const { return std::uint8_t(ax >> 8); }
  constexpr std::uint8_t bl() const { return std::uint8_t(bx); }
  constexpr std::uint8_t bh() const { return std::uint8_t(bx >> 8); }
  constexpr std::uint8_t cl() const { return std::uint8_t(cx); }
  constexpr std::uint8_t ch() const { return std::uint8_t(cx >> 8); }
  constexpr std::uint8_t dl() const { return std::uint8_t(dx); }
  constexpr std::uint8_t dh() const { return std::uint8_t(dx >> 8); }
  constexpr bool carry() const { return flags & flag_bits::carry; }
  constexpr void set_carry(bool on) {
    flags = std::uint16_t(on ? flags | flag_bits::carry : flags & ~flag_bits::carry);
  }
};
static_assert(sizeof(Registers) == 20);
static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, si) == 8 &&
              offsetof(Registers, bp) == 12 && offsetof(Registers, ds) == 14 &&
              offsetof(Registers, es) == 16 && offsetof(Registers, flags) == 18);

// What an interrupt handler asks of its entry when it is done.
struct InterruptAction {
  bool chain = false;
  FarPointer target;  // when chaining

  // Back to the interrupted program, with the registers as the handler left
  // them and the status flags (carry and the others) of Registers::flags.
  static constexpr InterruptAction return_to_caller() { return {}; }
  // On to `handler` as if the interrupt had reached it directly: it sees the
  // registers as the handler left them and returns straight to the
  // interrupted program. This is how a hook passes on what it does not serve.
  static constexpr InterruptAction chain_to(FarPointer handler) { return {true, handler}; }
};

// A C++ interrupt handler. It runs with interrupts disabled (it may enable
// them), on a stack in the program's data segment, whatever stack the
// interrupted program had. `registers` are the interrupted program's, and
// Registers::flags its flags.
using InterruptHandler = InterruptAction (*)(void* context, Registers& registers);

// The task stack switch: one task at a time runs on a stack of its own.
enum class TaskOutcome : std::uint8_t {
  finished,   // the task function returned; the stack is free again
  suspended,  // the task called suspend_task; resume_task continues it
};
using TaskFunction = void (*)(void* argument);

class Machine {
 public:
  // Interrupt entries that handlers can be bound to.
  static constexpr std::uint8_t interrupt_entry_count = 8;

  // --- I/O ports ------------------------------------------------------------
  virtual std::uint8_t in8(std::uint16_t port) = 0;
  virtual std::uint16_t in16(std::uint16_t port) = 0;
  virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual void out16(std::uint16_t port, std::uint16_t value) = 0;

  // --- Memory by segment:offset ---------------------------------------------
  // A word is stored low byte first; a word at offset FFFFh is not supported.
  virtual std::uint8_t read8(std::uint16_t segment, std::uint16_t offset) = 0;
  virtual std::uint16_t read16(std::uint16_t segment, std::uint16_t offset) = 0;
  virtual void write8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) = 0;
  virtual void write16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) = 0;
  // Block copies between memory and the program's own objects, and between two
  // places of memory (overlapping ranges are copied as if through a buffer).
  // A range must not run past the end of its segment.
  virtual void copy_from(void* destination, FarPointer source, std::uint16_t bytes) = 0;
  virtual void copy_to(FarPointer destination, const void* source, std::uint16_t bytes) = 0;
  virtual void copy(FarPointer destination, FarPointer source, std::uint16_t bytes) = 0;

  // --- The program itself ---------------------------------------------------
  virtual std::uint16_t code_segment() = 0;
  virtual std::uint16_t data_segment() = 0;
  virtual std::uint16_t psp_segment() = 0;
  // The segment:offset of one of the program's own objects, to hand to DOS or
  // the BIOS in a register pair.
  virtual FarPointer far_address(const void* object) = 0;

  // --- Interrupt vectors ------------------------------------------------------
  // Reads and writes the vector table with interrupts disabled, so that an
  // interrupt never sees half a vector.
  virtual FarPointer vector(std::uint8_t number) = 0;
  virtual void set_vector(std::uint8_t number, FarPointer handler) = 0;

  // --- Software interrupts ----------------------------------------------------
  // INT number, with `registers` going in and coming back (flags: as the
  // handler returned them, carry among them).
  virtual void interrupt(std::uint8_t number, Registers& registers) = 0;
  // The same for a handler reached directly, not through the vector table: as
  // an interrupt (flags pushed, interrupts disabled, far call). A hook calls
  // the handler it replaced this way.
  virtual void call_handler(FarPointer handler, Registers& registers) = 0;

  // --- The interrupt flag -----------------------------------------------------
  // disable_interrupts gives the flags as they were, for restore_interrupts.
  virtual std::uint16_t disable_interrupts() = 0;
  virtual void enable_interrupts() = 0;
  virtual void restore_interrupts(std::uint16_t saved_flags) = 0;

  // --- The calibrated delay loop ----------------------------------------------
  // A tight loop whose every step is the same few instructions: a compare of a
  // register with a word in memory, then a counted loop step. It leaves the
  // interrupt flag as it is, so interrupts are served while it runs; the time
  // their handlers take is not counted in steps.
  //
  // spin runs `loop_steps` steps. spin_until_changed runs until the word at
  // `word` differs from its value at the start, for at most `max_steps` steps,
  // and gives the steps run before the change (`max_steps` when there was
  // none). A program measures its steps per millisecond once with
  // spin_until_changed against the BIOS tick counter, and waits with spin.
  virtual void spin(std::uint32_t loop_steps) = 0;
  virtual std::uint32_t spin_until_changed(FarPointer word, std::uint32_t max_steps) = 0;

  // --- Interrupt entries ------------------------------------------------------
  // Binds entry `index` (below interrupt_entry_count) to `handler` and returns
  // the entry's far address, to be put into the vector table. An interrupt
  // that reaches the entry calls handler(context, registers); the handler's
  // InterruptAction says whether the interrupt returns or chains. Binding a
  // new handler to an entry in use replaces the old one; nullptr unbinds it
  // (the entry then returns at once).
  virtual FarPointer bind_interrupt_entry(std::uint8_t index, InterruptHandler handler,
                                          void* context) = 0;

  // --- The task stack switch ----------------------------------------------------
  // Runs task(argument) on `stack` (`stack_bytes` bytes of the program's data)
  // until it returns or calls suspend_task. Only one task exists at a time:
  // start_task is not called while a task runs or is suspended. The flags
  // (the interrupt flag among them) go with each side of the switch.
  virtual TaskOutcome start_task(void* stack, std::uint16_t stack_bytes, TaskFunction task,
                                 void* argument) = 0;
  // Called by the task only: back to the start_task or resume_task that ran
  // it, which returns TaskOutcome::suspended. Returns when the task is resumed.
  virtual void suspend_task() = 0;
  // Continues the suspended task where it suspended; returns as start_task
  // does. Called only while the task is suspended.
  virtual TaskOutcome resume_task() = 0;
  virtual bool task_suspended() = 0;

  // --- Staying resident ---------------------------------------------------------
  // Ends the program with DOS function 31h and exit code 0, keeping
  // resident_paragraphs(code_paragraphs, data_from, data_to) paragraphs from
  // the PSP on: the PSP, the first `code_paragraphs` of the code segment
  // where they are, and the data from offset `data_from` (a paragraph
  // boundary) up to `data_to` (one too) moved down to follow that code
  // directly. The data keep their offsets: the data segment goes down by the
  // distance moved, and DS, ES, SS and the interrupt entries go with it. The
  // segment the data end up in is written first into the word at offset
  // `segment_word` of the code segment (where a later start of the program
  // looks for it). From there to the end interrupts are disabled, and no
  // code or data beyond what is kept is used any more. A host model may
  // leave the data where they are (it writes its data_segment() then).
  [[noreturn]] virtual void keep_resident(std::uint16_t code_paragraphs, std::uint16_t data_from,
                                          std::uint16_t data_to, std::uint16_t segment_word) = 0;

 protected:
  ~Machine() = default;
};

// What keep_resident keeps: the 16 paragraphs of the PSP, the code, the data.
constexpr std::uint16_t resident_paragraphs(std::uint16_t code_paragraphs, std::uint16_t data_from,
                                            std::uint16_t data_to) {
  return std::uint16_t(16 + code_paragraphs + (data_to - data_from) / 16);
}

// Interrupts disabled for a scope, and the flag put back as it was at its end.
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(Machine& machine)
      : machine_(machine), saved_flags_(machine.disable_interrupts()) {}
  ~InterruptsDisabled() { machine_.restore_interrupts(saved_flags_); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  Machine& machine_;
  std::uint16_t saved_flags_;
};

}  // namespace qrv::pc
