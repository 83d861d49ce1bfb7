/*
 * Turns virtual time into channel 0 ticks, and port writes into a list of finished tones. The
 * timer side re-arms itself from a fixed origin. The port side joins two writes into channel 2's
 * divisor and combines it with port 61h in update_speaker(), which opens or closes current_. A
 * tone reaches tones_ when it ends, so one still sounding shows only through sounding().
 */
#include "testing/pc/timer_chip.h"

#include "platform/pc/pit_registers.h"
#include "testing/pc/model_fault.h"

namespace qrv::testing {

namespace pit = pc::pit;

double Tone::frequency_hz() const {
  return double(pit::clock_hz) / (divisor == 0 ? 65536.0 : double(divisor));
}

TimerChipModel::TimerChipModel(loop::Loop& loop, std::function<void()> on_tick)
    : loop_(loop),
      on_tick_(std::move(on_tick)),
      origin_us_(loop.now_us()),
      turn_timer_(loop, [this] { turn(); }) {
  turn_timer_.start_at(next_turn_us());
}

loop::micros TimerChipModel::next_turn_us() const {
  const std::uint64_t n = turns_ + 1;
  // Counted from the origin, the third turn ends at 164776 us; adding a rounded 54925 three times
  // would give 164775.
  return origin_us_ + loop::micros(n * 65536u * 1000000u / pit::clock_hz);
}

void TimerChipModel::turn() {
  ++turns_;
  // Re-armed first, so on_tick_ already sees the new turn count.
  turn_timer_.start_at(next_turn_us());
  on_tick_();
}

std::uint8_t TimerChipModel::read(std::uint16_t port) {
  if (port == pit::speaker_port) return port61_;
  throw PcModelFault("the timer's counters are not read (port " + hex_word(port) + ")");
}

void TimerChipModel::write(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pit::control:
      if ((value >> pit::select_channel_shift) != 2)
        throw PcModelFault("only channel 2 of the timer is programmed (control word " +
                           hex_word(value) + ")");
      // A control word restarts the byte pair, dropping a low byte left without its high byte.
      expect_high_byte_ = false;
      return;
    case pit::channel2:
      if (!expect_high_byte_) {
        low_byte_ = value;
        expect_high_byte_ = true;
        return;
      }
      // The new count takes effect once both bytes are in.
      expect_high_byte_ = false;
      // Bytes A9h then 04h give 04A9h = 1193, about 1000 Hz.
      divisor_ = std::uint16_t(value << 8 | low_byte_);
      // A new divisor splits a running tone: this one ends here, and with sounding_ cleared
      // update_speaker() starts the next at the same instant.
      if (sounding_) {
        sounding_ = false;
        current_.length_us = loop_.now_us() - current_.start_us;
        tones_.push_back(current_);
      }
      update_speaker();
      return;
    case pit::speaker_port:
      port61_ = value;
      update_speaker();
      return;
    default:
      throw PcModelFault("timer channels 0 and 1 are not programmed (port " + hex_word(port) + ")");
  }
}

void TimerChipModel::update_speaker() {
  const bool on = (port61_ & pit::speaker_bits::on) == pit::speaker_bits::on;
  if (on == sounding_) return;
  sounding_ = on;
  if (on) {
    current_ = Tone{divisor_, loop_.now_us(), 0};
  } else {
    current_.length_us = loop_.now_us() - current_.start_us;
    tones_.push_back(current_);
  }
}

}  // namespace qrv::testing
