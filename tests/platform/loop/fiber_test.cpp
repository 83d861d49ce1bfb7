/*
 * Exercises Fiber by running lambdas on their own stacks and passing control between them with
 * explicit switches, all inside the test's thread. Most tests append to a trace or store a result
 * by reference, then check it once control is back in the main fiber. A fiber whose function ends
 * hands control to its return target, which is the fiber that first switched to it unless
 * set_return_to names another. The last tests cover a loop wait made on a fiber and a stack that
 * overflows.
 */
#include "platform/loop/fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/loop/real_loop.h"

namespace qrv::loop {
namespace {

TEST(FiberTest, SwitchesBackAndForthAndReturnsToItsStarter) {
  std::vector<std::string> trace;
  Fiber& main_fiber = Fiber::current();
  // The lambda of first is built before second exists, so it reaches it through this pointer,
  // which must be set before first is started.
  Fiber* second_pointer = nullptr;
  Fiber first([&] {
    trace.push_back("first 1");
    Fiber::switch_to(*second_pointer);
    trace.push_back("first 2");
  });
  Fiber second([&] {
    trace.push_back("second 1");
    Fiber::switch_to(main_fiber);
    trace.push_back("second 2");
    Fiber::switch_to(first);
    ADD_FAILURE() << "second resumed after first finished";
  });
  second_pointer = &second;
  EXPECT_FALSE(first.started());
  Fiber::switch_to(first);
  trace.push_back("main 1");
  EXPECT_EQ(&Fiber::current(), &main_fiber);
  // second resumes first here, yet first still returns to main, which started it. second stays
  // suspended inside its switch, so it never counts as finished.
  Fiber::switch_to(second);
  // first finished and returned to its starter: main.
  trace.push_back("main 2");
  EXPECT_TRUE(first.finished());
  EXPECT_FALSE(second.finished());
  EXPECT_EQ(trace, (std::vector<std::string>{"first 1", "second 1", "main 1", "second 2", "first 2",
                                             "main 2"}));
}

TEST(FiberTest, ReturnTargetCanBeChanged) {
  std::vector<int> trace;
  Fiber& main_fiber = Fiber::current();
  Fiber target([&] {
    trace.push_back(2);
    Fiber::switch_to(main_fiber);
  });
  Fiber worker([&] { trace.push_back(1); });
  // Without this, worker would return to main and the trace would be 1, 3.
  worker.set_return_to(target);
  Fiber::switch_to(worker);
  trace.push_back(3);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(worker.finished());
}

TEST(FiberTest, ExceptionLeavingAFiberIsThrownInTheFiberItReturnsTo) {
  Fiber thrower([] { throw std::runtime_error("from the fiber"); });
  try {
    Fiber::switch_to(thrower);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "from the fiber");
  }
  EXPECT_TRUE(thrower.finished());
}

// Registers and the floating-point state survive switches, deep frames and
// many stacks at once.
TEST(FiberTest, ManyFibersKeepTheirOwnState) {
  constexpr int count = 50;
  std::vector<std::unique_ptr<Fiber>> fibers;
  std::vector<double> sums(count, 0.0);
  Fiber& main_fiber = Fiber::current();
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop variable changes before the fiber first runs.
    fibers.push_back(std::make_unique<Fiber>(
        [&, i] {
          double local = i;
          for (int round = 0; round < 10; ++round) {
            char frame[1024];
            frame[round] = static_cast<char>(i);
            local = local * 1.5 + frame[round];
            Fiber::switch_to(main_fiber);
          }
          sums[i] = local;
        },
        64 * 1024));
  }
  // Eleven passes for ten rounds: each of the first ten stops at the switch inside the loop, and
  // the eleventh lets the fiber leave the loop, store its sum and finish.
  for (int round = 0; round <= 10; ++round) {
    for (auto& fiber : fibers) Fiber::switch_to(*fiber);
  }
  for (int i = 0; i < count; ++i) {
    double expected = i;
    for (int round = 0; round < 10; ++round) expected = expected * 1.5 + i;
    EXPECT_EQ(sums[i], expected) << "fiber " << i;
    EXPECT_TRUE(fibers[i]->finished());
  }
}

// A fiber on the real-time loop: its wait serves the loop as any wait does.
TEST(FiberTest, WaitsOnTheRealLoopFromAFiber) {
  RealLoop loop;
  Event ready(loop, "ready");
  Timer setter(loop, [&] { ready.set(); });
  bool got = false;
  Fiber fiber([&] {
    setter.start_after(ms_to_us(1));
    got = loop.wait_for(s_to_us(20), &ready);
  });
  // Returns only when the fiber has finished, since nothing in between switches back to main; the
  // timer fires inside the fiber's own wait.
  Fiber::switch_to(fiber);
  EXPECT_TRUE(got);
  EXPECT_TRUE(fiber.finished());
}

// Recurses until `stop` (never set) or the stack ends.
bool stop_recursing = false;
int recurse(int depth) {
  // Each call takes at least 512 bytes, so fewer than 32 fit on the 16 KiB stack. Being volatile
  // and read after the recursive call, the array keeps every frame in use.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (stop_recursing) return frame[0];
  return recurse(depth + 1) + frame[0];
}

TEST(FiberDeathTest, StackOverflowHitsTheGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fiber fiber([] { recurse(0); }, 16 * 1024);
        Fiber::switch_to(fiber);
      },
      "");
}

}  // namespace
}  // namespace qrv::loop
