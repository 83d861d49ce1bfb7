// The real-time loop.
//
// A wait is a loop of three steps: fire the timers that are due, look at the
// event, block in ppoll() until the earliest of the deadline, the next timer
// and a ready descriptor. Waits nest: a callback that waits runs the same
// loop one level deeper, with its own poll set, which leaves out every
// descriptor watch whose callback is still running further out. An eventfd is
// always in the poll set, so wake() and request_stop() (signal handlers,
// other threads) end a blocked ppoll() at once.
//
// Fibers work here as anywhere: a wait is an ordinary call on the stack of the
// fiber that waits. When a callback switches to another fiber that waits in
// turn, the two waits are both running; each has its own poll set, and they
// may end in either order.
#include "platform/loop/real_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/loop/timer_heap.h"

namespace qrv::loop {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "real loop: %s\n", what);
  std::abort();
}

}  // namespace

struct RealLoop::Impl {
  // One running wait.
  struct Frame {
    const Event* event;
    bool woken;
    unsigned stop_generation;
  };
  // The poll set of one level of waiting.
  struct PollSet {
    std::vector<pollfd> fds;
    std::vector<FdWatch*> watches;
  };

  TimerHeap timers;
  std::vector<FdWatch*> watches;
  // Bumped whenever a watch goes away, so a dispatch can tell whether the
  // watches it polled still exist.
  std::uint64_t watch_removals = 0;
  // Running waits. They are not always nested strictly: a callback may
  // switch to another fiber whose wait then runs, and either may end first.
  std::vector<Frame*> frames;
  // Poll sets not in use by a running wait; kept for reuse.
  std::vector<std::unique_ptr<PollSet>> spare_poll_sets;
  int wake_fd = -1;
  std::atomic<bool> stop_requested{false};
  std::atomic<unsigned> stop_generation{0};

  bool alive(const FdWatch* watch) const {
    return std::find(watches.begin(), watches.end(), watch) != watches.end();
  }
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "request_stop() must be safe in a signal handler");

FdWatch::FdWatch(RealLoop& loop, int fd, unsigned interest, std::function<void(unsigned)> callback)
    : loop_(loop), fd_(fd), interest_(interest), callback_(std::move(callback)) {
  loop_.impl_->watches.push_back(this);
}

FdWatch::~FdWatch() {
  auto& watches = loop_.impl_->watches;
  watches.erase(std::find(watches.begin(), watches.end(), this));
  ++loop_.impl_->watch_removals;
}

void FdWatch::set_interest(unsigned interest) {
  interest_ = interest;
}

RealLoop::RealLoop() : impl_(std::make_unique<Impl>()) {
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) fail("cannot create the wake-up eventfd");
}

RealLoop::~RealLoop() {
  impl_->timers.clear();
  close(impl_->wake_fd);
}

RealLoop& RealLoop::instance() {
  static RealLoop loop;
  return loop;
}

