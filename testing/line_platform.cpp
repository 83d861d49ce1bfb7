/*
 * Connects an engine's serial calls to a line endpoint, or to options_.port when one is given, and
 * logs sent bytes and file commits in one ordered list. Each serial method makes that choice for
 * itself, while the counters and speed and DTR records are kept here either way. Commits arrive
 * through an observer on the disk of base_.
 */
#include "testing/line_platform.h"

#include <array>

namespace qrv::engine::testing {

LinePlatform::LinePlatform(loop::VirtualWorld& world, line::Endpoint& endpoint,
                           LinePlatformOptions options)
    : world_(world), endpoint_(endpoint), options_(options), base_(world, options.tick_us) {
  // A port driver raises them itself when it opens the port.
  if (options_.port == nullptr) {
    endpoint_.set_dtr(true);
    endpoint_.set_rts(true);
  }
  base_.disk().set_commit_observer([this](std::int16_t) { record(LineEvent::Kind::commit, 0); });
}

// The observer captures this. line_events_ is declared after base_ and so destroyed before it; a
// commit during the destruction of base_ must not reach the log.
LinePlatform::~LinePlatform() {
  base_.disk().set_commit_observer(nullptr);
}

std::string LinePlatform::sent_text() const {
  std::string text;
  for (const LineEvent& e : line_events_) {
    if (e.kind == LineEvent::Kind::sent) text.push_back(char(e.byte));
  }
  return text;
}

void LinePlatform::record(LineEvent::Kind kind, std::uint8_t byte) {
  if (options_.record_line) line_events_.push_back({kind, byte, now_ticks(), world_.now_us()});
}

std::int16_t LinePlatform::com_put_byte(std::int16_t byte) {
  // bytes_sent_ counts accepted bytes only, so a refused byte keeps its index when it is tried
  // again. Damage turns 0x41 into 0x51 on the line, but the log keeps the byte the engine gave.
  const bool damaged = std::int64_t(bytes_sent_) == options_.damaged_byte;
  const std::uint8_t on_line = std::uint8_t(damaged ? byte ^ 0x10 : byte);
  if (options_.port != nullptr) {
    const std::int16_t result = options_.port->com_put_byte(on_line);
    if (result == 1) {
      ++bytes_sent_;
      record(LineEvent::Kind::sent, std::uint8_t(byte));
    } else {
      ++puts_given_up_;
    }
    return result;
  }
  // One deadline covers the whole loop, so wakings that bring no room do not extend it.
  const loop::micros deadline_us = world_.now_us() + options_.put_timeout_us;
  while (endpoint_.send_room() == 0) {
    if (!world_.wait(deadline_us, &endpoint_.writable()) && endpoint_.send_room() == 0) {
      ++puts_given_up_;
      return -1;
    }
  }
  const std::array<std::uint8_t, 1> data{on_line};
  if (endpoint_.send(data) != 1) {
    ++puts_given_up_;
    return -1;
  }
  ++bytes_sent_;
  record(LineEvent::Kind::sent, std::uint8_t(byte));
  return 1;
}

std::int16_t LinePlatform::com_get_byte(std::int16_t ticks) {
  if (options_.port != nullptr) return options_.port->com_get_byte(ticks);
  // With ticks at 0 or below this only polls. At 55 ms a tick, 18 ticks wait at most 990 ms.
  if (endpoint_.received_count() == 0 && ticks > 0) {
    world_.wait(world_.now_us() + loop::micros(ticks) * tick_us(), &endpoint_.readable());
  }
  std::array<std::uint8_t, 1> data{};
  if (endpoint_.receive(data) != 1) return -1;
  // A damaged byte is still handed over, as a comm driver does; the protocol's
  // checks are what reject it.
  line_errors_seen_ |= endpoint_.take_errors();
  return data[0];
}

std::int16_t LinePlatform::com_set_speed(std::int16_t divisor) {
  speeds_.push_back(divisor);
  if (options_.port != nullptr) return options_.port->com_set_speed(divisor);
  // Divisor 12 gives 9600. Zero or a negative divisor leaves the rate alone, which also avoids a
  // division by zero, but is still recorded in speeds_.
  if (divisor > 0) endpoint_.set_rate(115200u / std::uint32_t(divisor));
  return 0;
}

void LinePlatform::com_set_dtr(std::int16_t on) {
  dtr_changes_.push_back(on);
  if (options_.port != nullptr) {
    options_.port->com_set_dtr(on);
  } else {
    endpoint_.set_dtr(on != 0);
  }
}

void LinePlatform::com_trace_changed(std::int16_t on) {
  if (options_.port != nullptr) options_.port->com_trace_changed(on);
  base_.com_trace_changed(on);
}

}  // namespace qrv::engine::testing
