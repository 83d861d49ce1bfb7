/*
 * Events and timers keep their own state and report changes to the loop they were built with,
 * which must outlive them because their destructors call into it.
 */
#include "platform/loop/loop.h"

namespace qrv::loop {

Event::Event(Loop& loop, std::string name) : loop_(loop), name_(std::move(name)) {}

Event::~Event() {
  loop_.event_destroyed(*this);
}

void Event::set() {
  set_ = true;
  loop_.event_was_set(*this);
  if (listener_) listener_();
}

void Event::clear() {
  set_ = false;
}

Timer::Timer(Loop& loop, std::function<void()> callback, TimerOwner owner)
    : loop_(loop), callback_(std::move(callback)), owner_kind_(owner) {}

Timer::~Timer() {
  cancel();
}

void Timer::start_at(micros at_us) {
  loop_.timer_start(*this, at_us);
}

void Timer::start_after(micros delay_us) {
  const micros now = loop_.now_us();
  // Comparing with the time left avoids overflow in the sum: a delay of forever stays forever.
  start_at(delay_us >= forever - now ? forever : now + delay_us);
}

void Timer::cancel() {
  if (active()) loop_.timer_cancel(*this);
}

}  // namespace qrv::loop
