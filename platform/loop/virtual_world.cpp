// The virtual-time scheduler.
//
// Each machine runs on a fiber of its own. A machine's wait() parks it: the
// machine records what it waits for (an event, a deadline, and implicitly its
// own timers) and then makes the scheduling decision itself (next_machine()):
// it picks the next runnable machine, fires due world timers, or moves
// virtual time on, and switches straight to the chosen machine's fiber, which
// is often its own (then it does not switch at all). Only when the run is
// over (stop, time limit, finished, stuck, the outer event) does control go
// back to the driver fiber, the one that called run() or a wait outside every
// machine. A parked machine resumes on the fiber that parked it, which is not
// always its main fiber: a machine may switch between fibers of its own.
//
// When the world is destroyed, machines that are still parked are unwound: the
// wait they are parked in throws an exception of a private type, so the
// objects on their stacks are destroyed as usual (timers cancelled, buffers
// freed). Code on a machine must therefore not swallow every exception
// (a catch (...) must rethrow).
#include "platform/loop/virtual_world.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/loop/fiber.h"
#include "platform/loop/timer_heap.h"

namespace qrv::loop {

namespace {

// Thrown into parked machines when the world is destroyed.
struct MachineUnwind {};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "virtual world: %s\n", what);
  std::abort();
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

}  // namespace

struct VirtualWorld::Machine {
  std::string name;
  std::function<void()> main;
  std::unique_ptr<Fiber> fiber;
  Fiber* parked = nullptr;  // the fiber to resume
  // What the machine's innermost wait waits for.
  const Event* wait_event = nullptr;
  micros deadline_us = forever;
  bool waiting = false;
  bool woken = false;  // its event was set while it waited
  bool started = false;
  bool finished = false;
  TimerHeap timers;
};

struct VirtualWorld::Impl {
  Options options;
  std::vector<std::unique_ptr<Machine>> machines;
  std::size_t unfinished = 0;
  Machine* current = nullptr;
  Fiber* driver = nullptr;  // the fiber that called run() or the outer wait
  TimerHeap world_timers;
  bool driving = false;
  bool stop = false;
  bool in_world_timer = false;
  bool tearing_down = false;
  // The run in progress: its limit, whether it is a wait outside every
  // machine (and on which event), where the pass over the machines stands,
  // and how it ended.
  micros until_us = forever;
  bool outer = false;
  const Event* outer_event = nullptr;
  bool outer_woken = false;
  std::size_t cursor = 0;
  bool progressed = false;
  RunStatus status = RunStatus::finished;

  TimerHeap& heap_of(const Timer& timer) {
    return timer.owner_ != nullptr ? static_cast<Machine*>(timer.owner_)->timers : world_timers;
  }

  bool runnable(const Machine& m, micros now_us) const {
    if (m.finished) return false;
    if (!m.started) return true;
    if (!m.waiting) return false;
    return m.woken || m.deadline_us <= now_us || m.timers.next_due_us() <= now_us;
  }

  bool outer_done() const {
    return outer_event != nullptr && (outer_woken || outer_event->is_set());
  }

  void finish(Machine& m) {
    m.finished = true;
    m.waiting = false;
    m.timers.clear();
    --unfinished;
  }

  // The fiber to switch to for a machine: where it parked, or its main fiber
  // made now for a machine that has not run yet.
  Fiber& fiber_of(Machine& m, VirtualWorld& world) {
    if (!m.started) {
      m.started = true;
      m.fiber =
          std::make_unique<Fiber>([&world, &m] { world.machine_main(m); }, options.stack_bytes);
      m.parked = m.fiber.get();
    }
    return *m.parked;
  }
};

VirtualWorld::VirtualWorld(Options options)
    : impl_(std::make_unique<Impl>()), seed_(options.seed), rng_(options.seed) {
  impl_->options = std::move(options);
}

VirtualWorld::~VirtualWorld() {
  Impl& impl = *impl_;
  if (impl.current != nullptr || impl.driving) fail("the world is destroyed while it runs");
  impl.tearing_down = true;
  impl.driver = &Fiber::current();
  for (auto& machine : impl.machines) {
    Machine& m = *machine;
    if (!m.started || m.finished || !m.waiting) continue;
    impl.current = &m;
    Fiber::switch_to(*m.parked);
    impl.current = nullptr;
  }
  impl.world_timers.clear();
  for (auto& machine : impl.machines) machine->timers.clear();
}

int VirtualWorld::spawn(std::string name, std::function<void()> main) {
  auto machine = std::make_unique<Machine>();
  machine->name = std::move(name);
  machine->main = std::move(main);
  impl_->machines.push_back(std::move(machine));
  ++impl_->unfinished;
  return static_cast<int>(impl_->machines.size() - 1);
}

void VirtualWorld::stop() {
  impl_->stop = true;
}

bool VirtualWorld::finished(int machine) const {
  return impl_->machines.at(static_cast<std::size_t>(machine))->finished;
}

