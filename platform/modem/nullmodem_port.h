// A serial port for DOSBox: the station side of an Endpoint (a virtual modem)
// served over TCP in the stream of DOSBox's "nullmodem" port
// (nullmodem_code.h), so that a DOS program in DOSBox, configured with
//
//     serial1=nullmodem server:127.0.0.1 port:P
//
// talks to the modem through its COM1 as through a cable.
//
// DOSBox connects as a TCP client when it starts and never reconnects, so the
// port listens for one connection at a time; a second one while the first is
// up is closed at once. What passes:
//
//  - Data both ways, 0xFF doubled on the wire. DOSBox paces what the DOS
//    program writes at the rate it programmed, and delivers what comes to it
//    at about that rate, so the port passes bytes on as they come.
//  - DTR and RTS from DOSBox go to the Endpoint as they change; the modem
//    applies its own rules to them (a DTR drop hangs up under &D2, and so on).
//    The connection's end is the cable pulled: DTR goes off.
//  - CTS and DSR go to DOSBox whenever they change and once when it connects
//    (until then a DOS program reads both as off). DCD and RI have no place in
//    the stream: the DOS program learns of calls and carrier from the modem's
//    result texts.
//  - A break from the DOS program is ignored: the modem has no use for one.
//
// Data and line states from DOSBox are handed on in the order they came, so a
// DTR drop never overtakes the bytes written before it. While the Endpoint
// cannot take more, the port stops reading the connection. While nobody is
// connected, what the Endpoint sends falls on the floor, as on a cable with
// nothing at its end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/nullmodem_code.h"
#include "platform/modem/tcp_listen.h"

namespace qrv::modem {

class NullmodemPort {
 public:
  // Listens on "host:port" (port 0: any free one).
  NullmodemPort(loop::RealLoop& loop, line::Endpoint& endpoint, const std::string& listen);
  ~NullmodemPort();
  NullmodemPort(const NullmodemPort&) = delete;
  NullmodemPort& operator=(const NullmodemPort&) = delete;

  // Empty when the port listens; otherwise why listening failed.
  const std::string& error() const { return listen_socket_.error(); }
  std::uint16_t listen_port() const { return listen_socket_.port(); }
  bool connected() const { return fd_ >= 0; }

  // Told, in one line each, when DOSBox connects or goes and when a second
  // connection is refused.
  void set_notice_listener(std::function<void(const std::string&)> listener) {
    notice_ = std::move(listener);
  }

 private:
  void on_listen_ready();
  void on_connection_ready(unsigned ready);
  void read_connection();
  void hand_over();
  void from_endpoint();
  void flush_socket();
  void connection_ended(const std::string& why);
  void update_interest();
  void tell(const std::string& text);

  loop::RealLoop& loop_;
  line::Endpoint& endpoint_;
  std::function<void(const std::string&)> notice_;

  TcpListenSocket listen_socket_;

  int fd_ = -1;
  std::string peer_;
  std::unique_ptr<loop::FdWatch> watch_;
  nullmodem::Decoder decoder_;
  std::deque<nullmodem::Item> pending_;  // from DOSBox, not yet taken by the Endpoint
  std::string out_;                      // encoded, waiting for the socket
  bool lines_sent_ = false;
  line::ModemLines sent_lines_;
  bool in_hand_over_ = false;
  loop::Timer from_endpoint_timer_;
};

}  // namespace qrv::modem
