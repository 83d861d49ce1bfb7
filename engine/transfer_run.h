// What both sides of the block protocol keep while one transfer runs, and the
// few steps they take alike. The Sender (protocol_send.cpp) and the Receiver
// (protocol_receive.cpp) build their phases on it; nothing outside the
// protocol's files sees it.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace qrv::engine {

class TransferRun {
 public:
  Engine::TransferResult result() const { return result_; }

  // The start and the end of the transfer, as the platform is told them.
  void report_start(const char* path, bool sending) const {
    e_.report_work({.step = WorkReport::Step::transfer_started,
                    .path = path,
                    .sending = sending,
                    .window_frames = a_});
  }
  void report_end() const {
    const bool done = result_ == Result::sent || result_ == Result::received;
    e_.report_work({.step = WorkReport::Step::transfer_ended,
                    .blocks = n_,
                    .result = std::int16_t(done ? 0 : -1)});
  }

 protected:
  using Event = Engine::TransferEvent;
  using Result = Engine::TransferResult;

  // The window and modulus are those begin_transfer set.
  TransferRun(Engine& engine, std::int16_t file)
      : e_(engine), a_(engine.transfer_window), m_(engine.transfer_modulus), file_(file) {}

  // n mod M: the number of block n on the line, and its place in the buffer.
  std::int16_t line_number() const { return std::int16_t(n_ % m_); }
  // Whether block n is the last of a window.
  bool window_end() const { return n_ % a_ == a_ - 1; }
  bool going_on() const { return result_ == Result::go_on; }

  // An event counted with the errors.
  void raise(Event event) { raise(event, errors_); }
  void raise(Event event, std::int16_t& count) {
    result_ = e_.transfer_event(event, n_, count, Engine::transfer_error_limit);
  }

  // before, the number in decimal, after: the protocol's console lines that
  // name a block or a count.
  void show(const char* before, std::int16_t number, const char* after) {
    e_.con_write(before);
    e_.con_printf("%d", number);
    e_.con_write(after);
  }
  // The block count, overwriting the one before on its console line; after
  // every window's worth of blocks it is reported to the platform too.
  void show_count() {
    show("", n_, "\r");
    if (n_ % a_ == 0) e_.report_work({.step = WorkReport::Step::window_done, .blocks = n_});
  }

  Engine& e_;
  const std::int16_t a_;  // window
  const std::int16_t m_;  // modulus
  const std::int16_t file_;
  std::int16_t n_ = 0;  // block count
  std::int16_t errors_ = 0;
  Result result_ = Result::go_on;
};

}  // namespace qrv::engine
