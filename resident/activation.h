// Activation of the resident task: when the timer lets it run, how it runs on
// a stack of its own, and how it waits while DOS is busy.
//
// Once installed, the station has no process of its own. The timer interrupt
// counts down to the next run of the task (timer_tick_rule below) and then
// runs it inside the interrupt, on the private stack, with interrupts enabled
// (so the serial interrupt and the timer go on under it), with the station's
// own Ctrl-Break, Ctrl-C and critical-error handlers in the vectors for the
// time of the run. Before any DOS work the task asks wait_dos_free: when DOS
// is busy (the foreground program is inside a DOS call, or in a critical
// error), the task is suspended and the foreground program goes on; the DOS
// idle interrupt, the first tick that finds DOS free, or the end of the
// allowed wait resumes it where it stopped.
//
// The activity state and the control flags live in the ResidentHeader, where
// a later start of the program (removal with "-R") reads them; the countdown
// is kept here and written through to the header. Every change of them is
// made with interrupts disabled.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "resident/header.h"

namespace qrv::resident {

namespace activity {
// While the transient program runs: every activation is blocked.
inline constexpr std::uint8_t transient = 0x7F;
inline constexpr std::uint8_t idle = 0x00;
inline constexpr std::uint8_t task_running = 0x01;
// The task waits for DOS; the low bits hold the interrupted program's state.
inline constexpr std::uint8_t suspended = 0x80;
inline constexpr std::uint8_t running_or_suspended = task_running | suspended;
}  // namespace activity

namespace control {
inline constexpr std::uint8_t removal_requested = 0x01;
inline constexpr std::uint8_t task_suspended = 0x80;
}  // namespace control

// The timer's countdown to the task's next run.
struct TimerCountdown {
  std::uint16_t countdown = 0;  // ticks until the timer next does any work
  std::uint16_t period = 0;     // what the countdown was last loaded with
  std::uint32_t elapsed = 0;    // ticks since the task was armed
  std::uint32_t due = 0;        // when it is due, in the same ticks
  bool armed = false;
  friend bool operator==(const TimerCountdown&, const TimerCountdown&) = default;
};

// What the timer does beyond its countdown on one tick.
enum class TickAction : std::uint8_t {
  none,
  check_resume,  // the task is suspended: resume it if DOS is free or its wait is over
  run_task,      // the task is due: run it (it is disarmed already)
};

struct TickStep {
  TimerCountdown timer;
  TickAction action;
};

// The timer's rules for one tick, without side effects. The countdown goes
// down by one; only when it reaches zero does anything else happen: the
// period is added to the elapsed ticks; a task that runs or is suspended
// makes the timer look again next tick (and a suspended one is checked for
// resumption); with no task armed the timer rests for 65535 ticks; a task
// that the private stack cannot take is tried again next tick; a due task
// runs; else the countdown is loaded with the ticks until it is due (at most
// 65535). While the task runs, its countdown is left at zero, so it runs down
// from 65535 and does nothing until the task arms itself again.
TickStep timer_tick_rule(TimerCountdown timer, std::uint8_t activity_state, bool stack_free);
// What schedule_task loads: due in `ticks`, the countdown `ticks` limited to
// 1..65535.
TimerCountdown scheduled_countdown(std::uint32_t ticks);

class Activation {
 public:
  // The private stack. Its size is what the engine needs as clang compiles
  // it for DOS, with a margin: filled with stack_fill and looked at in
  // DOSBox (DOSAID STACK), a task that started the modem, answered a call
  // with an upload into the station and made two calls of its own (an
  // upload and a download, the transfers in windows of 48 frames) had used
  // 1464 bytes of it, the modem start-up alone 596. Beyond what such a run
  // happened to meet, the deepest frame may have a DOS call on top, with a
  // timer interrupt during it (the BIOS's handler chained, and the serial
  // interrupt nesting in that): about 900 bytes more. A task starts only
  // when the whole of it is free (stack_need), so only one runs at a time.
  static constexpr std::uint16_t private_stack_bytes = 3072;
  static constexpr std::uint8_t stack_fill = 0xA5;
  // The ticks of the task's first run after installation, and of each later
  // run after the one before.
  static constexpr std::uint32_t first_run_ticks = 9;
  static constexpr std::uint32_t run_interval_ticks = 18;

