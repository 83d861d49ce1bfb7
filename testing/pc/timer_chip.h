// The PC's 8253/8254 timer in the host model of the PC (pc_model.h), and the
// speaker behind its channel 2.
//
// Channel 0 runs as the BIOS leaves it: a turn of 65536 counts at 1193182 Hz
// (54925.4 us), each ending with a pulse on IRQ 0. The turns are kept on the
// loop's virtual time from the moment the model is made, exactly (the n-th
// turn ends at n x 65536 / 1193182 s, rounded down to the microsecond, so
// the rounding does not add up). Channel 0 is never reprogrammed and never
// read.
//
// Channel 2 takes a divisor (low byte, then high byte, after a control word);
// the speaker sounds while bits 0 (timer gate) and 1 (speaker data) of port
// 61h are both set. Every tone is recorded with its divisor, start and
// length, for tests to look at.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/loop/loop.h"

namespace qrv::testing {

struct Tone {
  std::uint16_t divisor = 0;  // 0 stands for 65536
  loop::micros start_us = 0;
  loop::micros length_us = 0;

  double frequency_hz() const;
};

class TimerChipModel {
 public:
  // `on_tick` is called at the end of every turn of channel 0 (from a world
  // timer of the loop: it must not wait).
  TimerChipModel(loop::Loop& loop, std::function<void()> on_tick);

  // The ports 40h-43h and 61h.
  std::uint8_t read(std::uint16_t port);
  void write(std::uint16_t port, std::uint8_t value);

  // Turns of channel 0 so far, and when the next one ends.
  std::uint64_t turns() const { return turns_; }
  loop::micros next_turn_us() const;

  // Tones that have ended, in order.
  const std::vector<Tone>& tones() const { return tones_; }
  bool sounding() const { return sounding_; }
  std::uint16_t channel2_divisor() const { return divisor_; }

 private:
  void turn();
  void update_speaker();

  loop::Loop& loop_;
  std::function<void()> on_tick_;
  loop::micros origin_us_;
  std::uint64_t turns_ = 0;
  loop::Timer turn_timer_;

  std::uint16_t divisor_ = 0;
  bool expect_high_byte_ = false;
  std::uint8_t low_byte_ = 0;
  std::uint8_t port61_ = 0;
  bool sounding_ = false;
  Tone current_;
  std::vector<Tone> tones_;
};

}  // namespace qrv::testing
