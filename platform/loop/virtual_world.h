// Deterministic simulation on virtual time.
//
// A VirtualWorld is a Loop whose clock only moves when every machine waits.
// Machines are spawned with a name and a main function; each runs on a fiber of
// its own. run() is called from outside every machine (the test's own stack)
// and switches between machines in a fixed order:
//
//  1. Every machine that is runnable (its event set, its deadline reached, or
//     one of its own timers due) runs, in order of spawning, until it waits
//     again or returns.
//  2. When none is runnable, world timers (started outside every machine) that
//     are due now fire, in due order, one at a time (after each, step 1 runs
//     again). Their callbacks run outside every machine (a timer they start
//     is a world timer too) and must neither wait nor switch fibers; the
//     world stops the program when one waits.
//  3. When nothing is due now, virtual time jumps to the earliest of all timers
//     and deadlines.
//  4. When nothing is left to wait for but machines are still waiting on
//     events, the run is stuck: run() returns RunStatus::stuck and
//     stuck_report() names each waiting machine and the event it waits for.
//
// run() returns RunStatus::finished as soon as every machine has returned,
// even when world timers are still pending; a world without machines runs its
// world timers up to the limit. A wait that a set event ends returns true even
// when the event was cleared again before the machine ran (a pulse wakes).
//
// Random numbers come from the world's seeded generator (rng(), or forks of it
// taken in a fixed order), so the same seed gives the same run byte for byte.
// A test that fails should print seed() (QRV_SEED in the environment picks the
// seed of test_seed(); see below).
//
// A machine may create more fibers of its own (fiber.h) and switch between
// them; a wait on any of them parks the machine, and the machine resumes on the
// fiber that waited.
//
// A wait() called outside every machine (from the test's own stack) drives the
// world as run() does until its event is set or its deadline comes, so a test
// can write `world.wait_for(s_to_us(5), &reply)`. When nothing is left that
// could set the event, virtual time jumps to the deadline (a wait with no
// deadline returns false at once and prints the stuck report). It must not be
// called from a world timer's callback or an event listener.
//
// A machine whose main function returns has finished; its timers are
// cancelled. When the world is destroyed, every machine still waiting is
// unwound: the wait it is parked in throws an exception of a private type, so
// the destructors of its stack run. Code on a machine must not swallow it (a
// catch (...) has to rethrow). A wait during that unwinding (a destructor that
// waits) never returns: the machine is abandoned with what is left on its
// stack. A machine parked in
// a wait inside a noexcept function (a destructor that waits, outside any
// unwinding) cannot be unwound: the program then terminates, so let such
// machines finish before the world goes. Any other exception that leaves a
// machine's main function comes out of run().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/loop.h"
#include "platform/loop/rng.h"

namespace qrv::loop {

enum class RunStatus {
  finished,    // every machine has returned
  time_limit,  // virtual time reached the limit given to run()
  stopped,     // stop() was called
  stuck,       // machines wait for events that nothing can set any more
};

class VirtualWorld final : public Loop {
 public:
  struct Options {
    std::uint64_t seed = 1;
    // Wall clock at virtual time 0 (local time; no time zone is applied).
    LocalTime start_time{1993, 5, 17, 14, 30, 0, 0};
    std::size_t stack_bytes = 256 * 1024;
  };

  explicit VirtualWorld(Options options);
  VirtualWorld() : VirtualWorld(Options{}) {}
  ~VirtualWorld() override;

  // Adds a machine; it starts at the next run(). Returns its index.
  int spawn(std::string name, std::function<void()> main);

  // Runs until every machine has finished, until virtual time `until_us`, until
  // stop(), or until the run is stuck.
  RunStatus run(micros until_us = forever);
  // Runs for `duration_us` more virtual time.
  RunStatus run_for(micros duration_us) { return run(now_us() + duration_us); }
  // Makes run() return after the current machine next waits.
  void stop();

  bool finished(int machine) const;
  std::string stuck_report() const;
  // The name of the machine running now, or "" outside every machine.
  std::string current_machine_name() const;

  std::uint64_t seed() const { return seed_; }
  Rng& rng() { return rng_; }

  // Loop.
  micros now_us() const override { return now_us_; }
  LocalTime local_time() const override;
  bool wait(micros until_us, const Event* event) override;

 protected:
  void event_was_set(Event& event) override;
  void event_destroyed(Event& event) override;
  void timer_start(Timer& timer, micros at_us) override;
  void timer_cancel(Timer& timer) override;

 private:
  struct Machine;
  struct Impl;
  RunStatus drive(micros until_us, const Event* event, bool outer);
  Machine* next_machine();
  void switch_from_machine();
  void machine_main(Machine& m);
  std::unique_ptr<Impl> impl_;
  std::uint64_t seed_;
  Rng rng_;
  micros now_us_ = 0;
};

// The seed a simulation test should use: QRV_SEED from the environment when
// set, else `fallback`.
std::uint64_t test_seed(std::uint64_t fallback);

}  // namespace qrv::loop