std::string VirtualWorld::current_machine_name() const {
  return impl_->current != nullptr ? impl_->current->name : std::string();
}

std::string VirtualWorld::stuck_report() const {
  char line[160];
  std::snprintf(line, sizeof line,
                "at virtual time %" PRId64 ".%06" PRId64 " s (seed %" PRIu64
                "), these machines wait for what nothing can set any more:\n",
                now_us_ / 1000000, now_us_ % 1000000, seed_);
  std::string report = line;
  for (const auto& machine : impl_->machines) {
    const Machine& m = *machine;
    if (!m.started || m.finished || !m.waiting) continue;
    report += "  machine \"" + m.name + "\" waits for ";
    if (m.wait_event != nullptr) {
      report += "event \"" + m.wait_event->name() + "\"";
    } else {
      report += "nothing (no event, no deadline)";
    }
    report += '\n';
  }
  return report;
}

LocalTime VirtualWorld::local_time() const {
  const LocalTime& start = impl_->options.start_time;
  const std::int64_t total_us = now_us_ + std::int64_t{start.hundredths} * 10000;
  const std::int64_t seconds = total_us / 1000000 + start.second + std::int64_t{start.minute} * 60 +
                               std::int64_t{start.hour} * 3600;
  const std::int64_t days = days_from_civil(start.year, start.month, start.day) + seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  LocalTime time;
  civil_from_days(days, time.year, time.month, time.day);
  time.hour = static_cast<int>(second_of_day / 3600);
  time.minute = static_cast<int>(second_of_day / 60 % 60);
  time.second = static_cast<int>(second_of_day % 60);
  time.hundredths = static_cast<int>(total_us % 1000000 / 10000);
  return time;
}

RunStatus VirtualWorld::run(micros until_us) {
  if (impl_->current != nullptr) fail("run() was called from inside a machine");
  return drive(until_us, nullptr, false);
}

// Runs the world until the outer event (if any) is set, `until_us`, stop(), the
// end of every machine (only for run()), or a stuck state. `outer` tells a
// wait outside every machine from run().
RunStatus VirtualWorld::drive(micros until_us, const Event* event, bool outer) {
  Impl& impl = *impl_;
  if (impl.driving) {
    fail(impl.in_world_timer ? "a timer started outside every machine waited (it must not)"
                             : "the world was run again while it runs");
  }
  impl.driving = true;
  impl.stop = false;
  impl.driver = &Fiber::current();
  impl.until_us = until_us;
  impl.outer = outer;
  impl.outer_event = event;
  impl.outer_woken = false;
  impl.cursor = 0;
  impl.progressed = false;
  struct EndRun {
    Impl& impl;
    ~EndRun() {
      impl.current = nullptr;
      impl.outer_event = nullptr;
      impl.driving = false;
    }
  } end_run{impl};
  if (Machine* next = next_machine()) {
    impl.current = next;
    // Control comes back here when a machine finds that the run is over.
    Fiber::switch_to(impl.fiber_of(*next, *this));
  }
  return impl.status;
}

// The scheduling decision, made on whichever fiber parks: the next machine to
// resume, or null when the run is over (impl.status says how).
VirtualWorld::Machine* VirtualWorld::next_machine() {
  Impl& impl = *impl_;
  if (impl.tearing_down) return nullptr;
  for (;;) {
    if (impl.outer_done() || impl.stop) {
      impl.status = RunStatus::stopped;
      return nullptr;
    }
    if (!impl.outer && !impl.machines.empty() && impl.unfinished == 0) {
      impl.status = RunStatus::finished;
      return nullptr;
    }
    // 1. Runnable machines, in order of spawning; passes repeat while one of
    // them ran.
    while (impl.cursor < impl.machines.size()) {
      Machine& m = *impl.machines[impl.cursor++];
      if (impl.runnable(m, now_us_)) {
        impl.progressed = true;
        return &m;
      }
    }
    impl.cursor = 0;
    if (impl.progressed) {
      impl.progressed = false;
      continue;
    }
    // 2. World timers due now, outside every machine.
    if (impl.world_timers.next_due_us() <= now_us_) {
      Timer* timer = impl.world_timers.pop();
      Machine* const parked = impl.current;
      impl.current = nullptr;
      impl.in_world_timer = true;
      timer->callback_();
      impl.in_world_timer = false;
      impl.current = parked;
      continue;
    }
    // 3. Jump to the earliest timer or deadline.
    micros next_us = impl.world_timers.next_due_us();
    for (const auto& machine : impl.machines) {
      const Machine& m = *machine;
      if (!m.waiting) continue;
      next_us = std::min({next_us, m.deadline_us, m.timers.next_due_us()});
    }
    if (next_us == forever) {
      // 4. Nothing left that could change anything.
      impl.status = impl.unfinished == 0 ? RunStatus::finished : RunStatus::stuck;
      // A wait outside every machine, or a run of a world without machines,
      // still lets its time pass: nothing happens meanwhile.
      if ((impl.outer || impl.machines.empty()) && impl.until_us != forever) {
        if (impl.until_us > now_us_) now_us_ = impl.until_us;
        if (!impl.outer) impl.status = RunStatus::time_limit;
      }
      return nullptr;
    }
    if (next_us > impl.until_us) {
      if (impl.until_us > now_us_) now_us_ = impl.until_us;
      impl.status = RunStatus::time_limit;
      return nullptr;
    }
    now_us_ = next_us;
  }
}

