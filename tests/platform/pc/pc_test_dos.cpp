// PCTEST.EXE CASE: the machine seam on the real PC, and engine code, in real
// DOS (DOSBox). The host side is pc_machine_dosbox_test.cpp.
//
// Each case writes its report into CASE.TXT on the current drive: lines of
// values the host test compares, and a "FAIL ..." line for each check that
// did not hold here. The exit code is the number of failed checks (0: all
// held). "EXIT n" only ends with exit code n; "HANG" never ends; "SPIN n"
// computes the block check of 1000 bytes n times and reports how many BIOS
// ticks that took, and "WAIT n" waits for n BIOS ticks in a busy loop (both
// for the DOSBox bench). "DIRTY" fills the free memory with FFh and ends, so
// that the next program starts on memory that is not clear.
#include <cstddef>
#include <cstdint>

#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "testing/dosbox/dos_side.h"
#include "tests/platform/pc/engine_cases.h"

using qrv::pc::FarPointer;
using qrv::pc::InterruptAction;
using qrv::pc::Registers;
using qrv::pc::TaskOutcome;
namespace flag_bits = qrv::pc::flag_bits;

extern "C" {
// pc_test_stacks.S
void qrv_test_interrupt_on_stack(Registers* registers, FarPointer stack_top);
void qrv_test_halt_on_stack(FarPointer stack_top);
extern char qrv_test_foreign_service[];
extern FarPointer qrv_test_service_stack;
// dos.ld: an absolute symbol, its address is its value.
extern char __code_paragraphs[];
}

