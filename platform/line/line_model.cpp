#include "platform/line/line_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace qrv::line {

namespace {
// Data bits and the stop bit; the stop bit is bit 8.
constexpr int bits_exposed_per_byte = 9;
constexpr std::uint32_t stop_bit = 1u << 8;
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
}  // namespace

LineModel::LineModel(loop::Loop& loop, LineModelOptions options, loop::Rng rng, Sink sink)
    : loop_(loop),
      options_(options),
      rng_(rng),
      sink_(std::move(sink)),
      wire_timer_(loop, [this] { on_wire_timer(); }),
      arrival_timer_(loop, [this] { on_arrival_due(); }),
      carrier_timer_(loop, [this] { cut_carrier(); }) {
  assert(options_.bits_per_second > 0);
  draw_bits_until_error();
}

LineModel::~LineModel() = default;

loop::micros LineModel::wire_time_us(std::uint64_t bytes, std::uint32_t bits_per_second) {
  const std::uint64_t bit_us = bytes * 10u * 1000000u;
  return static_cast<loop::micros>((bit_us + bits_per_second - 1) / bits_per_second);
}

void LineModel::put(std::uint8_t byte) {
  ++counts_.bytes_put;
  if (!carrier_) {
    ++counts_.bytes_lost_to_carrier;
    return;
  }
  waiting_.push_back(byte);
  start_next();
}

bool LineModel::idle() const {
  return !on_wire_ && waiting_.empty();
}

std::size_t LineModel::queued() const {
  return waiting_.size() + (on_wire_ ? 1 : 0);
}

void LineModel::set_rate(std::uint32_t bits_per_second) {
  assert(bits_per_second > 0);
  options_.bits_per_second = bits_per_second;
}

void LineModel::set_faults(const LineFaults& faults) {
  options_.faults = faults;
  draw_bits_until_error();
}

void LineModel::start_next() {
  if (on_wire_ || waiting_.empty() || !carrier_) return;
  const std::uint8_t byte = waiting_.front();
  waiting_.pop_front();

  // A byte that is ready the moment the previous stop bit ends (handed over
  // while that end is being handled, at the same rate) continues the run from
  // the planned end, even when a real-time timer fired late; any gap starts a
  // new run now.
  const loop::micros now = ending_byte_ ? wire_free_us_ : loop_.now_us();
  const bool continues =
      ending_byte_ && run_rate_ == options_.bits_per_second && out_of_stall(now) == now;
  if (!continues) {
    ++counts_.runs;
    run_start_us_ = out_of_stall(now);
    run_bytes_ = 0;
    run_rate_ = options_.bits_per_second;
  }
  ++run_bytes_;
  wire_byte_ = damage(byte);
  on_wire_ = true;
  // A stop bit that would end during a stall ends at its end, and the run
  // starts over there.
  const loop::micros due_us = run_start_us_ + wire_time_us(run_bytes_, run_rate_);
  const loop::micros held_us = out_of_stall(due_us);
  if (held_us != due_us) {
    run_start_us_ = held_us;
    run_bytes_ = 0;
  }
  wire_end_us_ = held_us;
  wire_timer_.start_at(loop_.device_wake_us(held_us));
}

void LineModel::on_wire_timer() {
  // On real time the timer fires late (on the loop's device grid, and by
  // however late the process wakes up): every byte whose stop bit has ended by
  // now is finished here, in order, each at its own planned time.
  const loop::micros now = loop_.now_us();
  for (;;) {
    on_wire_done();
    if (!on_wire_ || wire_end_us_ > now) return;
    wire_timer_.cancel();
  }
}

void LineModel::on_wire_done() {
  on_wire_ = false;
  // The planned end of the stop bit: the line must not slow down by the
  // lateness of a real-time timer.
  const loop::micros now = wire_end_us_;
  wire_free_us_ = now;
  ending_byte_ = true;
  prune_stalls();

  if (!wire_byte_.dropped) {
    OnWay item = wire_byte_;
    item.arrive_us = out_of_stall(now + options_.latency_us);
    if (!on_way_.empty()) item.arrive_us = std::max(item.arrive_us, on_way_.back().arrive_us);
    if (item.arrive_us <= now && on_way_.empty()) {
      deliver(item);
    } else {
      on_way_.push_back(item);
      schedule_arrival();
    }
  }

  start_next();
  if (idle() && idle_listener_) idle_listener_();
  ending_byte_ = false;
}

void LineModel::schedule_arrival() {
  if (on_way_.empty()) {
    arrival_timer_.cancel();
    return;
  }
  const loop::micros wake_us = loop_.device_wake_us(on_way_.front().arrive_us);
  if (!arrival_timer_.active() || arrival_timer_.due_us() != wake_us) {
    arrival_timer_.start_at(wake_us);
  }
}

void LineModel::on_arrival_due() {
  const loop::micros now = loop_.now_us();
  while (!on_way_.empty() && on_way_.front().arrive_us <= now && carrier_) {
    const OnWay item = on_way_.front();
    on_way_.pop_front();
    deliver(item);
  }
  schedule_arrival();
}