  struct Task {
    pc::TaskFunction function = nullptr;
    void* argument = nullptr;
    // A run starts only when the private stack can give this much.
    std::uint16_t stack_need = private_stack_bytes;
    // Set in the activity state while it runs.
    std::uint8_t state_bit = activity::task_running;
  };

  explicit Activation(pc::Machine& machine);
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

  // --- Installation ---------------------------------------------------------
  // The program's own code segment (its header) and PSP (where its error
  // handlers live), fixed from here on.
  void attach(std::uint16_t code_segment, std::uint16_t psp_segment);
  // The word that is zero exactly when DOS may be called: the critical-error
  // flag and InDOS (DOS 3 and later: the byte before InDOS; DOS 2: InDOS and
  // the byte after it).
  void find_busy_flag_word();
  // Writes the station's own handlers into the PSP: at 50h the critical-error
  // handler (MOV AL, 3 / IRET: fail the DOS call), at 52h the Ctrl-Break and
  // Ctrl-C handler (IRET: ignore it). From here on each task run exchanges
  // them into the vectors.
  void write_error_handlers();
  void set_task(const Task& task) { task_ = task; }
  // Fills the private stack with stack_fill, for stack_high_water.
  void fill_private_stack();

  // --- The state in the header -------------------------------------------------
  HeaderView& header() { return header_; }
  std::uint8_t activity_state() const { return header_.activity_state(); }
  void set_activity_state(std::uint8_t value) { header_.set_activity_state(value); }
  std::uint8_t control_flags() const { return header_.control_flags(); }
  void set_control_flags(std::uint8_t value) { header_.set_control_flags(value); }
  const TimerCountdown& timer() const { return timer_; }
  pc::FarPointer busy_flag_word() const { return busy_flag_word_; }
  bool dos_busy() const;

  // --- Running the task -------------------------------------------------------
  // Arms the task for `ticks` ticks from now (interrupts disabled meanwhile).
  void schedule_task(std::uint32_t ticks);
  bool stack_can_give_need() const { return stack_top_ >= task_.stack_need; }
  // Runs the task on the private stack until it returns or suspends; false
  // (the task did not run) when the stack cannot give its need. Called with
  // interrupts disabled (by the timer handler); they are enabled while the
  // task runs and disabled again afterwards.
  bool run_task();
  // For the task: 0 at once when DOS is free; -1 at once when it is busy and
  // `ticks` is 0; otherwise the task is suspended and gives, once resumed, 0
  // (DOS became free or idle) or 1 (`ticks` ticks passed without that).
  std::int16_t wait_dos_free(std::uint16_t ticks);
  // Continues the suspended task with `result` for its wait_dos_free, until
  // it returns or suspends again. Called with interrupts disabled.
  void resume(std::int16_t result);
  bool task_suspended() const { return (activity_state() & activity::suspended) != 0; }

  // The timer handler's work, after the BIOS has counted the tick.
  void timer_tick();

  // The bytes of the private stack that a task has used so far (that no
  // longer hold stack_fill).
  std::uint16_t stack_high_water() const;
  const std::uint8_t* private_stack() const { return private_stack_; }

 private:
  static void task_body(void* self);
  void store_countdown();
  void exchange_error_handlers(bool in);

  pc::Machine& machine_;
  HeaderView header_;
  std::uint16_t psp_segment_ = 0;
  pc::FarPointer busy_flag_word_;
  TimerCountdown timer_;
  Task task_;

  // The task's frame: the activity state of the program it interrupted.
  std::uint8_t interrupted_activity_ = activity::idle;
  // While suspended: the countdown it had, the ticks it may still wait and
  // the ticks it has waited; what wait_dos_free gives when resumed.
  std::uint16_t remembered_countdown_ = 0;
  std::uint16_t remaining_wait_ = 0;
  std::uint16_t waited_ticks_ = 0;
  std::int16_t resume_result_ = 0;

  // INT 1Bh, 23h and 24h: the values the station's own handlers replaced.
  static constexpr std::uint8_t error_vector_count = 3;
  pc::FarPointer saved_error_vectors_[error_vector_count] = {};
  bool error_handlers_written_ = false;
  bool error_handlers_in_ = false;

  // The task takes stack_need bytes below stack_top_ while it runs (or is
  // suspended); only one runs at a time.
  std::uint16_t stack_top_ = private_stack_bytes;
  alignas(16) std::uint8_t private_stack_[private_stack_bytes] = {};
};

}  // namespace qrv::resident
