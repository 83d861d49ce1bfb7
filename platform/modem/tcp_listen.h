// A listening TCP socket served by the real-time loop, as the modem's TCP
// sides use it: non-blocking, closed on exec, and connections accepted with
// small writes sent at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/loop/real_loop.h"

namespace qrv::modem {

class TcpListenSocket {
 public:
  // Listens on "host:port" ("[v6]:port" too; an empty host is every address;
  // port 0 picks a free one). `on_waiting` is called whenever a connection
  // waits to be accepted.
  TcpListenSocket(loop::RealLoop& loop, const std::string& address,
                  std::function<void()> on_waiting);
  ~TcpListenSocket();
  TcpListenSocket(const TcpListenSocket&) = delete;
  TcpListenSocket& operator=(const TcpListenSocket&) = delete;

  // Empty when listening; otherwise why listening failed.
  const std::string& error() const { return error_; }
  // The port bound (0 when listening failed).
  std::uint16_t port() const { return port_; }

  // Accepts one waiting connection, non-blocking and with Nagle's delay off;
  // -1 when none waits. `peer` gets the caller's "host:port".
  int accept(std::string* peer = nullptr);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string error_;
  std::unique_ptr<loop::FdWatch> watch_;
};

void set_nodelay(int fd);

}  // namespace qrv::modem
