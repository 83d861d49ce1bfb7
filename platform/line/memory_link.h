// Two endpoints joined by an in-memory null-modem cable.
//
// Each side is an Endpoint for one port driver. The wiring is that of a
// null-modem cable: a side's RTS is the other side's CTS, and a side's DTR is
// the other side's DSR and DCD. RI is never raised.
//
// Each direction is a LineModel (line_model.h), so bytes take 10 bit times at
// the sending side's port rate plus the direction's latency, and the
// direction's faults apply. A side's bytes wait in its finite transmit buffer
// and go onto the wire one at a time; with flow control on (the default) a
// byte only starts while the far side holds RTS up, so a receiver that lowers
// RTS stops the flow after the byte already on the wire. Bytes arrive in the
// far side's finite receive buffer:
//
//  - a byte arriving while that buffer is full is lost and the receiver's
//    overrun bit is raised;
//  - a byte sent at a rate other than the receiver's arrives as garbage with
//    the framing bit (the receiver samples the wrong bit cells);
//  - a byte whose stop bit was hit by noise arrives with the framing bit.
//
// The link only uses loop Timers and Events, so it runs on either loop. DTR and
// RTS start low, as on a port that nobody has opened yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/line/line_model.h"
#include "platform/loop/loop.h"
#include "platform/loop/rng.h"

namespace qrv::line {

struct LinkSideOptions {
  std::uint32_t bits_per_second = 9600;
  std::size_t transmit_buffer_bytes = 256;
  std::size_t receive_buffer_bytes = 1024;
  // Bytes leave this side only while the far side's RTS is up.
  bool flow_control = true;
};

struct MemoryLinkOptions {
  LinkSideOptions a{};
  LinkSideOptions b{};
  // Latency and faults of each direction. The rate in these is ignored: a
  // direction runs at its sending side's port rate.
  LineModelOptions a_to_b{};
  LineModelOptions b_to_a{};
};

class MemoryLink {
 public:
  enum class Side { a, b };

  // The two directions draw their faults from forks of `rng`.
  MemoryLink(loop::Loop& loop, MemoryLinkOptions options, loop::Rng rng);
  ~MemoryLink();
  MemoryLink(const MemoryLink&) = delete;
  MemoryLink& operator=(const MemoryLink&) = delete;

  Endpoint& a();
  Endpoint& b();
  Endpoint& side(Side s);

  // The direction that carries the bytes `from` sends: faults, stalls, counts.
  LineModel& line_from(Side from);

  void set_flow_control(Side s, bool on);

 private:
  class End;
  void pump(Side from);
  void arrive(Side to, const LineArrival& arrival);
  End& end(Side s);
  static Side other(Side s) { return s == Side::a ? Side::b : Side::a; }

  loop::Loop& loop_;
  loop::Rng garble_rng_;
  std::unique_ptr<End> a_;
  std::unique_ptr<End> b_;
  std::unique_ptr<LineModel> a_to_b_;
  std::unique_ptr<LineModel> b_to_a_;
};

}  // namespace qrv::line
