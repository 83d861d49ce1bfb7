/*
 * Opens a listening TCP socket in the constructor and gives it to the loop, whose callback tells
 * the owner to call accept(). A constructor that fails leaves the reason in error_ and fd_ at -1,
 * so accept() returns -1 and the destructor has nothing to close. A descriptor returned by
 * accept() belongs to the caller, who must close it.
 */
#include "platform/modem/tcp_listen.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/modem/phonebook.h"

namespace qrv::modem {

TcpListenSocket::TcpListenSocket(loop::RealLoop& loop, const std::string& address,
                                 std::function<void()> on_waiting) {
  const std::optional<HostPort> hp = split_host_port(address);
  if (!hp) {
    error_ = "listen address \"" + address + "\" is not host:port with a port from 0 to 65535";
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), hp->port.c_str(), &hints,
                  &found) != 0 ||
      found == nullptr) {
    error_ = "cannot resolve " + address;
    return;
  }
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  // Set before bind(), so that a restarted process can take the port while old connections still
  // sit in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The tests stop at the first failure, so errno is that call's. The message is built before
  // freeaddrinfo() and close(), which may change errno.
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
    error_ = "cannot listen on " + address + ": " + std::strerror(errno);
    freeaddrinfo(found);
    if (fd >= 0) close(fd);
    return;
  }
  freeaddrinfo(found);
  // With port 0 the system picks the port, so the real one is read back. It is in network byte
  // order: 5002 is stored as the bytes 13 8a, which ntohs() turns into the host's number.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  fd_ = fd;
  watch_ = std::make_unique<loop::FdWatch>(
      loop, fd_, loop::FdWatch::readable,
      [on_waiting = std::move(on_waiting)](unsigned) { on_waiting(); });
}

TcpListenSocket::~TcpListenSocket() {
  // The watch goes before the descriptor is closed; otherwise the loop could be watching a closed
  // number, or one already reused for something else.
  watch_.reset();
  if (fd_ >= 0) close(fd_);
}

int TcpListenSocket::accept(std::string* peer) {
  if (fd_ < 0) return -1;
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const int fd =
      accept4(fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  set_nodelay(fd);
  if (peer != nullptr) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (from.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
      inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
      port = ntohs(v6->sin6_port);
      *peer = std::string("[") + host + "]:" + std::to_string(port);
    } else {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
      inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
      port = ntohs(v4->sin_port);
      *peer = std::string(host) + ":" + std::to_string(port);
    }
  }
  return fd;
}

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace qrv::modem
