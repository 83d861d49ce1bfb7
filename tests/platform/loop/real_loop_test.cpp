#include "platform/loop/real_loop.h"

#include "platform/loop/fiber.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qrv::loop {
namespace {

// The loop's deadlines in these tests are generous safety nets; no result
// depends on how long anything took.
constexpr micros safety_us = s_to_us(20);

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  void put(char c) { EXPECT_EQ(write(fds_[1], &c, 1), 1); }
  int take() {
    char c;
    return read(fds_[0], &c, 1) == 1 ? c : -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(RealLoopTest, ByteOnAWatchedDescriptorSetsAnEventAndEndsTheWait) {
  RealLoop loop;
  Pipe pipe;
  Event arrived(loop, "byte arrived");
  std::string received;
  FdWatch watch(loop, pipe.read_end(), FdWatch::readable, [&](unsigned ready) {
    EXPECT_EQ(ready, FdWatch::readable);
    for (int c; (c = pipe.take()) >= 0;) received += static_cast<char>(c);
    arrived.set();
  });
  Timer writer(loop, [&] { pipe.put('x'); });
  writer.start_after(ms_to_us(2));
  EXPECT_TRUE(loop.wait_for(safety_us, &arrived));
  EXPECT_EQ(received, "x");
  // Already set: returns at once.
  EXPECT_TRUE(loop.wait_for(safety_us, &arrived));
  arrived.clear();
  EXPECT_FALSE(loop.wait_for(ms_to_us(1), &arrived));
}

TEST(RealLoopTest, TimersFireInDueOrderAndTiesInStartOrder) {
  RealLoop loop;
  std::vector<int> fired;
  std::vector<std::unique_ptr<Timer>> timers;
  // Due offsets from a common base, in start order; id = index.
  const int due_ms[] = {6, 2, 6, 1, 2, 4};
  const micros base_us = loop.now_us() + ms_to_us(5);
  for (std::size_t i = 0; i < std::size(due_ms); ++i) {
    timers.push_back(std::make_unique<Timer>(loop, [&fired, i] { fired.push_back(int(i)); }));
    timers.back()->start_at(base_us + ms_to_us(due_ms[i]));
  }
  timers[5]->cancel();
  timers[1]->start_at(base_us + ms_to_us(2));  // moves behind timer 4
  Event done(loop, "done");
  Timer last(loop, [&] { done.set(); });
  last.start_at(base_us + ms_to_us(7));
  EXPECT_TRUE(loop.wait_for(safety_us, &done));
  EXPECT_EQ(fired, (std::vector<int>{3, 4, 1, 0, 2}));
  EXPECT_FALSE(timers[5]->active());
}

// A timer callback waits; meanwhile other timers and descriptors are served,
// and neither the waiting callback nor a watch whose callback is running is
// entered again.
TEST(RealLoopTest, NestedWaitsKeepServingOtherSourcesWithoutReentry) {
  RealLoop loop;
  Pipe busy;   // stays readable while its callback waits
  Pipe other;  // served during that wait
  Event reply(loop, "reply");
  Event finished(loop, "finished");
  Event work_done(loop, "work done");
  std::vector<std::string> trace;
  int busy_depth = 0;
  int busy_calls = 0;

  // Each step starts the next, so the order does not depend on how late a
  // timer fires on a busy machine.
  Timer sender(loop, [&] {
    trace.push_back("sender");
    other.put('o');
  });
  Timer finisher(loop, [&] {
    trace.push_back("finisher");
    finished.set();
  });
  FdWatch busy_watch(loop, busy.read_end(), FdWatch::readable, [&](unsigned) {
    ++busy_calls;
    ++busy_depth;
    EXPECT_EQ(busy_depth, 1);
    trace.push_back("busy waits");
    sender.start_after(ms_to_us(1));
    EXPECT_TRUE(loop.wait_for(safety_us, &reply));
    trace.push_back("busy got reply");
    busy.take();  // only now does the descriptor stop being readable
    finisher.start_after(ms_to_us(1));
    --busy_depth;
  });
  FdWatch other_watch(loop, other.read_end(), FdWatch::readable, [&](unsigned) {
    other.take();
    trace.push_back("other served");
    reply.set();
  });
  int work_calls = 0;
  Timer work(loop, [&] {
    ++work_calls;
    trace.push_back("work waits");
    busy.put('b');
    EXPECT_TRUE(loop.wait_for(safety_us, &finished));
    trace.push_back("work done");
    work_done.set();
  });
  work.start_after(ms_to_us(1));
  EXPECT_TRUE(loop.wait_for(safety_us, &work_done));
  EXPECT_EQ(work_calls, 1);
  EXPECT_EQ(busy_calls, 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"work waits", "busy waits", "sender", "other served",
                                             "busy got reply", "finisher", "work done"}));
}

