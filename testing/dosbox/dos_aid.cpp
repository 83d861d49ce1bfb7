// DOSAID.EXE CASE ...: small DOS programs of ours around the resident
// station's DOSBox tests. Each writes what it found into a file on the
// current drive; the host test reads it.
//
//   FREE NAME      the largest free block of conventional memory, as DOS
//                  gives it for INT 21h function 48h with BX = FFFFh: a line
//                  "free N paragraphs" into NAME
//   LINE NAME T1 T2 TEXT
//                  a foreground program that waits for a line in INT 21h
//                  function 0Ah: it fills the screen with a pattern (cell i:
//                  character i mod 256, attribute (i * 7 + 3) mod 256), hooks
//                  the timer and the idle interrupt, copies the screen at its
//                  T1th tick, and from its T2th tick on, at the first tick
//                  that finds no window of the resident station on the
//                  screen, copies the screen again and types TEXT and CR into
//                  the BIOS keyboard buffer (INT 16h function 05h); after the
//                  line came it writes NAME.TXT ("line L idle N ticks K": the
//                  line DOS gave, the INT 28h calls and the ticks that went
//                  by) and the two screens as NAME1.BIN and NAME2.BIN (as
//                  SCREEN.EXE writes a screen)
//   TYPE T TEXT    stays resident and types TEXT and CR as LINE does from its
//                  Tth tick on: a user at the shell's prompt
//
// The typing waits for the window to go because closing it empties the
// keyboard buffer (keys pressed for the station must not reach the program
// below); after 400 ticks more it types anyway.
//   STACK NAME     the private stack of the installed QRVR: a line "stack N
//                  of M bytes used" (what no longer holds the fill pattern)
//                  into NAME, or "no copy"
//   WATCH BASE STOP
//                  the foreground program of the demo (tools/demo/demo.sh):
//                  it says what it is, then waits tick by tick until the
//                  file STOP exists. Its timer hook copies the screen at
//                  every tick that finds the station's window on it; each
//                  time the window has gone, the program writes the last
//                  copy into BASEn.BIN (n = 1, 2, ..., as SCREEN.EXE writes a
//                  screen), so the window of every call can be looked at
//                  after it
//   WAIT NAME      a foreground program that waits until the file NAME is
//                  there (the host test puts it on C:), looking about twice a
//                  second with INT 21h function 4300h and watching the BIOS
//                  tick count in between, without calling DOS or INT 28h
//
// The exit code is 0, or 1 for a case it could not do.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/format.h"
#include "platform/pc/bios_data.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/pc_machine.h"
#include "platform/pc/resident_header.h"
#include "resident/activation.h"
#include "resident/header.h"
#include "resident/installer.h"
#include "resident/station.h"
#include "testing/dosbox/dos_side.h"

extern "C" {
// dos.ld: absolute symbols, their addresses are their values.
extern char __code_paragraphs[];
extern char __bss_end[];
}

