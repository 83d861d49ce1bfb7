// Listening TCP sockets and accepted connections, as the modem's TCP sides
// use them: non-blocking, closed on exec, small writes sent at once.
#pragma once

#include <cstdint>
#include <string>

namespace qrv::modem {

struct TcpListener {
  int fd = -1;             // -1 when listening failed
  std::uint16_t port = 0;  // the port bound (the free one picked for port 0)
  std::string error;       // why listening failed
};

// Listens on "host:port" ("[v6]:port" too; an empty host is every address).
TcpListener listen_tcp(const std::string& address);

// Accepts one connection from `listen_fd`, non-blocking and with Nagle's
// delay off; -1 when none is waiting. `peer` gets "host:port" of the caller.
int accept_tcp(int listen_fd, std::string* peer = nullptr);

void set_nodelay(int fd);

}  // namespace qrv::modem