void LineModel::deliver(const OnWay& item) {
  ++counts_.bytes_delivered;
  if (sink_) sink_(item.arrival);
}

LineModel::OnWay LineModel::damage(std::uint8_t byte) {
  const LineFaults& f = options_.faults;
  OnWay item{};
  item.arrival.bits_per_second = options_.bits_per_second;

  if (burst_left_bytes_ == 0 && f.burst_start_probability > 0.0 &&
      rng_.chance(f.burst_start_probability)) {
    const std::uint32_t low = std::max<std::uint32_t>(1, f.burst_length_bytes_min);
    const std::uint32_t high = std::max(low, f.burst_length_bytes_max);
    burst_left_bytes_ = static_cast<std::uint32_t>(rng_.between(low, high));
    ++counts_.bursts;
  }

  std::uint32_t bits = byte | stop_bit;
  if (burst_left_bytes_ > 0) {
    --burst_left_bytes_;
    ++counts_.bytes_damaged_by_bursts;
    bits = static_cast<std::uint32_t>(rng_.below(1u << bits_exposed_per_byte));
  }

  if (f.drop_probability > 0.0 && rng_.chance(f.drop_probability)) {
    ++counts_.bytes_dropped;
    item.dropped = true;
    return item;
  }

  bits = flip_bits(bits);
  item.arrival.byte = static_cast<std::uint8_t>(bits & 0xff);
  item.arrival.framing_error = (bits & stop_bit) == 0;
  return item;
}

// Bit errors are drawn as the gap to the next flipped bit (a geometric
// distribution), so a clean line costs one subtraction per byte rather than a
// random number per bit.
void LineModel::draw_bits_until_error() {
  const double p = options_.faults.bit_error_rate;
  if (p <= 0.0) {
    bits_until_error_ = never;
    return;
  }
  if (p >= 1.0) {
    bits_until_error_ = 0;
    return;
  }
  const double u = 1.0 - rng_.next_double();  // in (0, 1]
  const double gap = std::floor(std::log(u) / std::log1p(-p));
  bits_until_error_ = gap >= 1.8e19 ? never : static_cast<std::uint64_t>(gap);
}

std::uint32_t LineModel::flip_bits(std::uint32_t bits9) {
  counts_.bits_sent += bits_exposed_per_byte;
  std::uint64_t position = 0;
  while (bits_until_error_ < bits_exposed_per_byte - position) {
    position += bits_until_error_;
    bits9 ^= 1u << position;
    ++counts_.bits_flipped;
    ++position;
    draw_bits_until_error();
  }
  if (bits_until_error_ != never) bits_until_error_ -= bits_exposed_per_byte - position;
  return bits9;
}

loop::micros LineModel::out_of_stall(loop::micros at_us) const {
  bool moved = true;
  while (moved) {
    moved = false;
    for (const Stall& s : stalls_) {
      if (s.from_us <= at_us && at_us < s.until_us) {
        at_us = s.until_us;
        moved = true;
      }
    }
  }
  return at_us;
}

void LineModel::prune_stalls() {
  const loop::micros now = loop_.now_us();
  std::erase_if(stalls_, [now](const Stall& s) { return s.until_us <= now; });
}

void LineModel::stall(loop::micros from_us, loop::micros until_us) {
  const loop::micros now = loop_.now_us();
  if (until_us <= from_us || until_us <= now) return;
  prune_stalls();
  stalls_.push_back({from_us, until_us});

  // What is already under way is held as well: a byte whose stop bit would end
  // during the stall ends at its end (and the run of bytes starts over there),
  // and a byte that would arrive during the stall arrives at its end.
  if (on_wire_) {
    const loop::micros due = wire_end_us_;
    const loop::micros held = out_of_stall(due);
    if (held != due) {
      wire_end_us_ = held;
      wire_timer_.start_at(loop_.device_wake_us(held));
      run_start_us_ = held;
      run_bytes_ = 0;
    }
  }
  loop::micros previous = 0;
  for (OnWay& item : on_way_) {
    item.arrive_us = std::max(out_of_stall(item.arrive_us), previous);
    previous = item.arrive_us;
  }
  schedule_arrival();
}

void LineModel::lose_everything() {
  counts_.bytes_lost_to_carrier += waiting_.size() + on_way_.size();
  if (on_wire_ && !wire_byte_.dropped) ++counts_.bytes_lost_to_carrier;
  waiting_.clear();
  on_way_.clear();
  on_wire_ = false;
  wire_free_us_ = -1;
  wire_timer_.cancel();
  arrival_timer_.cancel();
}

void LineModel::cut_carrier() {
  carrier_timer_.cancel();
  if (!carrier_) return;
  carrier_ = false;
  lose_everything();
  if (carrier_listener_) carrier_listener_(false);
}

void LineModel::cut_carrier_at(loop::micros at_us) {
  if (at_us <= loop_.now_us()) {
    cut_carrier();
    return;
  }
  carrier_timer_.start_at(at_us);
}

}  // namespace qrv::line