namespace {

using qrv::pc::FarPointer;
using qrv::pc::InterruptAction;
using qrv::pc::Registers;

qrv::pc::PcMachine machine;

constexpr std::uint8_t timer_vector = 0x08;
constexpr std::uint8_t idle_vector = 0x28;
constexpr std::uint16_t screen_cells = 80 * 25;

// --- The command tail -------------------------------------------------------------

char tail[128];
char* words[8];
int word_count = 0;

void split_tail() {
  qrv::testing::command_tail(machine, tail, sizeof tail);
  char* p = tail;
  while (*p && word_count < 8) {
    words[word_count++] = p;
    while (*p && *p != ' ') ++p;
    // The last word of LINE (TEXT) keeps its blanks.
    if (word_count == 5) break;
    while (*p == ' ') *p++ = 0;
  }
}

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

std::uint16_t number(const char* text) {
  std::uint16_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = std::uint16_t(n * 10 + (*text - '0'));
  return n;
}

std::uint16_t write_line(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::uint16_t write_line(const char* name, const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  qrv::engine::format_text_v(text, sizeof text - 2, format, args);
  va_end(args);
  std::uint16_t n = 0;
  while (text[n]) ++n;
  text[n++] = '\r';
  text[n++] = '\n';
  return qrv::testing::write_file(machine, name, text, n);
}

// --- FREE -----------------------------------------------------------------------------

int case_free(const char* name) {
  Registers r;
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  machine.interrupt(0x21, r);
  return write_line(name, "free %u paragraphs", unsigned(r.bx)) == 0 ? 0 : 1;
}

// --- The timer hook of LINE and TYPE ----------------------------------------------------

struct TickHook {
  FarPointer previous_timer;
  FarPointer previous_idle;
  std::uint16_t ticks = 0;
  std::uint16_t idle_calls = 0;
  std::uint16_t capture_at = 0xFFFF;
  std::uint16_t type_from = 0xFFFF;
  bool typed = false;
  const char* text = "";
  std::uint16_t screens[2][screen_cells] = {};
};
TickHook hook;

constexpr std::uint16_t type_anyway_ticks = 400;

// The station's window shows its title bar: "Q" in black on grey at column
// 6 of row 4.
bool window_showing() {
  return machine.read16(0xB800, std::uint16_t(2 * (4 * 80 + 6))) == 0x7051;
}

void type_text(const char* text) {
  for (const char* p = text;; ++p) {
    Registers r;
    r.ax = 0x0500;
    r.cx = *p ? std::uint8_t(*p) : 0x1C0D;
    machine.interrupt(0x16, r);
    if (!*p) break;
  }
}

InterruptAction on_tick(void*, Registers&) {
  const std::uint16_t tick = ++hook.ticks;
  if (tick == hook.capture_at) machine.copy_from(hook.screens[0], {0, 0xB800}, 2 * screen_cells);
  if (!hook.typed && tick >= hook.type_from &&
      (!window_showing() || tick >= hook.type_from + type_anyway_ticks)) {
    machine.copy_from(hook.screens[1], {0, 0xB800}, 2 * screen_cells);
    type_text(hook.text);
    hook.typed = true;
  }
  return InterruptAction::chain_to(hook.previous_timer);
}

InterruptAction on_idle(void*, Registers&) {
  ++hook.idle_calls;
  return InterruptAction::chain_to(hook.previous_idle);
}

void hook_timer(qrv::pc::InterruptHandler handler = on_tick) {
  hook.previous_timer = machine.vector(timer_vector);
  machine.set_vector(timer_vector, machine.bind_interrupt_entry(0, handler, nullptr));
}

// --- LINE -------------------------------------------------------------------------------

std::uint16_t write_screen_copy(const char* base, unsigned number, const std::uint16_t* cells) {
  static std::uint8_t dump[4 + 2 * screen_cells];
  dump[0] = 80;
  dump[1] = 0;
  dump[2] = 25;
  dump[3] = 0;
  for (std::uint16_t i = 0; i < screen_cells; ++i) {
    dump[4 + 2 * i] = std::uint8_t(cells[i]);
    dump[5 + 2 * i] = std::uint8_t(cells[i] >> 8);
  }
  char name[16];
  qrv::engine::format_text(name, sizeof name, "%s%u.BIN", base, number);
  return qrv::testing::write_file(machine, name, dump, sizeof dump);
}

int case_line() {
  if (word_count < 5) return 1;
  const char* base = words[1];
  hook.capture_at = number(words[2]);
  hook.type_from = number(words[3]);
  hook.text = words[4];
  for (std::uint16_t i = 0; i < screen_cells; ++i)
    machine.write16(0xB800, std::uint16_t(2 * i),
                    std::uint16_t(std::uint8_t(i * 7 + 3) << 8 | std::uint8_t(i)));
  hook.previous_idle = machine.vector(idle_vector);
  machine.set_vector(idle_vector, machine.bind_interrupt_entry(1, on_idle, nullptr));
  hook_timer();

  static std::uint8_t line[2 + 81];
  line[0] = 80;
  const FarPointer at = machine.far_address(line);
  Registers r;
  r.ax = 0x0A00;
  r.ds = at.segment;
  r.dx = at.offset;
  machine.interrupt(0x21, r);

  machine.set_vector(timer_vector, hook.previous_timer);
  machine.set_vector(idle_vector, hook.previous_idle);
  line[2 + line[1]] = 0;
  char name[16];
  qrv::engine::format_text(name, sizeof name, "%s.TXT", base);
  std::uint16_t failed =
      write_line(name, "line %s idle %u ticks %u", reinterpret_cast<const char*>(line + 2),
                 unsigned(hook.idle_calls), unsigned(hook.ticks));
  failed |= write_screen_copy(base, 1, hook.screens[0]);
  failed |= write_screen_copy(base, 2, hook.screens[1]);
  return failed == 0 ? 0 : 1;
}

// --- TYPE -------------------------------------------------------------------------------

int case_type() {
  if (word_count < 3) return 1;
  hook.type_from = number(words[1]);
  hook.text = words[2];
  // The rest of the tail stays in the PSP, where the text is read from.
  hook_timer();
  const auto paragraphs = std::uint16_t(reinterpret_cast<std::uintptr_t>(__code_paragraphs));
  const auto data_end = std::uint16_t(reinterpret_cast<std::uintptr_t>(__bss_end));
  // Everything stays where it is: the data from offset 0 follow the code.
  machine.keep_resident(paragraphs, 0, data_end, offsetof(qrv::pc::ResidentHeader, data_segment));
  return 0;
}

// --- STACK ------------------------------------------------------------------------------

int case_stack(const char* name) {
  using namespace qrv::resident;
  for (std::uint32_t s = 0x9FFF; s >= lowest_program_segment; --s) {
    const HeaderView copy(machine, std::uint16_t(s));
    if (!copy.is_installed_copy() || copy.found_number() == 0) continue;
    const std::uint16_t data = copy.data_segment();
    const auto field = [&](std::size_t offset) {
      return machine.read16(data, std::uint16_t(copy.directory_offset() + offset));
    };
    const std::uint16_t stack = field(offsetof(ResidentDirectory, private_stack));
    const std::uint16_t bytes = field(offsetof(ResidentDirectory, private_stack_bytes));
    std::uint16_t untouched = 0;
    while (untouched < bytes &&
           machine.read8(data, std::uint16_t(stack + untouched)) == Activation::stack_fill)
      ++untouched;
    return write_line(name, "stack %u of %u bytes used", unsigned(bytes - untouched),
                      unsigned(bytes)) == 0
               ? 0
               : 1;
  }
  return write_line(name, "no copy") == 0 ? 0 : 1;
}

// --- WATCH ------------------------------------------------------------------------------

// The two screens of the hook: the timer fills one while the window shows;
// when the window has gone, that one is the window's last copy, for the
// program to write, and the timer fills the other one next time.
struct WindowWatch {
  std::uint8_t filling = 0;
  bool showing = false;
  std::uint16_t windows_gone = 0;
};
WindowWatch watch;

InterruptAction on_watch_tick(void*, Registers&) {
  if (window_showing()) {
    machine.copy_from(hook.screens[watch.filling], {0, 0xB800}, 2 * screen_cells);
    watch.showing = true;
  } else if (watch.showing) {
    watch.showing = false;
    watch.filling ^= 1;
    ++watch.windows_gone;
  }
  return InterruptAction::chain_to(hook.previous_timer);
}

bool file_exists(const char* name) {
  const FarPointer at = machine.far_address(name);
  Registers r;
  r.ax = 0x4300;  // get the attributes
  r.ds = at.segment;
  r.dx = at.offset;
  machine.interrupt(0x21, r);
  return !r.carry();
}

void say(const char* text) {
  std::uint16_t n = 0;
  while (text[n]) ++n;
  const FarPointer at = machine.far_address(text);
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;  // standard output
  r.cx = n;
  r.ds = at.segment;
  r.dx = at.offset;
  machine.interrupt(0x21, r);
}

int case_watch() {
  if (word_count < 3) return 1;
  const char* base = words[1];
  const char* stop = words[2];
  constexpr FarPointer tick_counter = {0x6C, 0x40};
  constexpr std::uint16_t stop_check_ticks = 18;
  say("DOSAID WATCH: a foreground program that waits; QRVR works behind it.\r\n");
  hook_timer(on_watch_tick);
  std::uint16_t written = 0;
  std::uint16_t failed = 0;
  for (std::uint16_t tick = 1;; ++tick) {
    // The way a DOS program waits: for the BIOS tick counter to move on.
    machine.spin_until_changed(tick_counter, 0xFFFFFFFF);
    while (written != watch.windows_gone) {
      ++written;
      failed |= write_screen_copy(base, written, hook.screens[watch.filling ^ 1]);
    }
    if (tick % stop_check_ticks == 0 && file_exists(stop)) break;
  }
  machine.set_vector(timer_vector, hook.previous_timer);
  return failed == 0 ? 0 : 1;
}

// --- WAIT -------------------------------------------------------------------------------

int case_wait(const char* name) {
  using qrv::pc::bios_data::segment;
  using qrv::pc::bios_data::timer_ticks;
  constexpr std::uint16_t look_every_ticks = 9;
  while (!file_exists(name)) {
    const std::uint16_t from = machine.read16(segment, timer_ticks);
    while (std::uint16_t(machine.read16(segment, timer_ticks) - from) < look_every_ticks) {
    }
  }
  return 0;
}

}  // namespace

int dos_main() {
  split_tail();
  if (word_count < 2) return 1;
  if (same(words[0], "FREE")) return case_free(words[1]);
  if (same(words[0], "LINE")) return case_line();
  if (same(words[0], "TYPE")) return case_type();
  if (same(words[0], "STACK")) return case_stack(words[1]);
  if (same(words[0], "WATCH")) return case_watch();
  if (same(words[0], "WAIT")) return case_wait(words[1]);
  return 1;
}