// The resident program's pattern on real time: a timer callback switches to a
// task fiber that waits; another callback switches back while that wait is
// still running; later the task is resumed and its wait ends. The two waits
// run interleaved and end in the opposite order of a nested pair.
TEST(RealLoopTest, WaitsOnTwoFibersInterleave) {
  RealLoop loop;
  Fiber& main_fiber = Fiber::current();
  Event task_event(loop, "task event");
  Event done(loop, "done");
  std::vector<std::string> trace;
  Fiber task([&] {
    trace.push_back("task waits");
    EXPECT_TRUE(loop.wait_for(safety_us, &task_event));
    trace.push_back("task woke");
    done.set();
  });
  Timer start_task(loop, [&] { Fiber::switch_to(task); });
  Timer back_to_main(loop, [&] {
    trace.push_back("back to main");
    Fiber::switch_to(main_fiber);
    trace.push_back("task resumed");
  });
  Event main_event(loop, "main event");
  Timer set_main_event(loop, [&] {
    trace.push_back("main event set");
    main_event.set();
  });
  // A pulse: only a wait that is known to be running notices it.
  Timer pulse_task_event(loop, [&] {
    trace.push_back("task event pulsed");
    task_event.set();
    task_event.clear();
  });
  Timer resume_task(loop, [&] { Fiber::switch_to(task); });
  start_task.start_after(ms_to_us(1));
  back_to_main.start_after(ms_to_us(2));
  set_main_event.start_after(ms_to_us(3));
  pulse_task_event.start_after(ms_to_us(4));
  resume_task.start_after(ms_to_us(5));
  // This wait ends while the task's wait, which began later, still runs.
  EXPECT_TRUE(loop.wait_for(safety_us, &main_event));
  trace.push_back("main woke");
  EXPECT_TRUE(loop.wait_for(safety_us, &done));
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(trace,
            (std::vector<std::string>{"task waits", "back to main", "main event set", "main woke",
                                      "task event pulsed", "task resumed", "task woke"}));
}

RealLoop* signal_loop = nullptr;
void on_signal(int) {
  signal_loop->request_stop();
}

TEST(RealLoopTest, StopRequestFromASignalHandlerEndsTheRunningWaits) {
  RealLoop loop;
  signal_loop = &loop;
  struct sigaction action {};
  action.sa_handler = on_signal;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  int inner_returns = 0;
  Timer raiser(loop, [&] {
    // The inner wait has no deadline and no event: only the stop ends it.
    Timer signal_timer(loop, [] { raise(SIGUSR1); });
    signal_timer.start_after(ms_to_us(1));
    loop.wait(forever, nullptr);
    ++inner_returns;
  });
  raiser.start_after(ms_to_us(1));
  EXPECT_FALSE(loop.stop_requested());
  EXPECT_FALSE(loop.wait(forever, nullptr));
  EXPECT_EQ(inner_returns, 1);
  EXPECT_TRUE(loop.stop_requested());
  // Later waits wait as usual.
  Event later(loop, "later");
  Timer setter(loop, [&] { later.set(); });
  setter.start_after(ms_to_us(1));
  EXPECT_TRUE(loop.wait_for(safety_us, &later));
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(RealLoopTest, WatchThatDestroysItselfInItsCallback) {
  RealLoop loop;
  Pipe pipe;
  Event gone(loop, "gone");
  std::unique_ptr<FdWatch> watch;
  watch = std::make_unique<FdWatch>(loop, pipe.read_end(), FdWatch::readable, [&](unsigned) {
    gone.set();
    watch.reset();  // the last thing it does: its captures go with it
  });
  pipe.put('x');
  EXPECT_TRUE(loop.wait_for(safety_us, &gone));
  EXPECT_EQ(watch, nullptr);
  gone.clear();
  EXPECT_FALSE(loop.wait_for(ms_to_us(1), &gone));
}

TEST(RealLoopTest, LocalTimeIsTheWallClockInWholeSeconds) {
  RealLoop loop;
  const LocalTime now = loop.local_time();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  EXPECT_LE(now.second, 59);
  EXPECT_EQ(now.hundredths, 0);
}

}  // namespace
}  // namespace qrv::loop
