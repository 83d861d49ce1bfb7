/*
 * Runs small scenarios of machines, timers and events on a simulated clock and compares the exact
 * times and order that come out. A test spawns machines, which execute once run(), run_for() or a
 * wait in the test body drives the world; control passes on when a machine waits or returns. Many
 * tests collect "time machine text" lines in trace_ through note() and compare the whole trace.
 * The lambdas capture test locals by reference, so those locals have to outlive the machine and
 * timer code that uses them.
 */
#include "platform/loop/virtual_world.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/loop/fiber.h"

namespace qrv::loop {
namespace {

// A world whose seed shows in every failure of the test.
class VirtualWorldTest : public ::testing::Test {
 protected:
  VirtualWorld::Options options_with_seed(std::uint64_t fallback) {
    VirtualWorld::Options options;
    options.seed = test_seed(fallback);
    return options;
  }
  std::vector<std::string> trace_;
  // Outside every machine the name is empty, so a note from a world timer shows two spaces in a
  // row, as in "2000  device".
  void note(VirtualWorld& world, const std::string& what) {
    trace_.push_back(std::to_string(world.now_us()) + " " + world.current_machine_name() + " " +
                     what);
  }
};

TEST_F(VirtualWorldTest, MachinesRunInSpawnOrderAndTimeJumpsToTheNextDeadline) {
  VirtualWorld world;
  world.spawn("a", [&] {
    note(world, "start");
    world.sleep_for(ms_to_us(30));
    note(world, "woke");
  });
  world.spawn("b", [&] {
    note(world, "start");
    world.sleep_for(ms_to_us(10));
    note(world, "woke");
    // sleep_until takes a point in time, not a duration: from 10 ms, b sleeps 20 ms more and ties
    // with a at 30 ms, where the trace puts a first.
    world.sleep_until(ms_to_us(30));
    note(world, "woke again");
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  const std::vector<std::string> expected = {
      "0 a start", "0 b start", "10000 b woke", "30000 a woke", "30000 b woke again",
  };
  EXPECT_EQ(trace_, expected);
  EXPECT_TRUE(world.finished(0));
  EXPECT_TRUE(world.finished(1));
  EXPECT_EQ(world.now_us(), ms_to_us(30));
}

TEST_F(VirtualWorldTest, TimersFireInDueOrderAndTiesInStartOrder) {
  VirtualWorld world;
  std::vector<int> fired;
  // Started in this order; (due ms, id). Equal due times keep start order,
  // and a timer that is started again moves behind the others at its time.
  struct Case {
    int due_ms;
    int id;
  };
  const Case cases[] = {{5, 1}, {3, 2}, {5, 3}, {1, 4}, {3, 5}, {5, 6}};
  // A deque leaves its elements in place as it grows, so Timer need not be movable and each one
  // keeps its address.
  std::deque<Timer> timers;
  for (const Case& c : cases) {
    timers.emplace_back(world, [&fired, id = c.id] { fired.push_back(id); });
  }
  world.spawn("m", [&] {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      timers[i].start_at(ms_to_us(cases[i].due_ms));
    timers[0].start_at(ms_to_us(5));  // id 1 moves behind 3 and 6
    timers[4].cancel();               // id 5 never fires
    // Outlasts the latest due time of 5 ms, so the machine is still there while the timers fire.
    world.sleep_for(ms_to_us(10));
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  // At 1 ms id 4 fires, at 3 ms id 2 alone since id 5 was cancelled, and at 5 ms ids 3 and 6, then
  // the restarted id 1.
  EXPECT_EQ(fired, (std::vector<int>{4, 2, 3, 6, 1}));
}

TEST_F(VirtualWorldTest, WorldTimersFireFromTheSchedulerAfterRunnableMachines) {
  VirtualWorld world;
  Event ready(world, "ready");
  Timer device(world, [&] {
    note(world, "device");
    ready.set();
  });
  device.start_at(ms_to_us(2));  // started outside every machine
  world.spawn("m", [&] {
    EXPECT_TRUE(world.wait(forever, &ready));
    note(world, "ready");
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  // Both lines carry 2000: the machine resumes at the very time the timer set the event, after the
  // callback has returned.
  EXPECT_EQ(trace_, (std::vector<std::string>{"2000  device", "2000 m ready"}));
}

TEST_F(VirtualWorldTest, EventSetWakesEveryWaitingMachineAndDeadlineEndsAWait) {
  VirtualWorld world;
  Event go(world, "go");
  std::vector<std::string> results;
  for (const char* name : {"w1", "w2"}) {
    // name is copied because the loop variable is gone by the time run() executes the machine.
    world.spawn(name, [&, name] {
      const bool set = world.wait(ms_to_us(50), &go);
      results.push_back(std::string(name) + (set ? " set at " : " timed out at ") +
                        std::to_string(world.now_us()));
    });
  }
  world.spawn("late", [&] {
    world.sleep_for(ms_to_us(60));
    // The deadline is a point in time, so this wait from 60 ms ends at 100 ms and not at 160 ms.
    // The pulse at 20 ms was cleared long before, so it does not satisfy a wait that begins later.
    const bool set = world.wait(ms_to_us(100), &go);
    results.push_back(std::string("late") + (set ? " set at " : " timed out at ") +
                      std::to_string(world.now_us()));
  });
  world.spawn("setter", [&] {
    world.sleep_for(ms_to_us(20));
    go.set();
    go.clear();  // a pulse still wakes those that wait now
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(results, (std::vector<std::string>{"w1 set at 20000", "w2 set at 20000",
                                               "late timed out at 100000"}));
}

TEST_F(VirtualWorldTest, AlreadySetEventAndPastDeadlineReturnAtOnce) {
  VirtualWorld world;
  Event flag(world, "flag");
  flag.set();
  world.spawn("m", [&] {
    world.sleep_for(ms_to_us(5));
    EXPECT_TRUE(world.wait(forever, &flag));
    // The clock stands at 5 ms, so a deadline of 1 ms is already past. With no event to wait for,
    // the result is false and no time passes.
    EXPECT_FALSE(world.wait(ms_to_us(1), nullptr));
    EXPECT_EQ(world.now_us(), ms_to_us(5));
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
}

TEST_F(VirtualWorldTest, ListenerRunsOnTheSettersStackEachTimeItIsSet) {
  VirtualWorld world;
  Event flag(world, "flag");
  int calls = 0;
  std::string where;
  flag.set_listener([&] {
    ++calls;
    where = world.current_machine_name();
  });
  world.spawn("setter", [&] {
    flag.set();
    // The flag is still set from the line above, so a count of 2 shows that the listener runs on
    // each set(), not just on the change from clear to set.
    flag.set();
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(where, "setter");
}

// A machine's timer callback waits (as the engine waits for a modem reply from
// inside a timer). Meanwhile the machine's other timers and the other machines
// keep running, and the waiting callback is not entered again.
TEST_F(VirtualWorldTest, NestedWaitInATimerCallbackKeepsEverythingElseRunning) {
  VirtualWorld world;
  Event reply(world, "reply");
  int callback_depth = 0;
  int callback_runs = 0;
  int ticks = 0;
  int ticks_at_reply = -1;
  // The callback restarts the timer through this pointer, so the pointer has to outlive the
  // machine code that creates the timer.
  std::unique_ptr<Timer> ticker;
  Timer work(
      world,
      [&] {
        ++callback_runs;
        ++callback_depth;
        // A second entry while the first still waits below would make the depth 2.
        EXPECT_EQ(callback_depth, 1);
        note(world, "work waits");
        // Entered at 1 ms, so the deadline is 101 ms; the peer's reply at 10 ms comes well before
        // it.
        EXPECT_TRUE(world.wait_for(ms_to_us(100), &reply));
        ticks_at_reply = ticks;
        note(world, "work got reply");
        --callback_depth;
      },
      TimerOwner::starter);
  world.spawn("station", [&] {
    ticker = std::make_unique<Timer>(
        world,
        [&] {
          ++ticks;
          // Restarting from its own callback gives ticks at 2, 4, ... 40 ms. The twentieth comes
          // before the station's sleep ends at 50 ms, so the starting machine is alive for all of
          // them.
          if (ticks < 20) ticker->start_after(ms_to_us(2));
        },
        TimerOwner::starter);
    ticker->start_after(ms_to_us(2));
    work.start_after(ms_to_us(1));
    world.sleep_for(ms_to_us(50));
    note(world, "outer wait over");
  });
  world.spawn("peer", [&] {
    world.sleep_for(ms_to_us(10));
    note(world, "peer replies");
    reply.set();
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(callback_runs, 1);
  // Ticks at 2, 4, 6, 8 and 10 ms fired while the callback waited.
  EXPECT_EQ(ticks_at_reply, 5);
  EXPECT_EQ(ticks, 20);
  // The outer sleep ends at 50 ms, which the nested wait does not shorten or
  // lengthen; by then the callback is done.
  EXPECT_EQ(trace_, (std::vector<std::string>{"1000 station work waits", "10000 peer peer replies",
                                              "10000 station work got reply",
                                              "50000 station outer wait over"}));
}

// A device model's clock is the world's even when a machine starts it: bytes a
// station put on a wire still arrive after the station's machine has returned.
TEST_F(VirtualWorldTest, WorldTimerStartedByAMachineOutlivesIt) {
  VirtualWorld world;
  Event arrived(world, "arrived");
  Timer wire(world, [&] { arrived.set(); });
  // The sender returns at time 0 with the timer still pending. Without TimerOwner::starter the
  // timer does not end with its starter, so the receiver is woken at 10 ms.
  world.spawn("sender", [&] { wire.start_after(ms_to_us(10)); });
  world.spawn("receiver", [&] { EXPECT_TRUE(world.wait(forever, &arrived)); });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(world.now_us(), ms_to_us(10));
}

// A finished machine's timers are cancelled; a machine that waits forever on an
// event nothing sets makes the run stuck, and the report names it and the event.
TEST_F(VirtualWorldTest, StuckRunNamesTheWaitingMachinesAndTheirEvents) {
  VirtualWorld world;
  Event never(world, "modem reply");
  Event other(world, "carrier");
  int fired = 0;
  Timer orphan(
      world, [&] { ++fired; }, TimerOwner::starter);
  // The machine returns as soon as it has started the timer, and as its starter owns it, the timer
  // is cancelled with it.
  world.spawn("quitter", [&] { orphan.start_after(s_to_us(1)); });
  world.spawn("station one", [&] { world.wait(forever, &never); });
  world.spawn("station two", [&] {
    world.sleep_for(ms_to_us(5));
    world.wait(forever, &other);
  });
  EXPECT_EQ(world.run(), RunStatus::stuck);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(orphan.active());
  // Station two's wake at 5 ms is the last thing to happen. Had the orphan stayed pending, the
  // clock would have gone on to 1 s.
  EXPECT_EQ(world.now_us(), ms_to_us(5));
  const std::string report = world.stuck_report();
  EXPECT_NE(report.find("machine \"station one\" waits for event \"modem reply\""),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("machine \"station two\" waits for event \"carrier\""), std::string::npos)
      << report;
  // A machine that has returned is not waiting, so the report must leave it out.
  EXPECT_EQ(report.find("quitter"), std::string::npos) << report;
  EXPECT_TRUE(world.finished(0));
  EXPECT_FALSE(world.finished(1));
}

TEST_F(VirtualWorldTest, RunStopsAtTheTimeLimitAndGoesOnLater) {
  VirtualWorld world;
  int wakes = 0;
  world.spawn("ticker", [&] {
    for (int i = 0; i < 10; ++i) {
      world.sleep_for(ms_to_us(10));
      ++wakes;
    }
  });
  // Wakes come at 10, 20 and 30 ms. The clock then moves on to the limit of 35 ms although nothing
  // is due there, and the next run() picks up with the wake at 40 ms.
  EXPECT_EQ(world.run_for(ms_to_us(35)), RunStatus::time_limit);
  EXPECT_EQ(world.now_us(), ms_to_us(35));
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(wakes, 10);
}

TEST_F(VirtualWorldTest, StopReturnsAfterTheCurrentMachineWaits) {
  VirtualWorld world;
  int steps = 0;
  world.spawn("m", [&] {
    for (;;) {
      ++steps;
      // stop() does not interrupt the machine: it goes on to the sleep below, and there run()
      // returns with steps still at 3.
      if (steps == 3) world.stop();
      world.sleep_for(ms_to_us(1));
    }
  });
  EXPECT_EQ(world.run(), RunStatus::stopped);
  EXPECT_EQ(steps, 3);
  // The limit counts from now. The stop came at 2 ms, so this runs to 4 ms, with steps at 3 and 4
  // ms; a wake due exactly at the limit still runs.
  EXPECT_EQ(world.run_for(ms_to_us(2)), RunStatus::time_limit);
  EXPECT_EQ(steps, 5);
  // Destroying the world unwinds the machine that still waits.
}

TEST_F(VirtualWorldTest, DestroyingTheWorldUnwindsWaitingMachines) {
  bool destroyed = false;
  // Reports through a flag outside the world's block that the machine's stack was unwound, since
  // the flag can be read after the world is gone.
  struct Guard {
    bool& flag;
    ~Guard() { flag = true; }
  };
  {
    VirtualWorld world;
    Event never(world, "never");
    world.spawn("m", [&] {
      Guard guard{destroyed};
      auto buffer = std::make_unique<std::vector<int>>(1000);  // freed by the unwinding
      world.wait(forever, &never);
      ADD_FAILURE() << "the wait returned";
    });
    EXPECT_EQ(world.run(), RunStatus::stuck);
    // A stuck run leaves the machine's stack as it is; the locals go when the world is destroyed.
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST_F(VirtualWorldTest, WaitOutsideEveryMachineDrivesTheWorld) {
  VirtualWorld world;
  Event done(world, "done");
  world.spawn("worker", [&] {
    world.sleep_for(ms_to_us(40));
    done.set();
    world.sleep_for(s_to_us(10));
  });
  // The wait is made by the test body, not by a machine, so it runs the worker itself. The event
  // comes at 40 ms, after this deadline of 30 ms, so the result is false; the next wait carries on
  // from there.
  EXPECT_FALSE(world.wait_for(ms_to_us(30), &done));
  EXPECT_EQ(world.now_us(), ms_to_us(30));
  EXPECT_TRUE(world.wait_for(s_to_us(1), &done));
  EXPECT_EQ(world.now_us(), ms_to_us(40));
  world.sleep_for(ms_to_us(5));
  EXPECT_EQ(world.now_us(), ms_to_us(45));
  // Nothing can set this one: time still passes up to the deadline.
  Event never(world, "never");
  EXPECT_FALSE(world.wait_for(s_to_us(100), &never));
  EXPECT_EQ(world.now_us(), ms_to_us(45) + s_to_us(100));
  // The worker's last sleep ended at 10.04 s, within the 100 s the wait above let pass.
  EXPECT_TRUE(world.finished(0));
}

// The resident program suspends a task on one fiber and resumes it from
// another: a wait on a machine's second fiber parks the whole machine, which
// later resumes on that fiber.
TEST_F(VirtualWorldTest, WaitOnASubFiberParksTheMachineAndResumesOnThatFiber) {
  VirtualWorld world;
  Event wake(world, "wake");
  world.spawn("resident", [&] {
    Fiber& main_fiber = Fiber::current();
    Fiber task([&] {
      note(world, "task waits");
      EXPECT_TRUE(world.wait_for(ms_to_us(100), &wake));
      note(world, "task resumed");
      // Leaves the task suspended in mid-function; the second switch to it continues on the next
      // line.
      Fiber::switch_to(main_fiber);
      note(world, "task finishes");
    });
    // Does not return until the task switches back at 7 ms: the task's wait parks the whole
    // machine, this fiber included, while "other" runs.
    Fiber::switch_to(task);
    EXPECT_EQ(&Fiber::current(), &main_fiber);
    note(world, "main back");
    world.sleep_for(ms_to_us(1));
    Fiber::switch_to(task);
    // Once the task's function has returned, control is back on the main fiber and the task counts
    // as finished.
    EXPECT_TRUE(task.finished());
    note(world, "main done");
  });
  world.spawn("other", [&] {
    note(world, "other runs");
    world.sleep_for(ms_to_us(7));
    wake.set();
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(trace_,
            (std::vector<std::string>{"0 resident task waits", "0 other other runs",
                                      "7000 resident task resumed", "7000 resident main back",
                                      "8000 resident task finishes", "8000 resident main done"}));
}

TEST_F(VirtualWorldTest, MachineSpawnedByAMachineJoinsTheRun) {
  VirtualWorld world;
  world.spawn("parent", [&] {
    world.sleep_for(ms_to_us(3));
    // spawn() does not switch to the child: the parent runs on to its own note first, and the
    // child starts at the same virtual time, 3 ms.
    world.spawn("child", [&] {
      note(world, "child starts");
      world.sleep_for(ms_to_us(2));
      note(world, "child ends");
    });
    note(world, "parent spawned");
  });
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(trace_, (std::vector<std::string>{"3000 parent parent spawned",
                                              "3000 child child starts", "5000 child child ends"}));
}

TEST_F(VirtualWorldTest, ExceptionLeavingAMachineComesOutOfRun) {
  VirtualWorld world;
  world.spawn("faulty", [&] {
    world.sleep_for(ms_to_us(1));
    throw std::runtime_error("machine fault");
  });
  world.spawn("bystander", [&] { world.sleep_for(s_to_us(1)); });
  EXPECT_THROW(world.run(), std::runtime_error);
  EXPECT_TRUE(world.finished(0));
  // The exception ended just the machine that threw it. The world can be run again, and the
  // bystander's sleep still ends at 1 s.
  EXPECT_EQ(world.run(), RunStatus::finished);
  EXPECT_EQ(world.now_us(), s_to_us(1));
}

TEST(VirtualWorldDeathTest, WorldTimerThatWaitsIsRefused) {
  // This style starts the test program afresh for the dying statement instead of continuing in a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VirtualWorld world;
        Timer device(world, [&] { world.sleep_for(ms_to_us(1)); });
        device.start_after(ms_to_us(1));
        world.spawn("m", [&] { world.sleep_for(ms_to_us(5)); });
        world.run();
      },
      "must not");
}

// A little scenario of three machines that pass tokens with random delays.
std::vector<std::string> token_trace(std::uint64_t seed) {
  VirtualWorld::Options options;
  options.seed = seed;
  VirtualWorld world(options);
  std::vector<std::string> trace;
  std::deque<Event> inbox;
  std::vector<std::deque<int>> queues(3);
  for (int i = 0; i < 3; ++i) inbox.emplace_back(world, "inbox " + std::to_string(i));
  for (int i = 0; i < 3; ++i) {
    // Each machine owns a generator forked in spawn order, so its random choices do not depend on
    // how the machines interleave. The lambda is mutable because drawing changes that copy.
    world.spawn("m" + std::to_string(i), [&, i, rng = world.rng().fork()]() mutable {
      for (int round = 0; round < 20; ++round) {
        if (world.wait_for(rng.between(0, 3000), &inbox[i])) {
          while (!queues[i].empty()) {
            trace.push_back(std::to_string(world.now_us()) + " m" + std::to_string(i) + " got " +
                            std::to_string(queues[i].front()));
            queues[i].pop_front();
          }
          // Nothing between the wait's return and this line waits, so no other machine can add a
          // token that the clear would hide.
          inbox[i].clear();
        }
        const int to = static_cast<int>(rng.below(3));
        // The token names its round and sender: 122 is round 12 from m2. A machine may pick
        // itself, and then its next wait finds its inbox already set.
        queues[to].push_back(round * 10 + i);
        inbox[to].set();
      }
    });
  }
  // Each machine waits at most 20 times 3 ms, 60 ms in all, so the 10 s limit is far off.
  EXPECT_EQ(world.run(s_to_us(10)), RunStatus::finished);
  return trace;
}

TEST_F(VirtualWorldTest, SameSeedGivesTheSameRunAndAnotherSeedAnotherRun) {
  const std::uint64_t seed = test_seed(7);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string> first = token_trace(seed);
  // Of the 60 tokens sent, those left for a machine that has finished are not traced. The lower
  // bound keeps the comparisons below from passing on empty or tiny traces.
  EXPECT_GT(first.size(), 20u);
  EXPECT_EQ(token_trace(seed), first);
  EXPECT_NE(token_trace(seed + 1), first);
}

struct LocalTimeCase {
  LocalTime start;
  micros elapsed_us;
  LocalTime expected;
};

class LocalTimeTest : public ::testing::TestWithParam<LocalTimeCase> {};

TEST_P(LocalTimeTest, StartTimePlusVirtualTime) {
  VirtualWorld::Options options;
  options.start_time = GetParam().start;
  VirtualWorld world(options);
  // Called outside every machine, so the sleep itself moves the world's clock.
  world.sleep_for(GetParam().elapsed_us);
  const LocalTime got = world.local_time();
  const LocalTime& want = GetParam().expected;
  // As vectors, all seven fields are compared in one check, and a failure prints both sides in
  // full.
  EXPECT_EQ(std::vector<int>(
                {got.year, got.month, got.day, got.hour, got.minute, got.second, got.hundredths}),
            std::vector<int>({want.year, want.month, want.day, want.hour, want.minute, want.second,
                              want.hundredths}));
}

// Time below a hundredth is dropped: 1234567 us is 1 s and 23 hundredths, with 4567 us left over.
// At midnight the carry runs through every field: 59.50 s plus 0.60 s gives 0.10 s on the next
// day. 2000 is a leap year as it divides by 400, while 2100 divides by 100 but not by 400 and goes
// straight to March 1. The 365-day run crosses no February 29, so it lands on the same date.
INSTANTIATE_TEST_SUITE_P(
    Calendar, LocalTimeTest,
    ::testing::Values(
        LocalTimeCase{{1993, 5, 17, 14, 30, 0, 0}, 0, {1993, 5, 17, 14, 30, 0, 0}},
        LocalTimeCase{{1993, 5, 17, 14, 30, 0, 0}, 1234567, {1993, 5, 17, 14, 30, 1, 23}},
        // Across midnight.
        LocalTimeCase{{1993, 5, 17, 23, 59, 59, 50}, 600000, {1993, 5, 18, 0, 0, 0, 10}},
        // Month ends of 30 and 31 days, February in and out of leap years.
        LocalTimeCase{{1993, 4, 30, 23, 0, 0, 0}, s_to_us(3600), {1993, 5, 1, 0, 0, 0, 0}},
        LocalTimeCase{{1993, 5, 31, 23, 0, 0, 0}, s_to_us(3600), {1993, 6, 1, 0, 0, 0, 0}},
        LocalTimeCase{{1993, 2, 28, 12, 0, 0, 0}, s_to_us(86400), {1993, 3, 1, 12, 0, 0, 0}},
        LocalTimeCase{{1992, 2, 28, 12, 0, 0, 0}, s_to_us(86400), {1992, 2, 29, 12, 0, 0, 0}},
        LocalTimeCase{{2000, 2, 28, 12, 0, 0, 0}, s_to_us(86400), {2000, 2, 29, 12, 0, 0, 0}},
        LocalTimeCase{{1900 + 200, 2, 28, 12, 0, 0, 0}, s_to_us(86400), {2100, 3, 1, 12, 0, 0, 0}},
        // Across a year end, and a long run.
        LocalTimeCase{{1999, 12, 31, 23, 59, 59, 99}, 10000, {2000, 1, 1, 0, 0, 0, 0}},
        LocalTimeCase{
            {1993, 5, 17, 14, 30, 0, 0}, s_to_us(86400) * 365, {1994, 5, 17, 14, 30, 0, 0}}));

}  // namespace
}  // namespace qrv::loop