namespace {

qrv::pc::PcMachine machine;

constexpr std::uint16_t bios_data = 0x40;
constexpr std::uint16_t bios_ticks = 0x6C;

// --- The report -------------------------------------------------------------

qrv::testing::Report report;

std::uint16_t bios_tick_word() {
  return machine.read16(bios_data, bios_ticks);
}

// Waits, with interrupts enabled, until the BIOS tick counter has changed
// `edges` times; false when it does not move.
bool wait_ticks(int edges) {
  for (int e = 0; e < edges; ++e) {
    const std::uint16_t start = bios_tick_word();
    std::uint32_t spins = 0;
    while (bios_tick_word() == start)
      if (++spins > 50000000u) return false;
  }
  return true;
}

Registers dos_call(std::uint16_t ax) {
  Registers r;
  r.ax = ax;
  machine.interrupt(0x21, r);
  return r;
}

// A block of conventional memory from DOS, outside the program.
std::uint16_t allocate_paragraphs(std::uint16_t paragraphs) {
  Registers r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  machine.interrupt(0x21, r);
  return r.carry() ? 0 : r.ax;
}
void free_block(std::uint16_t segment) {
  Registers r;
  r.ax = 0x4900;
  r.es = segment;
  machine.interrupt(0x21, r);
}

// --- ENGINE -----------------------------------------------------------------

void case_engine() {
  qrv::tests::engine_cases([](void*, const char* line) { report.add(line); }, nullptr);
}

// --- MACHINE: start-up, BIOS data, memory, ports, vectors, DOS calls, the
// interrupt flag

// A static object whose constructor must run at start.
volatile int constructor_input = 1234;
struct Constructed {
  int value;
  Constructed() : value(constructor_input) {}
};
Constructed constructed;
std::uint8_t uninitialised[2000];
std::uint32_t stack_at_start = 0;

void start_up() {
  bool clear = true;
  for (std::uint8_t b : uninitialised) clear = clear && b == 0;
  std::uint16_t ss, es;
  asm volatile("movw %%ss, %0\n\tmovw %%es, %1" : "=r"(ss), "=r"(es));
  report.check(constructed.value == 1234, "static constructors ran");
  report.check(clear, "uninitialised data is clear");
  report.check(ss == machine.data_segment() && es == ss, "DS = ES = SS");
  const auto code_paragraphs = std::uint16_t(reinterpret_cast<std::uintptr_t>(__code_paragraphs));
  report.check(machine.data_segment() == machine.code_segment() + code_paragraphs,
               "the data segment follows the code");
  report.check(machine.code_segment() == machine.psp_segment() + 0x10,
               "the code segment follows the PSP");
  // The stack starts 128 bytes below the top of a whole 64 KiB data segment.
  report.check(stack_at_start > 0xFF00 && stack_at_start < 0xFF80,
               "the stack is at the top of the data segment");
}

void bios_data_area() {
  report.line("video mode %u columns %u", machine.read8(bios_data, 0x49),
              machine.read16(bios_data, 0x4A));
  report.check(wait_ticks(2), "the BIOS tick counter moves");
}

void far_memory() {
  const std::uint16_t block = allocate_paragraphs(0x100);
  report.check(block != 0, "DOS gives a 4 KiB block");
  if (block == 0) return;

  machine.write8(block, 1, 0xA5);
  machine.write16(block, 3, 0xBEEF);  // odd offset
  report.check(machine.read8(block, 1) == 0xA5, "write8 then read8");
  report.check(machine.read16(block, 3) == 0xBEEF, "write16 then read16");
  report.check(machine.read8(block, 3) == 0xEF && machine.read8(block, 4) == 0xBE,
               "a word is stored low byte first");
  // The same byte through two segment:offset pairs.
  machine.write8(block, 0x123, 0x5A);
  report.check(machine.read8(std::uint16_t(block + 0x12), 3) == 0x5A,
               "segment:offset is linear segment*16 + offset");

  static std::uint8_t pattern[300], back[300];
  for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = std::uint8_t(i * 13 + 1);
  machine.copy_to({0x10, block}, pattern, sizeof pattern);
  machine.copy_from(back, {0x10, block}, sizeof back);
  bool same = true;
  for (std::size_t i = 0; i < sizeof back; ++i) same = same && back[i] == pattern[i];
  report.check(same, "copy_to then copy_from");

  // Overlapping copies: upwards (copied from the end) and downwards.
  machine.copy({0x20, block}, {0x10, block}, sizeof pattern);
  machine.copy_from(back, {0x20, block}, sizeof back);
  same = true;
  for (std::size_t i = 0; i < sizeof back; ++i) same = same && back[i] == pattern[i];
  report.check(same, "overlapping copy to a higher address");
  // From block:20h (written as block+1:10h) back down to block:10h.
  machine.copy({0x10, block}, {0x10, std::uint16_t(block + 1)}, sizeof pattern);
  machine.copy_from(back, {0x10, block}, sizeof back);
  same = true;
  for (std::size_t i = 0; i < sizeof back; ++i) same = same && back[i] == pattern[i];
  report.check(same, "overlapping copy to a lower address, across segment values");

  free_block(block);
}

void ports() {
  // The master 8259's mask register reads back what was written.
  const std::uint8_t mask = machine.in8(0x21);
  machine.out8(0x21, std::uint8_t(mask ^ 0x80));
  const std::uint8_t changed = machine.in8(0x21);
  machine.out8(0x21, mask);
  report.check(changed == std::uint8_t(mask ^ 0x80) && machine.in8(0x21) == mask,
               "8259 mask written and read with in8/out8");

  // 16 bits: the CRT controller's index and data register as one word.
  const std::uint16_t crtc = machine.read16(bios_data, 0x63);
  machine.out8(crtc, 0x0E);
  const std::uint8_t cursor_high = machine.in8(std::uint16_t(crtc + 1));
  machine.out16(crtc, 0x070E);
  machine.out8(crtc, 0x0E);
  const std::uint8_t written = machine.in8(std::uint16_t(crtc + 1));
  const std::uint16_t word = machine.in16(crtc);
  machine.out8(crtc, 0x0E);
  machine.out8(std::uint16_t(crtc + 1), cursor_high);
  report.check(written == 0x07, "out16 to the CRTC sets the register of its low byte");
  report.check(word == 0x070E, "in16 from the CRTC reads index and data");
}

void vectors_and_dos() {
  const FarPointer old60 = machine.vector(0x60);
  machine.set_vector(0x60, {0x1234, 0x5678});
  report.check(machine.read16(0, 0x180) == 0x1234 && machine.read16(0, 0x182) == 0x5678,
               "set_vector writes offset then segment at 4 * number");
  report.check(machine.vector(0x60) == FarPointer{0x1234, 0x5678}, "vector reads it back");
  machine.set_vector(0x60, old60);

  Registers r = dos_call(0x3521);  // DOS's view of the INT 21h vector
  report.check(machine.vector(0x21) == FarPointer{r.bx, r.es}, "vector(21h) as DOS gives it");

  r = dos_call(0x3000);
  report.line("dos version %u.%u", r.al(), r.ah());
  report.check(!r.carry() && r.al() >= 3, "INT 21h function 30h");

  // A failing call gives carry and the DOS error code.
  static const char missing[] = "MISSING.DAT";
  const FarPointer name = machine.far_address(missing);
  r = {};
  r.ax = 0x3D00;
  r.ds = name.segment;
  r.dx = name.offset;
  machine.interrupt(0x21, r);
  report.line("open missing: carry %d error %u", r.carry() ? 1 : 0, r.ax);

  static std::uint8_t bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = std::uint8_t(i);
  report.check(qrv::testing::write_file(machine, "SEAM.DAT", bytes, sizeof bytes) == 0,
               "a file written through INT 21h");
}

// Reads channel 0 of the timer; it counts down from 65536 once per BIOS tick.
std::uint16_t timer_count() {
  machine.out8(0x43, 0x00);  // latch channel 0
  const std::uint8_t low = machine.in8(0x40);
  return std::uint16_t(machine.in8(0x40) << 8 | low);
}

void interrupt_flag() {
  const std::uint16_t saved = machine.disable_interrupts();
  const std::uint16_t inside = machine.disable_interrupts();
  // Three turns of the timer with interrupts disabled: the BIOS does not count.
  const std::uint16_t ticks_before = bios_tick_word();
  int turns = 0;
  std::uint16_t last = timer_count();
  for (std::uint32_t spins = 0; turns < 3 && spins < 50000000u; ++spins) {
    const std::uint16_t now = timer_count();
    if (now > last) ++turns;
    last = now;
  }
  const std::uint16_t ticks_disabled = bios_tick_word();
  machine.restore_interrupts(inside);
  const std::uint16_t ticks_still = bios_tick_word();
  machine.restore_interrupts(saved);
  const bool moved = wait_ticks(1);
  report.check(saved & flag_bits::interrupt, "interrupts were enabled");
  report.check(!(inside & flag_bits::interrupt), "disable_interrupts disables them");
  report.check(turns == 3, "the timer turns while interrupts are disabled");
  report.check(ticks_disabled == ticks_before && ticks_still == ticks_before,
               "no tick is counted while interrupts are disabled");
  report.check(moved, "ticks are counted again after restore_interrupts");
}

// The delay loop measured against the BIOS tick counter, as a calibration
// does, then run for the steps of four ticks. DOSBox's processor speed
// (cycles=max) keeps rising for a while after start, so the second figure
// may be well below four; it shows that spin runs for about the steps it
// is given, not its accuracy.
void delay_loop() {
  const FarPointer ticks{bios_ticks, bios_data};
  constexpr std::uint32_t limit = 0x40000000;
  machine.spin_until_changed(ticks, limit);  // to the start of a tick
  const std::uint32_t steps_per_tick = machine.spin_until_changed(ticks, limit);
  const std::uint16_t start = bios_tick_word();
  machine.spin(4 * steps_per_tick);
  const std::uint16_t edges = std::uint16_t(bios_tick_word() - start);
  report.line("spin: %lu steps per tick, 4 ticks of steps saw %u", (unsigned long)steps_per_tick,
              edges);
  report.check(steps_per_tick > 100 && steps_per_tick < limit,
               "spin_until_changed counts the steps of one tick");
  report.check(edges >= 1 && edges <= 8, "spin runs for the steps it is given");
  const std::uint16_t before = bios_tick_word();
  machine.spin(0);
  report.check(machine.spin_until_changed(ticks, 0) == 0 && bios_tick_word() - before <= 1,
               "no steps return at once");
}

void case_machine() {
  start_up();
  bios_data_area();
  far_memory();
  ports();
  vectors_and_dos();
  interrupt_flag();
  delay_loop();
}

// --- SCREEN: text written into video memory, for the host's screen capture ----

void case_screen() {
  constexpr std::uint16_t video = 0xB800;
  const char* text = "QRV text in video memory";
  for (std::uint16_t i = 0; text[i]; ++i)
    machine.write16(video, std::uint16_t(2 * (10 * 80 + 5 + i)), std::uint16_t(0x1E00 | text[i]));
  static const std::uint8_t cells[] = {'e', 0x4F, 'n', 0x4F, 'd', 0x4F};
  machine.copy_to({2 * (24 * 80 + 77), video}, cells, sizeof cells);
}

// --- ENTRIES: interrupts reaching C++ handlers ----------------------------------

struct EntryLog {
  Registers seen;
  int calls = 0;
  std::uint16_t stack_segment = 0;
  std::uint32_t local_address = 0;
};
EntryLog software_log, chain_log, inner_log, timer_log;
std::uint16_t current_ss() {
  std::uint16_t s;
  asm volatile("movw %%ss, %0" : "=r"(s));
  return s;
}

// INT 60h: remembers what it saw, changes every register, and gives the
// carry set unless DX was 0.
InterruptAction software_handler(void* context, Registers& r) {
  auto& log = *static_cast<EntryLog*>(context);
  volatile std::uint8_t local = 0;
  log.seen = r;
  ++log.calls;
  log.stack_segment = current_ss();
  log.local_address = std::uint32_t(reinterpret_cast<std::uintptr_t>(&local));
  r.ax = std::uint16_t(r.ax + 1);
  r.bx = std::uint16_t(~r.bx);
  r.cx = std::uint16_t(r.cx << 1);
  r.dx = std::uint16_t(r.dx ^ 0xFFFF);
  r.si = std::uint16_t(r.si + 0x100);
  r.di = std::uint16_t(r.di - 1);
  r.bp = std::uint16_t(r.bp + 2);
  r.set_carry(log.seen.dx != 0);
  return InterruptAction::return_to_caller();
}

FarPointer software_entry;

// INT 61h: counts, changes AX, passes the call on to INT 60h's handler.
InterruptAction chain_handler(void* context, Registers& r) {
  auto& log = *static_cast<EntryLog*>(context);
  log.seen = r;
  ++log.calls;
  r.ax = 0x6161;
  return InterruptAction::chain_to(software_entry);
}

// INT 62h, reached from the foreign service while INT 60h's nested handler
// waits in it.
InterruptAction inner_handler(void* context, Registers& r) {
  auto& log = *static_cast<EntryLog*>(context);
  volatile std::uint8_t local = 0;
  ++log.calls;
  log.stack_segment = current_ss();
  log.local_address = std::uint32_t(reinterpret_cast<std::uintptr_t>(&local));
  r.ax = std::uint16_t(r.ax + 0x100);
  return InterruptAction::return_to_caller();
}

// INT 60h in its nested form: from a foreign stack, calls a service that
// switches to another foreign stack, where INT 62h arrives. Its own stack must
// come through that unharmed.
bool nested_canary_intact = false;
InterruptAction nested_handler(void* context, Registers& r) {
  auto& log = *static_cast<EntryLog*>(context);
  volatile std::uint8_t canary[64];
  for (int i = 0; i < 64; ++i) canary[i] = std::uint8_t(i ^ 0x5A);
  ++log.calls;
  log.local_address = std::uint32_t(reinterpret_cast<std::uintptr_t>(&canary[0]));
  Registers service = r;
  service.ds = machine.data_segment();
  service.es = machine.data_segment();
  machine.call_handler({std::uint16_t(reinterpret_cast<std::uintptr_t>(qrv_test_foreign_service)),
                        machine.code_segment()},
                       service);
  bool intact = true;
  for (int i = 0; i < 64; ++i) intact = intact && canary[i] == std::uint8_t(i ^ 0x5A);
  nested_canary_intact = intact;
  r.ax = service.ax;
  return InterruptAction::return_to_caller();
}

FarPointer previous_timer;
// INT 08h, chaining after counting.
InterruptAction timer_chain_handler(void* context, Registers&) {
  ++static_cast<EntryLog*>(context)->calls;
  return InterruptAction::chain_to(previous_timer);
}
// INT 08h, calling the previous handler first, then returning itself.
InterruptAction timer_call_first_handler(void* context, Registers& r) {
  Registers copy = r;
  machine.call_handler(previous_timer, copy);
  ++static_cast<EntryLog*>(context)->calls;
  return InterruptAction::return_to_caller();
}

int count_timer_interrupts(int ticks) {
  wait_ticks(1);
  timer_log.calls = 0;
  wait_ticks(ticks);
  return timer_log.calls;
}

void software_interrupts() {
  const FarPointer old60 = machine.vector(0x60), old61 = machine.vector(0x61);
  software_entry = machine.bind_interrupt_entry(0, software_handler, &software_log);
  machine.set_vector(0x60, software_entry);
  machine.set_vector(0x61, machine.bind_interrupt_entry(1, chain_handler, &chain_log));

  Registers r;
  r.ax = 0x1111;
  r.bx = 0x2222;
  r.cx = 0x3333;
  r.dx = 0x4444;
  r.si = 0x5555;
  r.di = 0x6666;
  r.bp = 0x7777;
  r.ds = 0x1234;
  r.es = 0x4321;
  machine.interrupt(0x60, r);
  const Registers& s = software_log.seen;
  report.check(software_log.calls == 1, "INT 60h reached its handler once");
  report.check(s.ax == 0x1111 && s.bx == 0x2222 && s.cx == 0x3333 && s.dx == 0x4444 &&
                   s.si == 0x5555 && s.di == 0x6666 && s.bp == 0x7777 && s.ds == 0x1234 &&
                   s.es == 0x4321,
               "the handler sees the caller's registers");
  report.check(s.flags & flag_bits::interrupt, "the handler sees the caller's flags");
  report.check(software_log.stack_segment == machine.data_segment(),
               "the handler runs with SS = the data segment");
  report.check(r.ax == 0x1112 && r.bx == 0xDDDD && r.cx == 0x6666 && r.dx == 0xBBBB &&
                   r.si == 0x5655 && r.di == 0x6665 && r.bp == 0x7779 && r.ds == 0x1234 &&
                   r.es == 0x4321,
               "the caller gets the handler's registers");
  report.check(r.carry(), "the caller gets the handler's carry");
  r.dx = 0;
  machine.interrupt(0x60, r);
  report.check(!r.carry(), "and a cleared carry");

  r = {};
  r.ax = 0x0001;
  r.bx = 0x00FF;
  machine.interrupt(0x61, r);
  report.check(chain_log.calls == 1 && chain_log.seen.ax == 1, "INT 61h reached its handler");
  report.check(
      software_log.calls == 3 && software_log.seen.ax == 0x6161 && software_log.seen.bx == 0x00FF,
      "it chained to INT 60h's handler with the registers it changed");
  report.check(r.ax == 0x6162 && r.bx == 0xFF00 && !r.carry(),
               "the chained handler's results reach the caller");

  machine.set_vector(0x60, old60);
  machine.set_vector(0x61, old61);
}

// Stacks outside the program, as a foreground program or DOS would have them.
void foreign_stacks(std::uint16_t block) {
  const FarPointer old60 = machine.vector(0x60), old62 = machine.vector(0x62);
  machine.set_vector(0x60, machine.bind_interrupt_entry(0, software_handler, &software_log));
  software_log = {};
  Registers r;
  r.ax = 0x0A0A;
  r.bx = 0x0B0B;
  r.si = 0x0C0C;
  r.bp = 0x0D0D;
  qrv_test_interrupt_on_stack(&r, {0x800, block});
  report.check(software_log.calls == 1, "INT 60h from a foreign stack reached its handler");
  report.check(software_log.stack_segment == machine.data_segment(),
               "on a stack in the data segment");
  report.check(software_log.seen.ax == 0x0A0A && software_log.seen.bx == 0x0B0B &&
                   software_log.seen.si == 0x0C0C && software_log.seen.bp == 0x0D0D,
               "it sees the registers of the foreign code");
  report.check(r.ax == 0x0A0B && r.bx == 0xF4F4 && r.si == 0x0D0C && r.bp == 0x0D0F && !r.carry(),
               "the foreign code gets the handler's registers and carry");

  // Nested: INT 60h from one foreign stack, INT 62h from a second one while
  // INT 60h's handler waits in a call.
  EntryLog nested_log;
  machine.set_vector(0x60, machine.bind_interrupt_entry(0, nested_handler, &nested_log));
  machine.set_vector(0x62, machine.bind_interrupt_entry(2, inner_handler, &inner_log));
  qrv_test_service_stack = {0xF00, block};
  r = {};
  r.ax = 0x0001;
  qrv_test_interrupt_on_stack(&r, {0x800, block});
  report.check(nested_log.calls == 1 && inner_log.calls == 1, "both nested interrupts ran");
  report.check(inner_log.stack_segment == machine.data_segment(),
               "the inner one on the data segment's stack");
  report.check(inner_log.local_address < nested_log.local_address,
               "below the outer handler's stack");
  report.check(nested_canary_intact, "the outer handler's stack came through unharmed");
  report.check(r.ax == 0x0101, "the inner handler's result reached the foreign code");

  machine.set_vector(0x60, old60);
  machine.set_vector(0x62, old62);
}

void hardware_interrupts(std::uint16_t block) {
  previous_timer = machine.vector(0x08);
  machine.set_vector(0x08, machine.bind_interrupt_entry(3, timer_chain_handler, &timer_log));
  const int chained = count_timer_interrupts(5);
  machine.set_vector(0x08, machine.bind_interrupt_entry(4, timer_call_first_handler, &timer_log));
  const int called_first = count_timer_interrupts(5);
  timer_log.calls = 0;
  for (int i = 0; i < 3; ++i) qrv_test_halt_on_stack({0x800, block});
  const int on_foreign_stack = timer_log.calls;
  machine.set_vector(0x08, previous_timer);
  report.line("timer: chained %d, called first %d, foreign %d", chained, called_first,
              on_foreign_stack);
  report.check(chained == 5, "a chaining timer hook sees every tick, and the BIOS counts on");
  report.check(called_first == 5, "so does a hook that calls the BIOS handler first");
  report.check(on_foreign_stack >= 1, "timer interrupts on a foreign stack reach the hook");
}

void case_entries() {
  const std::uint16_t block = allocate_paragraphs(0x100);
  report.check(block != 0, "DOS gives a block for the foreign stacks");
  if (block == 0) return;
  software_interrupts();
  foreign_stacks(block);
  hardware_interrupts(block);
  free_block(block);
}

// --- TASK: the task stack switch ------------------------------------------------

alignas(16) std::uint8_t task_stack[1024];
char task_trace[40];
std::uint16_t task_trace_length = 0;
void trace(char c) {
  if (task_trace_length + 1 < sizeof task_trace) task_trace[task_trace_length++] = c;
}
bool address_on_task_stack(const volatile void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto base = reinterpret_cast<std::uintptr_t>(task_stack);
  return a >= base && a < base + sizeof task_stack;
}
bool task_local_on_its_stack = false;
std::uint16_t task_dos_version = 0;

void stepping_task(void*) {
  volatile int local = 0;
  task_local_on_its_stack = address_on_task_stack(&local);
  trace('a');
  machine.suspend_task();
  trace('c');
  task_dos_version = dos_call(0x3000).ax;  // DOS from the task's stack
  machine.suspend_task();
  trace('e');
}

// Resumed from the timer interrupt.
bool resume_from_timer = false;
bool task_ran_in_interrupt = false;
bool in_timer_handler = false;
TaskOutcome timer_resume_outcome = TaskOutcome::suspended;
InterruptAction resuming_timer_handler(void*, Registers& r) {
  Registers copy = r;
  machine.call_handler(previous_timer, copy);
  if (resume_from_timer && machine.task_suspended()) {
    resume_from_timer = false;
    in_timer_handler = true;
    timer_resume_outcome = machine.resume_task();
    in_timer_handler = false;
  }
  return InterruptAction::return_to_caller();
}
void task_resumed_by_timer(void*) {
  machine.suspend_task();
  task_ran_in_interrupt = in_timer_handler;
  trace('T');
}

// Interrupts arriving while the task runs, on its stack.
int ticks_seen_by_task = 0;
void waiting_task(void*) {
  machine.enable_interrupts();
  timer_log.calls = 0;
  wait_ticks(3);
  ticks_seen_by_task = timer_log.calls;
}

void case_task() {
  TaskOutcome o = machine.start_task(task_stack, sizeof task_stack, stepping_task, nullptr);
  report.check(o == TaskOutcome::suspended && machine.task_suspended(), "start_task: suspended");
  trace('b');
  o = machine.resume_task();
  report.check(o == TaskOutcome::suspended, "resume_task: suspended again");
  trace('d');
  o = machine.resume_task();
  report.check(o == TaskOutcome::finished && !machine.task_suspended(), "resume_task: finished");
  report.check(task_local_on_its_stack, "the task runs on its own stack");
  report.check(task_dos_version == dos_call(0x3000).ax, "DOS answers the task");

  previous_timer = machine.vector(0x08);
  machine.set_vector(0x08, machine.bind_interrupt_entry(5, resuming_timer_handler, nullptr));
  o = machine.start_task(task_stack, sizeof task_stack, task_resumed_by_timer, nullptr);
  resume_from_timer = true;
  wait_ticks(3);
  report.check(o == TaskOutcome::suspended, "a task suspended for the timer");
  report.check(!resume_from_timer && timer_resume_outcome == TaskOutcome::finished,
               "the timer interrupt resumed it to its end");
  report.check(task_ran_in_interrupt, "it ran inside the timer interrupt");

  machine.set_vector(0x08, machine.bind_interrupt_entry(3, timer_chain_handler, &timer_log));
  o = machine.start_task(task_stack, sizeof task_stack, waiting_task, nullptr);
  machine.set_vector(0x08, previous_timer);
  report.check(o == TaskOutcome::finished, "a task that waits for ticks");
  report.check(ticks_seen_by_task == 3, "the timer interrupts the task on its stack");

  task_trace[task_trace_length] = 0;
  report.line("trace %s", task_trace);
}

// --- SPIN: processor work, for the speed of DOSBox --------------------------------

int case_spin(std::int32_t rounds) {
  static std::uint8_t data[1000];
  wait_ticks(1);
  const std::uint16_t start = bios_tick_word();
  std::uint16_t check = 0;
  for (std::int32_t i = 0; i < rounds; ++i) {
    data[i % sizeof data] = std::uint8_t(check);
    check = qrv::engine::Engine::block_check(data, sizeof data);
  }
  report.line("spins %ld ticks %u check %04X", long(rounds), unsigned(bios_tick_word() - start),
              check);
  return qrv::testing::write_file(machine, "SPIN.TXT", report.text, report.length) == 0 ? 0 : 1;
}

// --- Dispatch -----------------------------------------------------------------

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

int dos_main() {
  volatile std::uint8_t top_of_stack = 0;
  stack_at_start = std::uint32_t(reinterpret_cast<std::uintptr_t>(&top_of_stack));
  char tail[40];
  qrv::testing::command_tail(machine, tail, sizeof tail);
  if (tail[0] == 'E' && tail[1] == 'X' && tail[2] == 'I' && tail[3] == 'T' && tail[4] == ' ') {
    std::int16_t code = 0;
    qrv::engine::Engine::parse_number(tail + 5, code);
    return code;
  }
  if (tail[0] == 'S' && tail[1] == 'P' && tail[2] == 'I' && tail[3] == 'N' && tail[4] == ' ') {
    std::int32_t rounds = 0;
    qrv::engine::Engine::parse_number(tail + 5, rounds);
    return case_spin(rounds);
  }
  if (tail[0] == 'W' && tail[1] == 'A' && tail[2] == 'I' && tail[3] == 'T' && tail[4] == ' ') {
    std::int16_t ticks = 0;
    qrv::engine::Engine::parse_number(tail + 5, ticks);
    return wait_ticks(ticks) ? 0 : 1;
  }
  if (same(tail, "DIRTY")) {
    Registers r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;  // fails, and gives the largest block there is
    machine.interrupt(0x21, r);
    const std::uint16_t paragraphs = r.bx;
    const std::uint16_t block = allocate_paragraphs(paragraphs);
    if (block == 0) return 1;
    static std::uint8_t ones[4096];
    for (std::uint8_t& b : ones) b = 0xFF;
    for (std::uint16_t p = 0; p < paragraphs; p = std::uint16_t(p + 0x100)) {
      const std::uint16_t left = std::uint16_t(paragraphs - p);
      machine.copy_to({0, std::uint16_t(block + p)}, ones,
                      std::uint16_t(left < 0x100 ? left * 16 : sizeof ones));
    }
    free_block(block);
    // The next PCTEST.EXE has its uninitialised data where this one has.
    for (std::uint8_t& b : uninitialised) b = 0xFF;
    return 0;
  }
  // Waits for interrupts for ever, as a program that hangs in an idle loop.
  if (same(tail, "HANG"))
    for (;;) asm volatile("sti\n\thlt");
  const struct {
    const char* name;
    const char* file;
    void (*run)();
  } cases[] = {
      {"ENGINE", "ENGINE.TXT", case_engine}, {"MACHINE", "MACHINE.TXT", case_machine},
      {"SCREEN", "SCREEN.TXT", case_screen}, {"ENTRIES", "ENTRIES.TXT", case_entries},
      {"TASK", "TASK.TXT", case_task},
  };
  for (const auto& c : cases) {
    if (!same(tail, c.name)) continue;
    c.run();
    if (qrv::testing::write_file(machine, c.file, report.text, report.length) != 0) return 255;
    return report.failures;
  }
  return 254;
}