// Hands the thread from the parked (or finished) machine on the current fiber
// to the next one: returns at once when that is the current fiber itself.
void VirtualWorld::switch_from_machine() {
  Impl& impl = *impl_;
  Machine* next = next_machine();
  impl.current = next;
  Fiber& target = next != nullptr ? impl.fiber_of(*next, *this) : *impl.driver;
  Fiber::switch_to(target);
}

void VirtualWorld::machine_main(Machine& m) {
  Impl& impl = *impl_;
  try {
    m.main();
  } catch (const MachineUnwind&) {
  } catch (...) {
    // Out of run(), through the driver fiber.
    impl.finish(m);
    impl.current = nullptr;
    m.fiber->set_return_to(*impl.driver);
    throw;
  }
  impl.finish(m);
  Machine* next = next_machine();
  impl.current = next;
  m.fiber->set_return_to(next != nullptr ? impl.fiber_of(*next, *this) : *impl.driver);
}

bool VirtualWorld::wait(micros until_us, const Event* event) {
  Impl& impl = *impl_;
  Machine* current = impl.current;
  if (current == nullptr) {
    // Outside every machine: drive the world until the event or the deadline.
    if (event != nullptr && event->is_set()) return true;
    const RunStatus status = drive(until_us, event, true);
    const bool woken = impl.outer_woken || (event != nullptr && event->is_set());
    impl.outer_woken = false;
    if (!woken && status == RunStatus::stuck && until_us == forever) {
      std::fprintf(stderr, "virtual world: a wait outside every machine can never end; %s",
                   stuck_report().c_str());
    }
    return woken;
  }
  Machine& m = *current;
  if (impl.tearing_down) {
    // A wait during the unwinding itself (a destructor that waits) cannot
    // throw: the machine is left parked and its stack abandoned.
    if (std::uncaught_exceptions() == 0) throw MachineUnwind{};
    m.parked = &Fiber::current();
    Fiber::switch_to(*impl.driver);
    fail("an abandoned machine was resumed");
  }
  if (event != nullptr && event->is_set()) return true;
  for (;;) {
    // The machine's own timers fire here, on its fiber; a callback may wait in
    // turn (the timer has left the heap, so it is not fired again).
    while (m.timers.next_due_us() <= now_us_) {
      Timer* timer = m.timers.pop();
      timer->callback_();
      if (event != nullptr && event->is_set()) return true;
    }
    if (now_us_ >= until_us) return false;
    m.wait_event = event;
    m.deadline_us = until_us;
    m.woken = false;
    m.waiting = true;
    if (event != nullptr) const_cast<Event*>(event)->waiters_.push_back(&m);
    m.parked = &Fiber::current();
    switch_from_machine();
    // Resumed (or never left, when this machine was the next to run).
    m.waiting = false;
    if (m.wait_event != nullptr) {
      auto& waiters = const_cast<Event*>(m.wait_event)->waiters_;
      waiters.erase(std::find(waiters.begin(), waiters.end(), &m));
    }
    m.wait_event = nullptr;
    if (impl.tearing_down) throw MachineUnwind{};
    if (m.woken) return true;
  }
}

void VirtualWorld::event_was_set(Event& event) {
  for (void* waiter : event.waiters_) static_cast<Machine*>(waiter)->woken = true;
  if (impl_->outer_event == &event) impl_->outer_woken = true;
}

void VirtualWorld::event_destroyed(Event& event) {
  for (void* waiter : event.waiters_) static_cast<Machine*>(waiter)->wait_event = nullptr;
  event.waiters_.clear();
  if (impl_->outer_event == &event) impl_->outer_event = nullptr;
}

void VirtualWorld::timer_start(Timer& timer, micros at_us) {
  if (timer.active()) impl_->heap_of(timer).remove(timer);
  timer.owner_ = timer.owner_kind() == TimerOwner::starter ? impl_->current : nullptr;
  impl_->heap_of(timer).push(timer, at_us);
}

void VirtualWorld::timer_cancel(Timer& timer) {
  impl_->heap_of(timer).remove(timer);
}

std::uint64_t test_seed(std::uint64_t fallback) {
  const char* text = std::getenv("QRV_SEED");
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const std::uint64_t seed = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "QRV_SEED=\"%s\" is not a number; using seed %" PRIu64 "\n", text,
                 fallback);
    return fallback;
  }
  return seed;
}

}  // namespace qrv::loop
