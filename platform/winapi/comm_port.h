// The serial port driver behind the communications functions.
//
// A CommPort is one of Com1..Com4. Bound to a line::Endpoint, it can be
// opened; it then owns a receive and a send queue and moves bytes between
// them and the endpoint from the endpoint's readiness events (listeners on
// readable, writable and lines_changed, which never wait), and whenever the
// program reads, writes or asks for the error word.
//
//  - Receiving: every byte the endpoint has is taken into the receive queue; a
//    byte that finds the queue full is dropped with CE_RXOVER. The endpoint's
//    own line errors become CE_OVERRUN, CE_RXPARITY, CE_FRAME and CE_BREAK.
//    With fRtsflow, RTS falls when the queue is nearly full and rises again
//    once the program has read it down.
//  - Sending: bytes leave the send queue as fast as the endpoint takes them;
//    with fOutxCtsFlow only while CTS is high. When CTS stays low for
//    CtsTimeout ms while bytes wait, CE_CTSTO is raised, and raised again
//    after each further CtsTimeout of CTS low. A write that does not fit in
//    the send queue raises CE_TXFULL. What is still to go (cbOutQue) is the
//    send queue together with what the endpoint has taken but not yet put on
//    the wire, since both are ahead of the line alike.
//  - The send event is set while the send queue has room, or, with a send
//    threshold, while less than the threshold is still to go; and in either
//    case while an error waits.
//
// Ports are bound while closed; the endpoint must outlive the binding.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/line/endpoint.h"
#include "platform/loop/loop.h"
#include "platform/winapi/comm.h"

namespace qrv::winapi {

// A fixed-size byte queue.
class ByteQueue {
 public:
  void reset(std::size_t capacity);
  std::size_t capacity() const { return bytes_.size(); }
  std::size_t size() const { return size_; }
  std::size_t room() const { return bytes_.size() - size_; }
  bool push(std::uint8_t b);
  std::uint8_t pop();
  // The longest run of waiting bytes that lies in one piece.
  std::size_t front_run(const std::uint8_t** data) const;
  void drop(std::size_t n);
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class CommPort {
 public:
  CommPort(loop::Loop& loop, int index);
  ~CommPort();
  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  // Null binds the port to nothing. Returns false while the port is open.
  bool bind(line::Endpoint* endpoint);

  bool is_open() const { return open_; }
  int open(UINT receive_queue_bytes, UINT send_queue_bytes);
  int close();
  int set_state(const DCB& dcb);
  const DCB& state() const { return dcb_; }
  int read(std::uint8_t* out, int count);
  int write(const std::uint8_t* data, int count);
  WORD take_errors(COMSTAT* stat);
  LONG escape(int function);
  int flush(int queue);
  // 0: the send event follows the room in the send queue.
  void set_send_threshold(UINT bytes);

  loop::Event& receive_event() { return receive_event_; }
  loop::Event& send_event() { return send_event_; }

  // What the port drives, for tests and diagnostics.
  bool rts() const { return rts_; }
  std::size_t receive_queue_size() const { return in_.size(); }
  std::size_t send_queue_size() const { return out_.size(); }
  // The send queue and the endpoint's pending bytes: cbOutQue.
  std::size_t bytes_to_send() const;
  std::uint32_t rate_bits_per_second() const { return rate_bps_; }

 private:
  void attach_listeners();
  void detach_listeners();
  void pump();
  void pump_once();
  void update_rts();
  void update_events();
  void cts_timed_out();
  void set_dtr(bool on);
  void set_rts(bool on);
  std::size_t rts_low_room() const;
  std::size_t rts_high_level() const;

  loop::Loop& loop_;
  int index_;
  line::Endpoint* endpoint_ = nullptr;
  bool open_ = false;
  DCB dcb_{};
  ByteQueue in_;
  ByteQueue out_;
  WORD errors_ = 0;
  std::size_t send_threshold_bytes_ = 0;
  bool rts_ = false;
  std::uint32_t rate_bps_ = 0;
  bool pumping_ = false;
  bool pump_again_ = false;
  loop::Event receive_event_;
  loop::Event send_event_;
  loop::Timer cts_timer_;
};

class CommPorts {
 public:
  static constexpr int port_count = 4;
  explicit CommPorts(loop::Loop& loop);

  // index 0 is Com1.
  CommPort& port(int index) { return *ports_[static_cast<std::size_t>(index)]; }
  bool bind(int index, line::Endpoint* endpoint) { return port(index).bind(endpoint); }
  // The port for an OpenComm name ("COM1".."COM4" in any case, with or
  // without a colon), or -1.
  static int index_for_name(LPCSTR name);

 private:
  std::array<std::unique_ptr<CommPort>, port_count> ports_;
};

}  // namespace qrv::winapi
