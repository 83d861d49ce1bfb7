/*
 * Moves bytes between two in-process endpoints through a pair of line models, one per direction.
 * send() queues bytes and calls pump(), which hands them to the direction's line while it is idle;
 * the line's callback runs arrive() for the far end, and its idle listener calls pump() again for
 * the next byte. The two ends read each other's rts_ and dtr_ directly, so a change on one side
 * has to notify the other. The ends live inside the link and refer back to it, so they must not be
 * used after it is gone.
 */
#include "platform/line/memory_link.h"

#include <algorithm>
#include <cassert>

namespace qrv::line {

class MemoryLink::End final : public Endpoint {
 public:
  End(MemoryLink& link, Side side, const LinkSideOptions& options, const char* label)
      : link_(link),
        side_(side),
        options_(options),
        label_(label),
        readable_(link.loop_, std::string("link ") + label + " readable"),
        writable_(link.loop_, std::string("link ") + label + " writable"),
        lines_changed_(link.loop_, std::string("link ") + label + " lines changed") {
    assert(options_.transmit_buffer_bytes > 0 && options_.receive_buffer_bytes > 0);
    writable_.set();
  }

  std::size_t send(std::span<const std::uint8_t> data) override {
    // Takes what fits and returns that count; the caller keeps the rest. With 256 free bytes, a
    // send of 300 returns 256.
    const std::size_t n = std::min(data.size(), send_room());
    transmit_.insert(transmit_.end(), data.begin(), data.begin() + n);
    // Cleared before pump(), because pump() sets it again if a byte leaves at once and makes room.
    // The other order would leave the event clear although there is room.
    if (send_room() == 0) writable_.clear();
    link_.pump(side_);
    return n;
  }

  std::size_t send_room() const override {
    return options_.transmit_buffer_bytes - transmit_.size();
  }

  // A byte already handed to the line is no longer counted here, since pump() removes it from the
  // queue first.
  std::size_t send_pending() const override { return transmit_.size(); }

  std::size_t receive(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), receive_.size());
    std::copy_n(receive_.begin(), n, out.begin());
    receive_.erase(receive_.begin(), receive_.begin() + n);
    // Stays set while bytes remain, so a driver that reads with a small buffer is still told about
    // the rest.
    if (receive_.empty()) readable_.clear();
    return n;
  }

  std::size_t received_count() const override { return receive_.size(); }

  void set_dtr(bool on) override {
    if (dtr_ == on) return;
    dtr_ = on;
    link_.end(other(side_)).lines_changed_.set();
  }

  void set_rts(bool on) override {
    if (rts_ == on) return;
    rts_ = on;
    // The far side is notified, not this one: these are its input lines.
    link_.end(other(side_)).lines_changed_.set();
    // The far side may have been holding bytes for us.
    if (on) link_.pump(other(side_));
  }

  ModemLines modem_lines() const override {
    const End& far = link_.end(other(side_));
    return ModemLines{.cts = far.rts_, .dsr = far.dtr_, .dcd = far.dtr_, .ri = false};
  }

  void set_rate(std::uint32_t bits_per_second) override {
    assert(bits_per_second > 0);
    // Both copies must change together: arrive() compares incoming bytes with the one in options_,
    // while the line model times outgoing bytes with its own.
    options_.bits_per_second = bits_per_second;
    link_.line_from(side_).set_rate(bits_per_second);
  }

  std::uint32_t rate() const override { return options_.bits_per_second; }

  std::uint8_t take_errors() override {
    const std::uint8_t e = errors_;
    errors_ = 0;
    return e;
  }

  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_changed_; }

  std::string describe() const override { return std::string("memory link, side ") + label_; }

  MemoryLink& link_;
  Side side_;
  LinkSideOptions options_;
  const char* label_;
  std::deque<std::uint8_t> transmit_;
  std::deque<std::uint8_t> receive_;
  bool dtr_ = false;
  bool rts_ = false;
  std::uint8_t errors_ = 0;
  loop::Event readable_;
  loop::Event writable_;
  loop::Event lines_changed_;
};

// The ends are built before the lines, whose callbacks reach into them. The port rates overwrite
// the rates in the direction options, so with side A at 2400 the A to B line starts at 2400.
MemoryLink::MemoryLink(loop::Loop& loop, MemoryLinkOptions options, loop::Rng rng)
    : loop_(loop), garble_rng_(rng.fork()) {
  a_ = std::make_unique<End>(*this, Side::a, options.a, "A");
  b_ = std::make_unique<End>(*this, Side::b, options.b, "B");
  options.a_to_b.bits_per_second = options.a.bits_per_second;
  options.b_to_a.bits_per_second = options.b.bits_per_second;
  a_to_b_ = std::make_unique<LineModel>(loop, options.a_to_b, rng.fork(),
                                        [this](const LineArrival& x) { arrive(Side::b, x); });
  b_to_a_ = std::make_unique<LineModel>(loop, options.b_to_a, rng.fork(),
                                        [this](const LineArrival& x) { arrive(Side::a, x); });
  // Keeps a queue moving after the first byte: when a line falls idle, its sender is pumped again.
  a_to_b_->set_idle_listener([this] { pump(Side::a); });
  b_to_a_->set_idle_listener([this] { pump(Side::b); });
}

MemoryLink::~MemoryLink() {
  // The line models call back into the ends; they go first.
  a_to_b_.reset();
  b_to_a_.reset();
}

Endpoint& MemoryLink::a() {
  return *a_;
}
Endpoint& MemoryLink::b() {
  return *b_;
}
Endpoint& MemoryLink::side(Side s) {
  return end(s);
}
MemoryLink::End& MemoryLink::end(Side s) {
  return s == Side::a ? *a_ : *b_;
}
LineModel& MemoryLink::line_from(Side from) {
  return from == Side::a ? *a_to_b_ : *b_to_a_;
}

void MemoryLink::set_flow_control(Side s, bool on) {
  end(s).options_.flow_control = on;
  // Switching flow control off may free bytes that were waiting for the far side's RTS, and
  // nothing else would start them.
  pump(s);
}

void MemoryLink::pump(Side from) {
  End& sender = end(from);
  const End& receiver = end(other(from));
  LineModel& line = line_from(from);
  bool moved = false;
  // The conditions are tested again before each byte, so a lowered RTS holds back the next one.
  while (line.idle() && !sender.transmit_.empty() &&
         (!sender.options_.flow_control || receiver.rts_)) {
    const std::uint8_t byte = sender.transmit_.front();
    sender.transmit_.pop_front();
    line.put(byte);
    moved = true;
  }
  if (moved) sender.writable_.set();
}

void MemoryLink::arrive(Side to, const LineArrival& arrival) {
  End& receiver = end(to);
  // Tested first, so a lost byte raises overrun alone, and the bytes already stored are kept.
  if (receiver.receive_.size() >= receiver.options_.receive_buffer_bytes) {
    receiver.errors_ |= line_error::overrun;
    return;
  }
  std::uint8_t byte = arrival.byte;
  // The receiver's rate at the moment of arrival counts. A byte sent at 9600 to a side now set to
  // 2400 is replaced by a random value and marked with a framing error.
  if (arrival.bits_per_second != receiver.options_.bits_per_second) {
    byte = static_cast<std::uint8_t>(garble_rng_.below(256));
    receiver.errors_ |= line_error::framing;
  } else if (arrival.framing_error) {
    receiver.errors_ |= line_error::framing;
  }
  receiver.receive_.push_back(byte);
  receiver.readable_.set();
}

}  // namespace qrv::line
