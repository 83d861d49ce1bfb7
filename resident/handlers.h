// The resident station's interrupt handlers: the timer (INT 08h), DOS idle
// (INT 28h) and console input (INT 21h). The serial port's is the UART
// driver's (uart.h).
//
//  - Timer: the BIOS's handler first (it counts the tick and acknowledges the
//    interrupt controller), then the activation's countdown (activation.h),
//    which may run or resume the task inside this interrupt.
//  - DOS idle: DOS calls it while it waits for console input, when it is
//    safe to call DOS. A suspended task is resumed here; a removal that the
//    task asked for (after its modem start-up failed) is carried out here:
//    every vector put back, the marker erased, the memory freed. Then on to
//    the previous handler.
//  - Console input: creates idle time. While the foreground program waits
//    for a key in DOS's character or line input (functions 01h, 07h, 08h,
//    0Ah, 0Ch with one of those, and 3Fh on a console handle below 7), DOS
//    would call INT 28h only in some of these and not at all in some DOSes;
//    this handler waits for the key itself, calling INT 28h all the while,
//    and then lets DOS read it. A line read with 3Fh is read with DOS's line
//    input into a 130-byte buffer of the handler's (at most 127 characters
//    and the CR), and given back with CR and LF as far as the caller's count
//    allows. Every other call goes on to DOS unchanged.
//
// The handlers call DOS through the INT 21h handler that was there before
// the station's, never back through their own hook.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "resident/activation.h"
#include "resident/hooks.h"

namespace qrv::resident {

namespace console_input {
// DOS's IOCTL device word: a character device, console input, console output,
// raw (binary) mode.
inline constexpr std::uint16_t device = 0x80;
inline constexpr std::uint16_t console_in_or_out = 0x03;
inline constexpr std::uint16_t raw_mode = 0x20;
// Handles from 0 to this (excluded) are looked at by function 3Fh.
inline constexpr std::uint16_t handles_served = 7;
// The most characters a 3Fh read takes from the line (with the CR, 128).
inline constexpr std::uint8_t line_characters_max = 127;
inline constexpr std::uint16_t line_buffer_bytes = 130;
// Whether a call is one the handler serves: functions 01h, 07h, 08h, 0Ah,
// 0Ch with AL one of those, 3Fh with BX below 7. `function` becomes the
// function it is served as (AL for 0Ch).
bool served(std::uint8_t ah, std::uint8_t al, std::uint16_t bx, std::uint8_t& function);
}  // namespace console_input

class Handlers {
 public:
  Handlers(pc::Machine& machine, HookList& hooks, Activation& activation);
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  // The program's own PSP, whose memory block the idle handler frees when it
  // carries out a removal.
  void attach(std::uint16_t psp_segment) { psp_segment_ = psp_segment; }
  // INT 08h (installing the task), then INT 28h and INT 21h just before the
  // program goes resident.
  void hook_timer();
  void hook_idle_and_dos();

  const HookEntry& timer_entry() const { return timer_entry_; }
  const HookEntry& idle_entry() const { return idle_entry_; }
  const HookEntry& dos_entry() const { return dos_entry_; }

  static pc::InterruptAction timer(void* context, pc::Registers& registers);
  static pc::InterruptAction idle(void* context, pc::Registers& registers);
  static pc::InterruptAction console(void* context, pc::Registers& registers);

 private:
  // INT 21h straight to the handler before the station's own.
  void dos(pc::Registers& r);
  // INT 28h through the vector table, so that every program that hooked it
  // gets the idle time.
  void idle_interrupt();
  // Steps of the console-input handler: false when the call must go on to
  // DOS unchanged.
  bool wait_for_console_input(std::uint16_t handle);
  pc::InterruptAction read_line(pc::Registers& r);
  // What the idle handler does for a removal request.
  void remove_self();

  pc::Machine& machine_;
  HookList& hooks_;
  Activation& activation_;
  std::uint16_t psp_segment_ = 0;
  HookEntry timer_entry_;
  HookEntry idle_entry_;
  HookEntry dos_entry_;
  std::uint8_t line_buffer_[console_input::line_buffer_bytes] = {};
};

}  // namespace qrv::resident
