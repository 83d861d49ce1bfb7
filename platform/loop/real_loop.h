// The real-time loop: poll() over file descriptors plus a timer heap on the
// monotonic clock. One per process (RealLoop::instance() makes it on first
// use); everything runs on the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/loop/loop.h"

namespace qrv::loop {

class RealLoop;

// Watches one file descriptor for readability and/or writability. The callback
// runs from inside a wait of the loop; while it runs, this watch is not served
// again (so the callback may itself wait). A callback may destroy its own
// watch, as the last thing it does (its captures go with it).
class FdWatch {
 public:
  enum : unsigned { readable = 1, writable = 2 };
  // `callback` receives the ready set (readable | writable, or hang-up/error
  // reported as readable so that the owner's read sees it).
  FdWatch(RealLoop& loop, int fd, unsigned interest, std::function<void(unsigned)> callback);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  void set_interest(unsigned interest);
  unsigned interest() const { return interest_; }

 private:
  friend class RealLoop;
  RealLoop& loop_;
  int fd_;
  unsigned interest_;
  std::function<void(unsigned)> callback_;
  bool in_callback_ = false;
};

class RealLoop final : public Loop {
 public:
  RealLoop();
  ~RealLoop() override;
  RealLoop(const RealLoop&) = delete;
  RealLoop& operator=(const RealLoop&) = delete;

  // The process's loop, made on first use.
  static RealLoop& instance();

  micros now_us() const override;
  LocalTime local_time() const override;
  // `at_us` rounded up to the next multiple of device_grid_us.
  micros device_wake_us(micros at_us) const override;
  // 20 ms: well under the stations' 55 ms tick and the 89 ms that a 128-byte
  // frame takes at 14400 bit/s, and less than an error-correcting modem adds
  // to every byte anyway. A busy line then costs its process 50 wake-ups a
  // second (10 ms still cost 6 CPU s per MB sent at 14400 bit/s).
  static constexpr micros device_grid_us = 20000;
  bool wait(micros until_us, const Event* event) override;

  // May be called from a signal handler or another thread: makes the current
  // wait look at its event again (set the event first from the loop's thread,
  // or use request_stop()).
  void wake();
  // Signal-safe: sets a flag that stop_requested() reports and wakes the loop.
  // Every wait that is running when the request comes returns (true when its
  // event is set, else false), so each level of waiting code can look at
  // stop_requested(); waits started afterwards wait as usual.
  void request_stop();
  bool stop_requested() const;

 protected:
  void event_was_set(Event& event) override;
  void event_destroyed(Event& event) override;
  void timer_start(Timer& timer, micros at_us) override;
  void timer_cancel(Timer& timer) override;

 private:
  friend class FdWatch;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrv::loop
