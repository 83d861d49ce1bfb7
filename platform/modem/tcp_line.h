// A modem's telephone line over TCP, in real time.
//
// Incoming calls: with `listen` set ("host:port"; port 0 picks a free one) the
// line accepts connections. A connection while the line is idle rings the
// modem with the ring cadence until the modem answers (the call is then
// connected) or the caller goes away. A connection while the line is in use
// (ringing, dialling or in a call) is a second caller: it gets "BUSY" and a
// CR LF, and is closed; so does a ringing caller when the modem takes the
// line off hook to dial instead of answering. (Raw TCP carries no answer:
// the caller's modem has gone on to its handshake once the connection
// opened, and a caller that has reported CONNECT by then sees the notice as
// data and the carrier go.)
//
// Outgoing calls: the dialled number is looked up in the phonebook file
// (phonebook.h; read at start, where a file that cannot be read or has a bad
// line is an error(), and again at every dial, so that it can be edited while
// the modem runs); a dial string that holds ':' is an address itself. The
// connection opening is the far end answering (raw TCP carries no ringing),
// so the caller's modem goes on to its handshake and reports CONNECT after
// it. A far end that closes within `busy_window_us` after sending "BUSY" was
// busy; a refused connection, an unknown number or a phonebook that cannot be
// used is a number that leads nowhere. The modem's station hears only that
// (NO CARRIER); the notice listener hears why, in one line, for the operator.
//
// Data passes as eight-bit bytes, unchanged. With `telnet` set, IAC is doubled
// on the way out and undoubled on the way in, and the peer's option requests
// are refused. Outgoing bytes are paced at the modem's line rate (10 bit times
// a byte, counted from the start of each run of back-to-back bytes so that
// late timer wake-ups do not slow the line down); the pacing wakes on the
// loop's device grid, and the bytes that fell due since the last wake-up
// leave in one write. Incoming bytes pass as they come, as many as each read
// finds, since the far side paced them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/line_model.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/phone_line.h"
#include "platform/modem/tcp_listen.h"
#include "platform/modem/telnet.h"

namespace qrv::modem {

struct TcpLineOptions {
  std::string listen;          // "host:port", empty for no incoming calls
  std::string phonebook_path;  // empty: only addresses can be dialled
  bool telnet = false;
  loop::micros ring_on_us = loop::s_to_us(2);
  loop::micros ring_off_us = loop::s_to_us(4);
  loop::micros busy_window_us = loop::s_to_us(5);
};

class TcpLine final : public PhoneLine {
 public:
  TcpLine(loop::RealLoop& loop, TcpLineOptions options);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  // Empty when the line is ready; otherwise why it is not (the phonebook
  // cannot be used, or listening failed).
  const std::string& error() const { return error_; }
  // Told why a dialled call leads nowhere, one line each ("dialling 2
  // (127.0.0.1:5002): Connection refused").
  void set_notice_listener(std::function<void(const std::string&)> listener) {
    notice_ = std::move(listener);
  }
  // The port it listens on (0 when it does not).
  std::uint16_t listen_port() const { return listen_socket_ ? listen_socket_->port() : 0; }

  // PhoneLine.
  void set_listener(PhoneLineListener* listener) override { listener_ = listener; }
  bool off_hook(OffHook purpose, std::uint32_t max_line_rate) override;
  void dial(const DialRequest& request) override;
  void on_hook() override;
  std::uint32_t line_rate() const override { return state_ == State::connected ? rate_ : 0; }
  bool transmit_idle() const override;
  void transmit(std::uint8_t byte) override;
  std::string describe() const override;

 private:
  enum class State { on_hook, dial_tone, connecting, ringing, connected, dead };

  void on_listen_ready();
  void on_connection_ready(unsigned ready);
  void read_connection();
  void write_out();
  void close_connection();
  void ring();
  void signal_later(LineSignal signal);
  void flush();
  void connection_ended();
  void pace();
  void schedule_pace();
  void tell(const std::string& text);
  void unobtainable(const std::string& why);

  loop::RealLoop& loop_;
  TcpLineOptions options_;
  std::string error_;
  std::function<void(const std::string&)> notice_;
  std::string dialled_;  // "dialling N (address)", for notices
  PhoneLineListener* listener_ = nullptr;
  State state_ = State::on_hook;
  bool caller_ = false;
  std::uint32_t rate_ = 0;

  std::unique_ptr<TcpListenSocket> listen_socket_;
  int fd_ = -1;
  std::unique_ptr<loop::FdWatch> watch_;
  loop::micros connected_at_us_ = 0;
  std::string first_bytes_;  // the first bytes of an outgoing call, for a busy notice

  std::string out_;                  // encoded, waiting for the socket
  std::vector<std::uint8_t> early_;  // received before the modem answered
  std::vector<LineSignal> signals_;  // to tell the modem outside its own calls
  bool deliver_early_ = false;

  // Pacing of outgoing bytes.
  std::deque<std::uint8_t> pace_queue_;
  loop::micros run_start_us_ = 0;
  std::uint64_t run_bytes_ = 0;
  loop::Timer pace_timer_;
  telnet::Decoder decoder_;
  bool ring_on_ = false;
  loop::Timer ring_timer_;
  loop::Timer flush_timer_;
};

}  // namespace qrv::modem
