#include "hosted/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/line/tty_endpoint.h"

namespace qrv::hosted {

std::unique_ptr<PseudoTerminal> PseudoTerminal::open(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return nullptr;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal(master, ptsname(master)));
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(master, TCSANOW, &t);
  }
  return terminal;
}

std::string PseudoTerminal::make_link(const std::string& link_path) {
  return link_.make(link_path, path_);
}

PseudoTerminal::~PseudoTerminal() {
  // While the terminal is there, so that another modem cannot take the link
  // between the two.
  link_.remove();
  ::close(master_);
}

struct PtyBridge::Impl {
  Impl(loop::RealLoop& loop, int master, line::Endpoint& endpoint)
      : master_(master),
        endpoint_(endpoint),
        watch_(loop, master, 0, [this](unsigned ready) { on_ready(ready); }),
        check_timer_(loop, [this] { check(); }),
        to_pty_timer_(loop, [this] { to_pty(); }) {
    endpoint_.set_rts(true);
    // The endpoint reports every byte as it comes; what comes in one go (a
    // read from the line) goes to the terminal in one write, once the loop is
    // back from the callback that brought it.
    endpoint_.readable().set_listener([this] {
      if (!to_pty_timer_.active()) to_pty_timer_.start_after(0);
    });
    endpoint_.lines_changed().set_listener([this] { update_interest(); });
    check();
  }
  ~Impl() {
    endpoint_.readable().set_listener(nullptr);
    endpoint_.lines_changed().set_listener(nullptr);
  }

  // Whether a program holds the terminal open: without one the master reports
  // a hang-up.
  bool other_side_open() const {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & POLLHUP) == 0;
  }

  void check() {
    open_ = other_side_open();
    bool dtr = false;
    if (open_) {
      termios t{};
      if (tcgetattr(master_, &t) == 0) {
        const speed_t speed = cfgetospeed(&t);
        dtr = speed != B0;
        if (dtr) endpoint_.set_rate(line::termios_speed_rate(speed));
      }
    }
    endpoint_.set_dtr(dtr);
    update_interest();
    check_timer_.start_after(loop::ms_to_us(100));
  }

  void update_interest() {
    unsigned interest = 0;
    if (open_ && endpoint_.modem_lines().cts) interest |= loop::FdWatch::readable;
    if (open_ && !pending_.empty()) interest |= loop::FdWatch::writable;
    watch_.set_interest(interest);
  }

  void on_ready(unsigned ready) {
    if ((ready & loop::FdWatch::writable) != 0) to_pty();
    if ((ready & loop::FdWatch::readable) == 0) return;
    // Small reads: CTS drops with a quarter of the modem's line buffer still
    // free, and one read must fit into that.
    std::uint8_t buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // The last program closed the terminal.
      open_ = false;
      endpoint_.set_dtr(false);
      update_interest();
      return;
    }
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
      const std::size_t taken = endpoint_.send({buffer + sent, static_cast<std::size_t>(n) - sent});
      if (taken == 0) break;
      sent += taken;
    }
    update_interest();
  }

  void to_pty() {
    std::uint8_t buffer[4096];
    for (;;) {
      if (pending_.empty()) {
        const std::size_t n = endpoint_.receive(buffer);
        if (n == 0) break;
        pending_.assign(reinterpret_cast<char*>(buffer), n);
      }
      if (!open_) {
        pending_.clear();  // nobody listens: the bytes fall on the floor, as on a cable
        continue;
      }
      const ssize_t written = write(master_, pending_.data(), pending_.size());
      if (written <= 0) break;
      pending_.erase(0, static_cast<std::size_t>(written));
      if (!pending_.empty()) break;
    }
    update_interest();
  }

  int master_;
  line::Endpoint& endpoint_;
  loop::FdWatch watch_;
  loop::Timer check_timer_;
  loop::Timer to_pty_timer_;
  bool open_ = false;
  std::string pending_;
};

PtyBridge::PtyBridge(loop::RealLoop& loop, PseudoTerminal& terminal, line::Endpoint& endpoint)
    : impl_(std::make_unique<Impl>(loop, terminal.master_, endpoint)) {}

PtyBridge::~PtyBridge() = default;

}  // namespace qrv::hosted
