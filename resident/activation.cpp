/*
 * Runs one task from the timer interrupt and lets it pause halfway while DOS is busy. timer_tick
 * hands the timer state to timer_tick_rule, stores what comes back, then starts or resumes the
 * task as the rule says. run_task claims the stack and the activity state; task_body gives both
 * back at the end of the run, possibly many ticks later if wait_dos_free suspended it in between.
 * attach has to come before anything that touches the header or the PSP, and find_busy_flag_word
 * before dos_busy.
 */
#include "resident/activation.h"

namespace qrv::resident {

namespace {

constexpr std::uint16_t countdown_max = 0xFFFF;

// The vectors the station's own handlers go into while a task runs, and the
// PSP offsets of those handlers.
constexpr std::uint8_t error_vectors[] = {0x1B, 0x23, 0x24};
constexpr std::uint16_t critical_error_handler_offset = 0x50;
constexpr std::uint16_t break_handler_offset = 0x52;
constexpr std::uint16_t error_handler_offsets[] = {break_handler_offset, break_handler_offset,
                                                   critical_error_handler_offset};
// MOV AL, 3 (fail the call) / IRET; the IRET is the break handler as well.
constexpr std::uint8_t error_handler_code[] = {0xB0, 0x03, 0xCF};
static_assert(critical_error_handler_offset + 2 == break_handler_offset);

// A load of 0 would wrap to 65535 on the next decrement, so the least is 1. Longer waits take
// several loads: 70000 ticks run as 65535 and then 4465.
std::uint16_t limited_countdown(std::uint32_t ticks) {
  if (ticks < 1) return 1;
  return ticks > countdown_max ? countdown_max : std::uint16_t(ticks);
}

}  // namespace

TickStep timer_tick_rule(TimerCountdown t, std::uint8_t activity_state, bool stack_free) {
  t.countdown = std::uint16_t(t.countdown - 1);
  if (t.countdown != 0) return {t, TickAction::none};
  t.elapsed += t.period;
  t.period = 0;
  // activity::transient (0x7F) contains the running bit, so it blocks a start here too. Elapsed
  // ticks still add up, so an armed task that falls due meanwhile can start on the first tick
  // after the block ends.
  if ((activity_state & activity::running_or_suspended) != 0) {
    t.countdown = t.period = 1;
    const bool suspended = (activity_state & activity::suspended) != 0;
    return {t, suspended ? TickAction::check_resume : TickAction::none};
  }
  if (!t.armed) {
    t.countdown = t.period = countdown_max;
    return {t, TickAction::none};
  }
  if (!stack_free) {
    t.countdown = t.period = 1;
    return {t, TickAction::none};
  }
  if (t.elapsed >= t.due) {
    t.armed = false;
    return {t, TickAction::run_task};
  }
  t.countdown = t.period = limited_countdown(t.due - t.elapsed);
  return {t, TickAction::none};
}

TimerCountdown scheduled_countdown(std::uint32_t ticks) {
  TimerCountdown t;
  t.elapsed = 0;
  t.due = ticks;
  t.armed = true;
  t.countdown = t.period = limited_countdown(ticks);
  return t;
}

Activation::Activation(pc::Machine& machine) : machine_(machine), header_(machine, 0) {}

void Activation::attach(std::uint16_t code_segment, std::uint16_t psp_segment) {
  header_.set_code_segment(code_segment);
  psp_segment_ = psp_segment;
}

void Activation::find_busy_flag_word() {
  pc::Registers version;
  version.ax = 0x3000;
  machine_.interrupt(0x21, version);
  pc::Registers in_dos;
  in_dos.ax = 0x3400;
  machine_.interrupt(0x21, in_dos);
  // From DOS 3 on the critical-error flag is the byte before InDOS.
  const bool dos_2 = version.al() < 3;
  busy_flag_word_ = {std::uint16_t(dos_2 ? in_dos.bx : in_dos.bx - 1), in_dos.es};
}

bool Activation::dos_busy() const {
  return machine_.read16(busy_flag_word_.segment, busy_flag_word_.offset) != 0;
}

void Activation::write_error_handlers() {
  for (std::uint16_t i = 0; i < sizeof error_handler_code; ++i)
    machine_.write8(psp_segment_, std::uint16_t(critical_error_handler_offset + i),
                    error_handler_code[i]);
  error_handlers_written_ = true;
}

void Activation::fill_private_stack() {
  for (std::uint8_t& byte : private_stack_) byte = stack_fill;
}

// The stack grows downwards, so the scan starts at the low end and stops at the first changed
// byte: 1608 untouched bytes give 3072 - 1608 = 1464.
std::uint16_t Activation::stack_high_water() const {
  std::uint16_t untouched = 0;
  while (untouched < private_stack_bytes && private_stack_[untouched] == stack_fill) ++untouched;
  return std::uint16_t(private_stack_bytes - untouched);
}

void Activation::exchange_error_handlers(bool in) {
  // A second exchange in the same direction must do nothing, or the station's own handlers would
  // be saved as the ones to put back.
  if (!error_handlers_written_ || error_handlers_in_ == in) return;
  for (std::uint8_t i = 0; i < error_vector_count; ++i) {
    if (in) {
      saved_error_vectors_[i] = machine_.vector(error_vectors[i]);
      machine_.set_vector(error_vectors[i], {error_handler_offsets[i], psp_segment_});
    } else {
      machine_.set_vector(error_vectors[i], saved_error_vectors_[i]);
    }
  }
  error_handlers_in_ = in;
}

void Activation::store_countdown() {
  header_.set_timer_countdown(timer_.countdown);
}

void Activation::schedule_task(std::uint32_t ticks) {
  pc::InterruptsDisabled off(machine_);
  timer_ = scheduled_countdown(ticks);
  store_countdown();
}

bool Activation::run_task() {
  if (!stack_can_give_need()) return false;
  // Stack and state are claimed before interrupts go on, so a tick that nests in the run finds the
  // running bit and starts nothing.
  stack_top_ = std::uint16_t(stack_top_ - task_.stack_need);
  interrupted_activity_ = activity_state();
  set_activity_state(std::uint8_t(interrupted_activity_ | task_.state_bit));
  exchange_error_handlers(true);
  machine_.enable_interrupts();
  machine_.start_task(private_stack_ + stack_top_, task_.stack_need, &Activation::task_body, this);
  machine_.disable_interrupts();
  return true;
}

void Activation::task_body(void* self) {
  Activation& a = *static_cast<Activation*>(self);
  a.task_.function(a.task_.argument);
  // The end of the run, still on the task's stack: nothing can take the
  // stack before the switch back, as interrupts stay disabled until then.
  a.machine_.disable_interrupts();
  a.exchange_error_handlers(false);
  a.set_activity_state(a.interrupted_activity_);
  a.stack_top_ = std::uint16_t(a.stack_top_ + a.task_.stack_need);
}

std::int16_t Activation::wait_dos_free(std::uint16_t ticks) {
  if (!dos_busy()) return 0;
  if (ticks == 0) return -1;
  const std::uint16_t flags = machine_.disable_interrupts();
  remembered_countdown_ = timer_.countdown;
  // The part of this load already counted goes into elapsed before the load is replaced: period 18
  // with countdown 5 adds 13. The 16-bit cast keeps this right when the countdown has wrapped from
  // a period of 0.
  timer_.elapsed += std::uint16_t(timer_.period - timer_.countdown);
  timer_.countdown = timer_.period = 1;
  store_countdown();
  remaining_wait_ = ticks;
  waited_ticks_ = 0;
  // The foreground program gets its own handlers back for the wait. stack_top_ stays lowered,
  // which keeps the suspended frames reserved.
  exchange_error_handlers(false);
  set_control_flags(std::uint8_t(control_flags() | control::task_suspended));
  set_activity_state(std::uint8_t(activity::suspended | interrupted_activity_));
  machine_.suspend_task();
  // Resumed: resume() has put the task's state back.
  machine_.restore_interrupts(flags);
  return resume_result_;
}

void Activation::resume(std::int16_t result) {
  set_control_flags(std::uint8_t(control_flags() & ~control::task_suspended));
  set_activity_state(std::uint8_t(interrupted_activity_ | task_.state_bit));
  exchange_error_handlers(true);
  // The wait counts as part of the old countdown: 5 remembered and 3 waited leave 2.
  const std::int32_t left = std::int32_t(remembered_countdown_) - waited_ticks_;
  timer_.countdown = timer_.period = left < 1 ? 1 : std::uint16_t(left);
  store_countdown();
  resume_result_ = result;
  machine_.resume_task();
}

void Activation::timer_tick() {
  const TickStep step = timer_tick_rule(timer_, activity_state(), stack_can_give_need());
  // Stored before the action, since the task may call schedule_task during its run and a later
  // store would overwrite that.
  timer_ = step.timer;
  store_countdown();
  switch (step.action) {
    case TickAction::none:
      return;
    case TickAction::check_resume:
      ++waited_ticks_;
      // DOS is tested before the limit, so a DOS found free on the last allowed tick still gives
      // 0.
      if (!dos_busy()) {
        resume(0);
      } else if (--remaining_wait_ == 0) {
        resume(1);
      }
      return;
    case TickAction::run_task:
      run_task();
      return;
  }
}

}  // namespace qrv::resident
