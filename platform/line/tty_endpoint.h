// A real serial device (or a pseudo-terminal) through termios, on the
// real-time loop.
//
// open_tty() takes the port the way serial programs on Unix share one, keyed
// by the device itself (the path is resolved first, so /dev/pts/6 and any
// symbolic link to it are one port): first the UUCP lock file (uucp_lock.h)
// named after the resolved device, then the device with O_NOCTTY and
// O_NONBLOCK, then exclusive use (flock on the device, which stops root too,
// and TIOCEXCL, which stops programs that know no locks). A port that another
// program holds fails to open with a text saying so. The line is set raw, 8N1, with the
// modem-control lines ignored for reading (CLOCAL, so that a modem without
// carrier can still be talked to) and DTR dropped when the port is closed
// (HUPCL, so that a program that ends hangs up its modem).
//
// Bytes move through buffers of our own: send() writes what the device takes
// at once and keeps the rest, which leaves as the device becomes writable;
// send_pending() counts our buffer and what the kernel still holds for the
// device (TIOCOUTQ; a pseudo-terminal reports nothing there). The kernel does
// not announce that its queue went down, so while it holds bytes of ours the
// endpoint looks every `drain_poll_us` and sets writable() for the driver;
// received bytes are read when the device is readable and wait until
// receive(). When the receive buffer is full nothing more is read, so the
// kernel's buffer and, with hardware flow control, RTS hold the far side.
//
// DTR and RTS are set through TIOCMBIS/TIOCMBIC and CTS, DSR, DCD and RI read
// through TIOCMGET. A pseudo-terminal refuses those ioctls: then DTR and RTS
// do nothing, CTS, DSR and DCD read as on and RI as off (a ring that never
// ends would be read as a call), and notice() says so. DCD drops when the
// device hangs up (the program on the far end of the pty has closed it). The kernel does not
// announce changes of the modem lines through poll(), so while the device has
// modem lines they are looked at every `lines_poll_us` to set lines_changed();
// modem_lines() itself always reads them afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/line/uucp_lock.h"
#include "platform/loop/real_loop.h"

namespace qrv::line {

struct TtyOptions {
  std::string device{};
  std::uint32_t bits_per_second = 9600;
  bool hardware_flow_control = false;  // RTS/CTS
  std::size_t transmit_buffer_bytes = 4096;
  std::size_t receive_buffer_bytes = 4096;
  // Where the lock file goes; empty means default_lock_dir(). When no lock
  // directory can be written the port is still opened exclusively, and
  // notice() says that it is not locked.
  std::string lock_dir{};
  loop::micros lines_poll_us = loop::ms_to_us(100);
  loop::micros drain_poll_us = loop::ms_to_us(10);
};

class TtyEndpoint;

struct TtyOpenResult {
  std::unique_ptr<TtyEndpoint> endpoint;  // null on failure
  std::string error;                      // why, on failure
};

[[nodiscard]] TtyOpenResult open_tty(loop::RealLoop& loop, const TtyOptions& options);

// The rates a tty can be set to, lowest first. set_rate() of another value
// takes the highest of these not above it (300 below all of them).
inline constexpr std::uint32_t tty_rates[] = {300,  600,   1200,  2400,  4800,
                                              9600, 19200, 38400, 57600, 115200};
std::uint32_t supported_tty_rate(std::uint32_t bits_per_second);
// The termios speed (a speed_t: B9600, ...) of one of tty_rates, and back: the
// rate of such a speed. Any other rate or speed gives that of 115200 bit/s.
unsigned termios_speed(std::uint32_t bits_per_second);
std::uint32_t termios_speed_rate(unsigned speed);

class TtyEndpoint final : public Endpoint {
 public:
  ~TtyEndpoint() override;
  TtyEndpoint(const TtyEndpoint&) = delete;
  TtyEndpoint& operator=(const TtyEndpoint&) = delete;

  std::size_t send(std::span<const std::uint8_t> data) override;
  std::size_t send_room() const override;
  std::size_t send_pending() const override;
  std::size_t receive(std::span<std::uint8_t> out) override;
  std::size_t received_count() const override { return receive_.size(); }

  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  ModemLines modem_lines() const override;

  void set_rate(std::uint32_t bits_per_second) override;
  std::uint32_t rate() const override { return rate_; }
  std::uint8_t take_errors() override;

  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_changed_; }

  std::string describe() const override { return "tty " + device_; }
  std::string notice() const override { return notice_; }

  // False on a device that refuses the modem-control ioctls (a pty).
  bool has_modem_lines() const { return modem_lines_work_; }
  // True once the device has hung up (the far end of a pty closed, a USB
  // adapter unplugged); nothing more is read then.
  bool hung_up() const { return hung_up_; }
  const std::string& lock_path() const { return lock_.path(); }
  int fd() const { return fd_; }

 private:
  friend TtyOpenResult open_tty(loop::RealLoop& loop, const TtyOptions& options);
  TtyEndpoint(loop::RealLoop& loop, const TtyOptions& options, int fd, UucpLock lock);

  std::string apply_termios();
  void on_ready(unsigned ready);
  void read_available();
  void write_pending();
  void update_interest();
  void poll_lines();
  std::size_t kernel_queued() const;
  void start_drain_watch();
  void watch_drain();
  void set_modem_bit(int bit, bool on);
  void add_notice(const std::string& text);

  loop::RealLoop& loop_;
  std::string device_;
  int fd_;
  UucpLock lock_;
  std::uint32_t rate_;
  bool hardware_flow_control_;
  std::size_t transmit_capacity_;
  std::size_t receive_capacity_;
  loop::micros lines_poll_us_;
  loop::micros drain_poll_us_;
  bool modem_lines_work_ = false;
  bool counters_work_ = false;
  bool hung_up_ = false;
  std::string notice_;
  std::deque<std::uint8_t> transmit_;
  std::deque<std::uint8_t> receive_;
  ModemLines last_lines_{};
  std::uint8_t errors_ = 0;
  // Error counts of the serial driver (TIOCGICOUNT) when last looked at.
  int frame_count_ = 0;
  int overrun_count_ = 0;
  int parity_count_ = 0;
  int break_count_ = 0;
  loop::Event readable_;
  loop::Event writable_;
  loop::Event lines_changed_;
  std::unique_ptr<loop::FdWatch> watch_;
  loop::Timer lines_timer_;
  loop::Timer drain_timer_;
};

}  // namespace qrv::line
