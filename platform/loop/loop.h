// All waiting and all time of the system go through a Loop.
//
// There are two loops with one interface:
//
//  - RealLoop (real_loop.h): one per process, on poll() over file descriptors
//    and a timer heap, in real (monotonic) time. A wait for an event returns as
//    soon as the event is set, not at the next tick, and an idle process sleeps
//    in poll() without using the CPU.
//
//  - VirtualWorld (virtual_world.h): a deterministic scheduler on virtual time.
//    Each machine (a whole station program, a test peer) runs on a fiber of its
//    own; exactly one runs at a time; when all of them wait, virtual time jumps
//    to the next timer or deadline. The same seed gives the same run.
//
// The model every layer codes against:
//
//  - Time: now_us() is monotonic microseconds. local_time() is the wall clock
//    as local date and time (on virtual time a fixed start date plus now).
//
//  - Waiting: wait(until_us, event) blocks the calling code until the event is
//    set or the deadline has come, whichever is first. While it waits, the loop
//    keeps its other sources running: timers fire, file descriptors are served,
//    and on virtual time the other machines run. Waits nest: a timer callback
//    or a message handler may itself wait, and the nested wait goes on serving
//    the loop's other sources, but never re-enters a callback that is still on
//    the stack further out (a one-shot timer has already fired; a descriptor
//    watch whose callback is running is not served again until it returns).
//
//  - Events are flags. Their owner sets and clears them; setting an event wakes
//    every wait on it. An event may carry a listener that is called, on the
//    setter's stack, each time the event is set (device models use it to pass
//    readiness on without waiting).
//
//  - Timers are one-shot and call back at a time. Most timers belong to the
//    world (TimerOwner::world, the default): they are the clocks of device
//    models (a wire, a modem, a comm driver), fire from the scheduler whoever
//    started them, keep running when the machine that started them returns,
//    and must not wait. A timer made with TimerOwner::starter belongs to the
//    machine that starts it: on virtual time it fires on that machine's fiber
//    during one of its waits (so its callback may wait in turn), and it is
//    cancelled when that machine returns. On real time there is one context
//    and the two kinds behave alike.
//
//  - Device clocks: a model that takes one timer per byte (a wire, the pacing
//    of a line) starts it at device_wake_us(t) rather than at t. On virtual
//    time that is t itself. On real time it is t rounded up to a grid of a few
//    milliseconds, so that a busy line wakes the process once per grid step
//    and handles every byte that fell due meanwhile, instead of once per
//    byte. Such a model reckons from its own planned times, never from the
//    time its timer fired, so the grid delays bytes but never slows the line.
//
// Nothing in the system busy-waits: there is no call that polls time in a loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qrv::loop {

using micros = std::int64_t;

// A deadline later than every real one.
inline constexpr micros forever = INT64_MAX;

inline constexpr micros ms_to_us(std::int64_t ms) {
  return ms * 1000;
}
inline constexpr micros s_to_us(std::int64_t s) {
  return s * 1000000;
}

// Local date and time as a station's clock shows it.
struct LocalTime {
  int year = 0;        // four digits, 1980 and later
  int month = 0;       // 1..12
  int day = 0;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59
  int hundredths = 0;  // 0..99
};

class Loop;
class Timer;

// A flag that waits can end on.
class Event {
 public:
  // The name shows in diagnostics (a stuck virtual run names what each machine
  // waits for).
  Event(Loop& loop, std::string name);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void clear();
  bool is_set() const { return set_; }
  const std::string& name() const { return name_; }

  // Called on the setter's stack every time set() is called (also when the
  // event was already set). Must not wait.
  void set_listener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  friend class VirtualWorld;
  Loop& loop_;
  std::string name_;
  bool set_ = false;
  std::function<void()> listener_;
  // Contexts (machines) currently waiting on this event; managed by the loop.
  std::vector<void*> waiters_;
};

// Who a timer belongs to (see the top of this file).
enum class TimerOwner {
  world,    // a device model's clock: fires from the scheduler, must not wait
  starter,  // the machine that starts it: fires on its fiber, may wait
};

// One-shot timer. Starting an active timer moves it; cancel() of an inactive
// timer does nothing. Destroying a timer cancels it.
class Timer {
 public:
  Timer(Loop& loop, std::function<void()> callback, TimerOwner owner = TimerOwner::world);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start_at(micros at_us);
  void start_after(micros delay_us);
  void cancel();
  bool active() const { return heap_index_ >= 0; }
  micros due_us() const { return due_us_; }

  TimerOwner owner_kind() const { return owner_kind_; }

 private:
  friend class TimerHeap;
  friend class RealLoop;
  friend class VirtualWorld;
  Loop& loop_;
  std::function<void()> callback_;
  micros due_us_ = 0;
  std::uint64_t sequence_ = 0;  // ties between equal due times go in start order
  int heap_index_ = -1;
  TimerOwner owner_kind_;
  void* owner_ = nullptr;  // the machine it belongs to while active (virtual time)
};

class Loop {
 public:
  virtual ~Loop() = default;

  virtual micros now_us() const = 0;
  virtual LocalTime local_time() const = 0;
  // When a device clock's timer for `at_us` fires (see the top of this file).
  virtual micros device_wake_us(micros at_us) const { return at_us; }

  // Waits until `event` (may be null) is set or now_us() reaches `until_us`.
  // Returns true when the event is set. An event that is already set returns
  // true at once; a deadline already past returns at once (after serving what
  // is due). See the top of this file for what runs meanwhile.
  virtual bool wait(micros until_us, const Event* event) = 0;

  // Shorthands.
  void sleep_until(micros until_us) { wait(until_us, nullptr); }
  void sleep_for(micros delay_us) { wait(now_us() + delay_us, nullptr); }
  bool wait_for(micros delay_us, const Event* event) { return wait(now_us() + delay_us, event); }

 protected:
  friend class Event;
  friend class Timer;
  // Hooks for Event and Timer.
  virtual void event_was_set(Event& event) = 0;
  virtual void event_destroyed(Event& event) = 0;
  virtual void timer_start(Timer& timer, micros at_us) = 0;
  virtual void timer_cancel(Timer& timer) = 0;
};

}  // namespace qrv::loop
