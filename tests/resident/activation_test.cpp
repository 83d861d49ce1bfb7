// The resident task's activation: the timer's countdown rules (a table), and
// on the host model of the PC with a probe task: the run at the due tick on
// the private stack with the station's error handlers, no second start of a
// running task, and the waits for DOS (suspension while DOS is busy, and
// resumption from INT 28h, from a tick that finds DOS free, or when the
// allowed wait is over; the busy flags of DOS 2 and of DOS 3 and later).
#include "resident/activation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dosfs/dos_fs.h"
#include "platform/loop/virtual_world.h"
#include "platform/pc/bios_data.h"
#include "resident/handlers.h"
#include "resident/hooks.h"
#include "testing/pc/pc_model.h"
#include "testing/pc/pc_services.h"
#include "testing/temp_dir.h"

namespace qrv::resident {
namespace {

using loop::micros;
constexpr micros tick_us = 54925;

// --- The countdown rules --------------------------------------------------------

struct TickCase {
  const char* what;
  TimerCountdown before;
  std::uint8_t activity;
  bool stack_free;
  TimerCountdown after;
  TickAction action;
};

TEST(TimerTickRule, Table) {
  using A = TickAction;
  constexpr std::uint8_t idle = activity::idle, running = activity::task_running,
                         suspended = activity::suspended, transient = activity::transient;
  const TickCase cases[] = {
      {"counting down does nothing else",
       {5, 9, 4, 9, true},
       idle,
       true,
       {4, 9, 4, 9, true},
       A::none},
      {"due: runs, disarmed, countdown left at 0",
       {1, 9, 0, 9, true},
       idle,
       true,
       {0, 0, 9, 9, false},
       A::run_task},
      {"overdue runs too", {1, 3, 20, 9, true}, idle, true, {0, 0, 23, 9, false}, A::run_task},
      {"not yet due: loaded with the ticks left",
       {1, 65535, 0, 70000, true},
       idle,
       true,
       {4465, 4465, 65535, 70000, true},
       A::none},
      {"ticks left limited to 65535",
       {1, 2, 0, 100000, true},
       idle,
       true,
       {65535, 65535, 2, 100000, true},
       A::none},
      {"nothing armed: rests 65535 ticks",
       {1, 18, 3, 18, false},
       idle,
       true,
       {65535, 65535, 21, 18, false},
       A::none},
      {"the stack cannot give the need: next tick",
       {1, 9, 0, 9, true},
       idle,
       false,
       {1, 1, 9, 9, true},
       A::none},
      {"a running task: looked at again next tick, never started twice",
       {1, 1, 30, 1, true},
       running,
       true,
       {1, 1, 31, 1, true},
       A::none},
      {"while the task runs the countdown wraps and runs down from 65535",
       {0, 0, 9, 9, false},
       running,
       true,
       {65535, 0, 9, 9, false},
       A::none},
      {"a suspended task: checked every tick",
       {1, 1, 5, 18, false},
       suspended,
       true,
       {1, 1, 6, 18, false},
       A::check_resume},
      {"the transient program blocks every run",
       {1, 1, 8, 9, true},
       transient,
       true,
       {1, 1, 9, 9, true},
       A::none},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TickStep step = timer_tick_rule(c.before, c.activity, c.stack_free);
    EXPECT_EQ(step.timer, c.after);
    EXPECT_EQ(step.action, c.action);
  }
}

TEST(TimerTickRule, ScheduleLoadsTheCountdownWithinItsRange) {
  EXPECT_EQ(scheduled_countdown(9), (TimerCountdown{9, 9, 0, 9, true}));
  EXPECT_EQ(scheduled_countdown(0), (TimerCountdown{1, 1, 0, 0, true}));
  EXPECT_EQ(scheduled_countdown(70000), (TimerCountdown{65535, 65535, 0, 70000, true}));
}

// --- On the model ---------------------------------------------------------------------

// The activation with its timer and idle hooks on a model with DOS's
// services; the task is a probe whose body each test gives. The test's own
// code is the foreground program.
struct Rig {
  explicit Rig(testing::PcModel::Options options = {}) : model(world, options) {
    activation.attach(model.code_segment(), model.psp_segment());
    handlers.attach(model.psp_segment());
    activation.find_busy_flag_word();
    activation.write_error_handlers();
    Activation::Task task;
    task.function = [](void* rig) { static_cast<Rig*>(rig)->body(); };
    task.argument = this;
    activation.set_task(task);
    handlers.hook_timer();
    handlers.hook_idle_and_dos();
    model.set_service(0x1B, [](pc::Registers&) {});
  }
  std::uint32_t bios_ticks() const {
    return model.peek32({pc::bios_data::timer_ticks, pc::bios_data::segment});
  }
  // The foreground until the BIOS has counted `ticks` more ticks (the
  // station's timer handler has seen each of them).
  void foreground(int ticks) {
    const std::uint32_t until = bios_ticks() + std::uint32_t(ticks);
    model.idle_until([&] { return bios_ticks() >= until; }, world.now_us() + (ticks + 1) * tick_us);
  }
  // The foreground until `done`, for at most `ticks` ticks.
  bool foreground_until(const std::function<bool()>& done, int ticks) {
    return model.idle_until(done, world.now_us() + ticks * tick_us);
  }
  void idle_interrupt() {
    in_idle_interrupt = true;
    pc::Registers r;
    model.interrupt(0x28, r);
    in_idle_interrupt = false;
  }

