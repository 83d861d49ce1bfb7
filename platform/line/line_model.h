// One direction of a wire: a serialiser at a bit rate, a one-way latency and
// seeded faults.
//
// A LineModel carries bytes from a transmitter to a sink. put() hands it a
// byte; the byte waits behind the ones already queued, occupies 10 bit times
// on the wire (start bit, 8 data bits, stop bit: 8N1), and reaches the sink
// `latency_us` after its stop bit has left. Bytes that queue up go back to
// back: N bytes put at once at 9600 bit/s arrive N x 10/9600 s later, exactly
// (the model counts bit times per run of back-to-back bytes, so rounding to
// microseconds does not add up over a long run).
//
// It is driven entirely by loop Timers, so it runs on either loop. The sink and
// the idle listener are called from a timer callback and must not wait; they
// may call put() again. Its timers are device clocks (loop.h): on real time
// the bytes of a run are handled in groups, each still at its planned time.
//
// Its timers are the world's (loop::TimerOwner::world), whichever machine put
// a byte: bytes under way still arrive after the sending machine has returned.
//
// Faults come from the Rng given to the constructor and are drawn in the order
// bytes go on the wire, so a seed fixes every fault of a run:
//
//  - Bit errors: each data bit and the stop bit of every byte is flipped with
//    probability `bit_error_rate`. A flipped stop bit shows as a framing error
//    at the receiver. (Start bits are not modelled: a receiver that misses a
//    start bit loses the byte, which is what `drop_probability` models.)
//  - Dropped bytes: a byte vanishes with probability `drop_probability`. It
//    still occupies its time on the wire.
//  - Bursts of damage: before each byte, when no burst is running, a burst
//    starts with probability `burst_start_probability`; it damages the next
//    `burst_length_bytes_min`..`burst_length_bytes_max` bytes (uniform). A
//    damaged byte arrives as a random value, with a framing error half of the
//    time (noise that hides the stop bit).
//  - Stalls: during a stall nothing moves. No byte starts, and a byte that
//    would arrive during the stall arrives at its end instead. Stalls can be
//    scheduled ahead.
//  - Carrier: cutting the carrier stops all delivery. Bytes queued or on the
//    way are lost, bytes put while the carrier is down vanish, and the carrier
//    listener hears of each change. Restoring it lets new bytes through.
//
// Every byte handed in ends up in exactly one of the counts: delivered,
// dropped, or lost to the carrier (or is still queued or on the way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/loop/loop.h"
#include "platform/loop/rng.h"

namespace qrv::line {

struct LineFaults {
  double bit_error_rate = 0.0;           // per data bit and stop bit
  double drop_probability = 0.0;         // per byte
  double burst_start_probability = 0.0;  // per byte, while no burst runs
  std::uint32_t burst_length_bytes_min = 1;
  std::uint32_t burst_length_bytes_max = 8;
};

struct LineModelOptions {
  std::uint32_t bits_per_second = 9600;
  loop::micros latency_us = 0;
  LineFaults faults{};
};

// What the far end of the wire sees of one byte.
struct LineArrival {
  std::uint8_t byte = 0;
  // The rate the byte was sent at (a receiver at another rate cannot frame
  // it).
  std::uint32_t bits_per_second = 0;
  // The stop bit arrived as a space: the receiver reports a framing error.
  bool framing_error = false;
};

struct LineCounts {
  std::uint64_t bytes_put = 0;        // handed in with put()
  std::uint64_t bytes_delivered = 0;  // reached the sink (damaged or not)
  std::uint64_t bits_sent = 0;        // data and stop bits exposed to bit errors
  std::uint64_t bits_flipped = 0;     // by the bit error rate
  std::uint64_t bytes_dropped = 0;    // by the drop probability
  std::uint64_t bursts = 0;           // bursts started
  std::uint64_t bytes_damaged_by_bursts = 0;
  std::uint64_t bytes_lost_to_carrier = 0;
  std::uint64_t runs = 0;  // runs of back-to-back bytes started
};

class LineModel {
 public:
  using Sink = std::function<void(const LineArrival&)>;