micros RealLoop::now_us() const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return micros{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

micros RealLoop::device_wake_us(micros at_us) const {
  if (at_us <= 0 || at_us >= forever - device_grid_us) return at_us;
  return (at_us + device_grid_us - 1) / device_grid_us * device_grid_us;
}

LocalTime RealLoop::local_time() const {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  LocalTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = std::min(local.tm_sec, 59);  // a leap second shows as :59
  time.hundredths = 0;
  return time;
}

bool RealLoop::wait(micros until_us, const Event* event) {
  Impl& impl = *impl_;
  if (event != nullptr && event->is_set()) return true;
  Impl::Frame frame{event, false, impl.stop_generation.load()};
  impl.frames.push_back(&frame);
  std::unique_ptr<Impl::PollSet> own_set;
  if (impl.spare_poll_sets.empty()) {
    own_set = std::make_unique<Impl::PollSet>();
  } else {
    own_set = std::move(impl.spare_poll_sets.back());
    impl.spare_poll_sets.pop_back();
  }
  Impl::PollSet& set = *own_set;
  struct EndFrame {
    Impl& impl;
    Impl::Frame* frame;
    std::unique_ptr<Impl::PollSet>& set;
    ~EndFrame() {
      impl.frames.erase(std::find(impl.frames.begin(), impl.frames.end(), frame));
      impl.spare_poll_sets.push_back(std::move(set));
    }
  } end_frame{impl, &frame, own_set};

  auto done = [&] {
    return (frame.event != nullptr && (frame.woken || frame.event->is_set())) ||
           impl.stop_generation.load() != frame.stop_generation;
  };
  for (;;) {
    // Timers due by now. One that its callback starts again for now fires in
    // the next round, after the descriptors have been looked at.
    micros now = now_us();
    const micros due_limit_us = now;
    while (impl.timers.next_due_us() <= due_limit_us) {
      Timer* timer = impl.timers.pop();
      timer->callback_();
      if (done()) return frame.event != nullptr && (frame.woken || frame.event->is_set());
    }
    if (done()) return frame.event != nullptr && (frame.woken || frame.event->is_set());
    now = now_us();
    if (now >= until_us) return false;

    set.fds.clear();
    set.watches.clear();
    set.fds.push_back(pollfd{impl.wake_fd, POLLIN, 0});
    set.watches.push_back(nullptr);
    for (FdWatch* watch : impl.watches) {
      if (watch->in_callback_ || watch->interest_ == 0) continue;
      short events = 0;
      if (watch->interest_ & FdWatch::readable) events |= POLLIN;
      if (watch->interest_ & FdWatch::writable) events |= POLLOUT;
      set.fds.push_back(pollfd{watch->fd_, events, 0});
      set.watches.push_back(watch);
    }
    const micros wake_at_us = std::min(until_us, impl.timers.next_due_us());
    timespec timeout{};
    timespec* timeout_pointer = nullptr;
    if (wake_at_us != forever) {
      const micros delay_us = std::max<micros>(0, wake_at_us - now);
      timeout.tv_sec = static_cast<time_t>(delay_us / 1000000);
      timeout.tv_nsec = static_cast<long>(delay_us % 1000000 * 1000);
      timeout_pointer = &timeout;
    }
    const int ready_count = ppoll(set.fds.data(), set.fds.size(), timeout_pointer, nullptr);
    if (ready_count < 0) {
      if (errno == EINTR) continue;
      fail("ppoll failed");
    }
    if (ready_count == 0) continue;
    if (set.fds[0].revents != 0) {
      std::uint64_t count;
      while (read(impl.wake_fd, &count, sizeof count) == sizeof count) {
      }
    }
    const std::uint64_t removals = impl.watch_removals;
    for (std::size_t i = 1; i < set.fds.size(); ++i) {
      const short revents = set.fds[i].revents;
      if (revents == 0) continue;
      FdWatch* watch = set.watches[i];
      if (impl.watch_removals != removals && !impl.alive(watch)) continue;
      if (watch->in_callback_) continue;
      unsigned ready = 0;
      if (revents & (POLLIN | POLLPRI)) ready |= FdWatch::readable;
      if (revents & POLLOUT) ready |= FdWatch::writable;
      ready &= watch->interest_;
      // A hang-up or an error shows as readiness, so the owner's next read or
      // write meets it.
      if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        ready |= (watch->interest_ & FdWatch::readable) ? FdWatch::readable : watch->interest_;
      }
      if (ready == 0) continue;
      watch->in_callback_ = true;
      watch->callback_(ready);
      // The callback may have destroyed its own watch.
      if (impl.watch_removals == removals || impl.alive(watch)) watch->in_callback_ = false;
      if (done()) return frame.event != nullptr && (frame.woken || frame.event->is_set());
    }
  }
}

void RealLoop::wake() {
  const std::uint64_t one = 1;
  // Only a full counter refuses the write, and then a wake-up is pending
  // anyway.
  [[maybe_unused]] const ssize_t written = write(impl_->wake_fd, &one, sizeof one);
}

void RealLoop::request_stop() {
  impl_->stop_requested.store(true);
  impl_->stop_generation.fetch_add(1);
  wake();
}

bool RealLoop::stop_requested() const {
  return impl_->stop_requested.load();
}

void RealLoop::event_was_set(Event& event) {
  for (Impl::Frame* frame : impl_->frames) {
    if (frame->event == &event) frame->woken = true;
  }
}

void RealLoop::event_destroyed(Event& event) {
  for (Impl::Frame* frame : impl_->frames) {
    if (frame->event == &event) frame->event = nullptr;
  }
}

void RealLoop::timer_start(Timer& timer, micros at_us) {
  if (timer.active()) impl_->timers.remove(timer);
  impl_->timers.push(timer, at_us);
}

void RealLoop::timer_cancel(Timer& timer) {
  impl_->timers.remove(timer);
}

}  // namespace qrv::loop