  loop::VirtualWorld world;
  testing::TempDir drive_c_dir{"qrv-activation"};
  dosfs::DosFs drive_c{drive_c_dir.path()};
  testing::PcModel model;
  testing::PcServices services{model, drive_c};
  HookList hooks{model};
  Activation activation{model};
  Handlers handlers{model, hooks, activation};
  std::function<void()> body = [] {};
  bool in_idle_interrupt = false;
};

TEST(Activation, TheTaskRunsAtTheDueTickOnItsStackWithTheStationsErrorHandlers) {
  Rig rig;
  const pc::FarPointer break_before = rig.model.vector(0x1B);
  const pc::FarPointer control_c_before = rig.model.vector(0x23);
  const pc::FarPointer critical_before = rig.model.vector(0x24);
  const std::uint16_t psp = rig.model.psp_segment();
  std::vector<std::uint32_t> runs;
  rig.body = [&] {
    runs.push_back(rig.bios_ticks());
    EXPECT_EQ(rig.activation.activity_state(), activity::task_running);
    EXPECT_FALSE(rig.activation.stack_can_give_need()) << "the stack is taken";
    EXPECT_TRUE(rig.model.interrupts_enabled());
    EXPECT_EQ(rig.model.vector(0x1B), (pc::FarPointer{0x52, psp}));
    EXPECT_EQ(rig.model.vector(0x23), (pc::FarPointer{0x52, psp}));
    EXPECT_EQ(rig.model.vector(0x24), (pc::FarPointer{0x50, psp}));
    // The critical-error handler fails the DOS call (AL = 3).
    pc::Registers r;
    r.ax = 0x0000;
    rig.model.interrupt(0x24, r);
    EXPECT_EQ(r.al(), 3);
  };
  rig.foreground(1);
  const std::uint32_t armed_at = rig.bios_ticks();
  rig.activation.schedule_task(9);
  rig.foreground(30);
  EXPECT_EQ(runs, std::vector<std::uint32_t>{armed_at + 9}) << "once, at the 9th tick";
  EXPECT_EQ(rig.activation.activity_state(), activity::idle);
  EXPECT_TRUE(rig.activation.stack_can_give_need());
  EXPECT_EQ(rig.model.vector(0x1B), break_before);
  EXPECT_EQ(rig.model.vector(0x23), control_c_before);
  EXPECT_EQ(rig.model.vector(0x24), critical_before);
  EXPECT_EQ(rig.activation.timer().armed, false);
  EXPECT_GT(rig.activation.timer().countdown, 65000) << "resting until armed again";
}

TEST(Activation, ARunningTaskIsNotStartedAgainUntilItHasReturned) {
  Rig rig;
  std::vector<std::uint32_t> starts, ends;
  rig.body = [&] {
    starts.push_back(rig.bios_ticks());
    if (starts.size() == 1) {
      // Armed again at once, then busy for 5 ticks with interrupts enabled:
      // the timer reaches the due tick meanwhile.
      rig.activation.schedule_task(1);
      rig.model.spin(std::uint32_t(5 * tick_us + 1000));
    }
    ends.push_back(rig.bios_ticks());
  };
  rig.activation.schedule_task(2);
  rig.foreground(20);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(ends[0] - starts[0], 5u);
  EXPECT_EQ(starts[1], ends[0] + 1) << "the next start is the first tick after the end";
}

// How a wait for DOS ends.
enum class Ending { at_once, idle_interrupt, free_tick, wait_over };

struct WaitCase {
  const char* what;
  std::uint8_t dos_major;
  std::uint8_t in_dos;
  std::uint8_t critical_error;
  std::uint16_t ticks;
  Ending ending;
  std::int16_t result;
  std::uint32_t ticks_waited;  // from the call to the resumption
};

TEST(Activation, WaitsForDosSuspendTheTaskAndResumeIt) {
  const WaitCase cases[] = {
      {"DOS free", 5, 0, 0, 54, Ending::at_once, 0, 0},
      {"DOS busy, no wait allowed", 5, 1, 0, 0, Ending::at_once, -1, 0},
      {"resumed inside INT 28h", 5, 1, 0, 54, Ending::idle_interrupt, 0, 5},
      {"resumed by the first tick with DOS free", 5, 1, 0, 54, Ending::free_tick, 0, 7},
      {"the allowed wait runs out", 5, 1, 0, 54, Ending::wait_over, 1, 54},
      {"a critical error counts as busy (DOS 3 and later)", 5, 0, 1, 10, Ending::wait_over, 1, 10},
      {"DOS 2: InDOS", 2, 1, 0, 10, Ending::wait_over, 1, 10},
      {"DOS 2: the critical-error flag after InDOS", 2, 0, 1, 10, Ending::wait_over, 1, 10},
      {"DOS 2, free", 2, 0, 0, 10, Ending::at_once, 0, 0},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({.dos_major = c.dos_major});
    rig.model.set_in_dos(c.in_dos);
    rig.model.set_critical_error(c.critical_error);
    const pc::FarPointer critical_before = rig.model.vector(0x24);
    bool returned = false;
    std::int16_t result = 99;
    std::uint32_t called_at = 0, resumed_at = 0;
    bool resumed_in_idle = false;
    std::uint16_t countdown_before = 0, countdown_after = 0;
    rig.body = [&] {
      // Three ticks of work first, so that the countdown has moved on.
      rig.model.spin(std::uint32_t(3 * tick_us));
      countdown_before = rig.activation.timer().countdown;
      called_at = rig.bios_ticks();
      result = rig.activation.wait_dos_free(c.ticks);
      resumed_at = rig.bios_ticks();
      countdown_after = rig.activation.timer().countdown;
      resumed_in_idle = rig.in_idle_interrupt;
      returned = true;
    };
    rig.activation.schedule_task(1);
    rig.foreground_until([&] { return called_at != 0; }, 10);
    ASSERT_NE(called_at, 0u);
    if (c.ending != Ending::at_once) {
      rig.foreground(1);
      EXPECT_FALSE(returned) << "suspended: the foreground goes on";
      EXPECT_EQ(rig.activation.activity_state(), activity::suspended);
      EXPECT_EQ(rig.activation.control_flags(), control::task_suspended);
      EXPECT_EQ(rig.model.vector(0x24), critical_before) << "the foreground's own handler";
      EXPECT_EQ(rig.activation.timer().countdown, 1);
    }
    switch (c.ending) {
      case Ending::at_once:
        break;
      case Ending::idle_interrupt:
        rig.foreground(4);
        rig.idle_interrupt();
        break;
      case Ending::free_tick:
        rig.foreground(5);
        rig.model.set_in_dos(0);
        rig.foreground(1);
        break;
      case Ending::wait_over:
        rig.foreground(int(c.ticks) + 2);
        break;
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(resumed_at - called_at, c.ticks_waited);
    EXPECT_EQ(resumed_in_idle, c.ending == Ending::idle_interrupt);
    EXPECT_EQ(rig.activation.activity_state(), activity::idle);
    EXPECT_EQ(rig.activation.control_flags(), 0);
    if (c.ending != Ending::at_once) {
      // The countdown goes on from where it was, less the ticks waited.
      EXPECT_EQ(countdown_after, std::uint16_t(countdown_before - (resumed_at - called_at)))
          << "before " << countdown_before;
    }
  }
}

// Inside DOS's own line input InDOS is set, so a task resumed by its INT 28h
// that waits for DOS once more suspends again: the next INT 28h resumes it
// again (the idle handler keeps the flag that says so).
TEST(Activation, ATaskThatWaitsAgainInsideTheIdleInterruptIsResumedByTheNextOne) {
  Rig rig;
  rig.model.set_in_dos(1);
  std::vector<std::int16_t> results;
  std::vector<bool> in_idle;
  rig.body = [&] {
    for (int i = 0; i < 2; ++i) {
      results.push_back(rig.activation.wait_dos_free(54));
      in_idle.push_back(rig.in_idle_interrupt);
    }
  };
  rig.activation.schedule_task(1);
  rig.foreground(3);
  ASSERT_TRUE(rig.activation.task_suspended());
  rig.idle_interrupt();
  EXPECT_EQ(results, std::vector<std::int16_t>{0});
  EXPECT_TRUE(rig.activation.task_suspended());
  EXPECT_EQ(rig.activation.control_flags(), control::task_suspended);
  rig.foreground(2);
  rig.idle_interrupt();
  EXPECT_EQ(results, (std::vector<std::int16_t>{0, 0}));
  EXPECT_EQ(in_idle, (std::vector<bool>{true, true}));
  EXPECT_EQ(rig.activation.activity_state(), activity::idle);
  EXPECT_EQ(rig.activation.control_flags(), 0);
}

}  // namespace
}  // namespace qrv::resident