  LineModel(loop::Loop& loop, LineModelOptions options, loop::Rng rng, Sink sink);
  ~LineModel();
  LineModel(const LineModel&) = delete;
  LineModel& operator=(const LineModel&) = delete;

  // Queues one byte for the wire. There is no limit: a caller that models a
  // finite transmitter feeds one byte at a time (see idle() and the idle
  // listener).
  void put(std::uint8_t byte);

  // True when nothing is queued and no byte is on the wire (bytes may still be
  // on their way through the latency).
  bool idle() const;
  // Bytes queued or on the wire, not yet past the stop bit.
  std::size_t queued() const;
  // Called each time the transmitter runs out of bytes (after the stop bit of
  // the last queued byte). Must not wait; may call put().
  void set_idle_listener(std::function<void()> listener) { idle_listener_ = std::move(listener); }

  // Bytes that start after this call go at the new rate; the byte on the wire
  // finishes at its own.
  void set_rate(std::uint32_t bits_per_second);
  void set_faults(const LineFaults& faults);

  // Nothing moves from `from_us` until `until_us` (either may lie in the
  // future; a span already past does nothing).
  void stall(loop::micros from_us, loop::micros until_us);

  // Cuts the carrier now, or at a time, for good.
  void cut_carrier();
  void cut_carrier_at(loop::micros at_us);
  bool carrier() const { return carrier_; }
  // Called with the new state on every change of the carrier. Must not wait.
  void set_carrier_listener(std::function<void(bool)> listener) {
    carrier_listener_ = std::move(listener);
  }

  const LineCounts& counts() const { return counts_; }

  // Microseconds that `bytes` back-to-back bytes occupy at `bits_per_second`,
  // rounded up.
  static loop::micros wire_time_us(std::uint64_t bytes, std::uint32_t bits_per_second);

 private:
  struct OnWay {
    loop::micros arrive_us;
    LineArrival arrival;
    bool dropped;
  };
  struct Stall {
    loop::micros from_us;
    loop::micros until_us;
  };

  void start_next();
  // True while the end of a byte's stop bit is being handled.
  bool ending_byte_ = false;
  void on_wire_timer();
  void on_wire_done();
  void on_arrival_due();
  void schedule_arrival();
  void deliver(const OnWay& item);
  OnWay damage(std::uint8_t byte);
  std::uint32_t flip_bits(std::uint32_t bits9);
  void draw_bits_until_error();
  loop::micros out_of_stall(loop::micros at_us) const;
  void prune_stalls();
  void lose_everything();

  loop::Loop& loop_;
  LineModelOptions options_;
  loop::Rng rng_;
  Sink sink_;
  std::function<void()> idle_listener_;
  std::function<void(bool)> carrier_listener_;

  std::deque<std::uint8_t> waiting_;  // not yet on the wire
  bool on_wire_ = false;              // a byte is between its start and stop bit
  OnWay wire_byte_{};                 // that byte, faults already applied
  loop::micros wire_end_us_ = 0;      // the planned end of its stop bit
  // The current run of back-to-back bytes: its start and how many bytes of it
  // have gone onto the wire, at one rate.
  loop::micros run_start_us_ = 0;
  std::uint64_t run_bytes_ = 0;
  std::uint32_t run_rate_ = 0;
  loop::micros wire_free_us_ = -1;  // when the last byte's stop bit ended

  std::deque<OnWay> on_way_;  // past the stop bit, in arrival order
  std::vector<Stall> stalls_;

  std::uint32_t burst_left_bytes_ = 0;
  std::uint64_t bits_until_error_ = 0;  // bits that pass clean before the next flip
  bool carrier_ = true;

  loop::Timer wire_timer_;
  loop::Timer arrival_timer_;
  loop::Timer carrier_timer_;
  LineCounts counts_;
};

}  // namespace qrv::line
