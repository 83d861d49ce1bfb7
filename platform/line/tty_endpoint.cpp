/*
 * Opens a serial device for exclusive use and runs it as a non-blocking endpoint on the real-time
 * loop. open_tty() takes the locks, builds the endpoint and then applies the line settings; from
 * construction on, the endpoint owns the descriptor and the lock. Output goes straight to the
 * device while nothing is queued, otherwise through transmit_; input is gathered in receive_.
 * update_interest() derives from these two buffers and hung_up_ what the descriptor is watched
 * for, so it must run after a change to them that matters. Two timers cover what the descriptor
 * cannot signal: modem line changes and the draining of the kernel's queue.
 */
#include "platform/line/tty_endpoint.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace qrv::line {

namespace {

// The termios speed of each of tty_rates, in the same order.
struct TtySpeed {
  std::uint32_t bits_per_second;
  speed_t speed;
};
constexpr TtySpeed tty_speeds[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
static_assert(std::size(tty_speeds) == std::size(tty_rates));
// Compares the two tables entry by entry at compile time, so a rate added to one and not the
// other, or in another order, stops the build.
static_assert([] {
  for (std::size_t i = 0; i < std::size(tty_speeds); ++i) {
    if (tty_speeds[i].bits_per_second != tty_rates[i]) return false;
  }
  return true;
}());
// The header passes speeds as plain unsigned so that it need not include termios.h; this makes
// sure the two types are the same.
static_assert(std::is_same_v<speed_t, unsigned>);
// The last entry, 115200, which holds as long as the table stays in ascending order.
constexpr TtySpeed tty_speed_fallback = tty_speeds[std::size(tty_speeds) - 1];

// Call it before anything else that may change errno.
std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

// The endpoint passes rates that supported_tty_rate() has already rounded, so it does not reach
// the fallback.
unsigned termios_speed(std::uint32_t bits_per_second) {
  for (const TtySpeed& entry : tty_speeds) {
    if (entry.bits_per_second == bits_per_second) return entry.speed;
  }
  return tty_speed_fallback.speed;
}

std::uint32_t termios_speed_rate(unsigned speed) {
  for (const TtySpeed& entry : tty_speeds) {
    if (entry.speed == speed) return entry.bits_per_second;
  }
  return tty_speed_fallback.bits_per_second;
}

std::uint32_t supported_tty_rate(std::uint32_t bits_per_second) {
  std::uint32_t chosen = tty_rates[0];
  // Relies on ascending order: the last rate not above the request wins. 14400 gives 9600, 200
  // keeps the initial 300, and 250000 gives 115200.
  for (std::uint32_t r : tty_rates) {
    if (r <= bits_per_second) chosen = r;
  }
  return chosen;
}

TtyOpenResult open_tty(loop::RealLoop& loop, const TtyOptions& options) {
  TtyOpenResult result;
  if (options.device.empty()) {
    result.error = "no serial device given";
    return result;
  }
  // With no transmit room nothing could ever be queued, and with no receive room update_interest()
  // would never ask for input.
  if (options.transmit_buffer_bytes == 0 || options.receive_buffer_bytes == 0) {
    result.error = "the buffers of " + options.device + " must not be empty";
    return result;
  }

  // The device itself, whatever path names it: the lock file and the
  // exclusive open must be the same for /dev/pts/6 and every link to it.
  char resolved_path[PATH_MAX];
  // This also fails for a path that does not exist, so a mistyped name is reported before any lock
  // is taken.
  if (realpath(options.device.c_str(), resolved_path) == nullptr) {
    result.error = "cannot open " + options.device + ": " + errno_text();
    return result;
  }
  const std::string device = resolved_path;
  // Messages name both paths when they differ, as in "/dev/modem (/dev/ttyS0)".
  const std::string shown =
      device == options.device ? device : options.device + " (" + device + ")";

  std::string lock_note;
  UucpLock lock;
  const std::string lock_dir = options.lock_dir.empty() ? default_lock_dir() : options.lock_dir;
  if (lock_dir.empty()) {
    lock_note = "no lock directory can be written (/run/lock, /var/lock): " + shown +
                " is opened exclusively but not locked";
  } else {
    // An empty string means the lock is held. It is taken before the open, so a port locked by
    // another program is not even opened.
    std::string error = lock.acquire(lock_dir, device);
    if (!error.empty()) {
      result.error = device == options.device ? std::move(error) : options.device + ": " + error;
      return result;
    }
  }

  // O_NONBLOCK keeps the open from waiting for carrier and makes read and write return EAGAIN, on
  // which the loops below depend. O_NOCTTY keeps the device from becoming our controlling
  // terminal, and O_CLOEXEC keeps it, with its flock, out of programs we start.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY is the answer to an open when another program has set TIOCEXCL.
    result.error = (errno == EBUSY ? shown + " is in use by another program"
                                   : "cannot open " + shown + ": " + errno_text());
    return result;
  }
  if (!isatty(fd)) {
    close(fd);
    result.error = shown + " is not a terminal device";
    return result;
  }
  // The exclusive hold that every program using this code takes, root too
  // (TIOCEXCL below lets a process with CAP_SYS_ADMIN through). It comes
  // before TIOCEXCL, so that a refused open leaves the holder's settings
  // alone. The kernel drops it with the process. A device that takes no
  // flock at all is still opened, with a notice, as with TIOCEXCL.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      close(fd);
      result.error = shown + " is in use by another program (it holds the device)";
      return result;
    }
    lock_note += (lock_note.empty() ? "" : "; ") + shown + " cannot be held: " + errno_text();
  }
  // Any further open of the device, by us or another program, now fails with
  // EBUSY (except for a process with CAP_SYS_ADMIN, which the lock file and
  // the flock still stop).
  if (ioctl(fd, TIOCEXCL) != 0) {
    lock_note +=
        (lock_note.empty() ? "" : "; ") + shown + " cannot be opened exclusively: " + errno_text();
  }

  // Plain new, because the constructor is private and make_unique could not call it. From here the
  // endpoint's destructor closes fd, so the error return below does not.
  std::unique_ptr<TtyEndpoint> endpoint(new TtyEndpoint(loop, options, fd, std::move(lock)));
  std::string error = endpoint->apply_termios();
  if (!error.empty()) {
    result.error = std::move(error);
    return result;
  }
  // Drops bytes queued in either direction before the new settings took effect; they may belong to
  // another session or rate.
  tcflush(fd, TCIOFLUSH);
  if (!lock_note.empty()) endpoint->add_notice(lock_note);
  result.endpoint = std::move(endpoint);
  return result;
}

TtyEndpoint::TtyEndpoint(loop::RealLoop& loop, const TtyOptions& options, int fd, UucpLock lock)
    : loop_(loop),
      device_(options.device),
      fd_(fd),
      lock_(std::move(lock)),
      rate_(supported_tty_rate(options.bits_per_second)),
      hardware_flow_control_(options.hardware_flow_control),
      transmit_capacity_(options.transmit_buffer_bytes),
      receive_capacity_(options.receive_buffer_bytes),
      lines_poll_us_(options.lines_poll_us),
      drain_poll_us_(options.drain_poll_us),
      readable_(loop, "tty " + options.device + " readable"),
      writable_(loop, "tty " + options.device + " writable"),
      lines_changed_(loop, "tty " + options.device + " lines changed"),
      lines_timer_(loop, [this] { poll_lines(); }),
      drain_timer_(loop, [this] { watch_drain(); }) {
  int bits = 0;
  // Asked once, here; the answer decides for the endpoint's whole life whether the modem-control
  // calls are used.
  modem_lines_work_ = ioctl(fd_, TIOCMGET, &bits) == 0;
  if (!modem_lines_work_) {
    add_notice(device_ +
               " has no modem-control lines (a pseudo-terminal?): DTR and RTS are ignored, "
               "CTS, DSR and DCD read as on");
  } else {
    // The starting point for poll_lines(), so that the first look reports a real change and not
    // the difference from a default value. An interval of 0 turns the polling off.
    last_lines_ = modem_lines();
    if (lines_poll_us_ > 0) lines_timer_.start_after(lines_poll_us_);
  }
  serial_icounter_struct counts{};
  counters_work_ = ioctl(fd_, TIOCGICOUNT, &counts) == 0;
  // The driver's counts run on from before this open. Taking them as the base keeps old errors out
  // of the first take_errors().
  if (counters_work_) {
    frame_count_ = counts.frame;
    overrun_count_ = counts.overrun + counts.buf_overrun;
    parity_count_ = counts.parity;
    break_count_ = counts.brk;
  }
  writable_.set();
  watch_ = std::make_unique<loop::FdWatch>(loop_, fd_, loop::FdWatch::readable,
                                           [this](unsigned ready) { on_ready(ready); });
}

// The watch goes before the descriptor is closed, so the loop never polls a closed or reused
// number. Exclusive use is given up while the descriptor is still open, and the lock file is
// released last, so that whoever takes the lock next finds the device already closed.
TtyEndpoint::~TtyEndpoint() {
  watch_.reset();
  lines_timer_.cancel();
  drain_timer_.cancel();
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  lock_.release();
}

void TtyEndpoint::add_notice(const std::string& text) {
  if (!notice_.empty()) notice_ += "; ";
  notice_ += text;
}

std::string TtyEndpoint::apply_termios() {
  termios t{};
  if (tcgetattr(fd_, &t) != 0)
    return "cannot read the settings of " + device_ + ": " + errno_text();
  cfmakeraw(&t);
  // CSIZE is a field of several bits and must be cleared before CS8 is put in. CRTSCTS is cleared
  // too, so a setting left by an earlier program does not survive when flow control is off.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  if (hardware_flow_control_) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN at 0 a read of an empty queue may return 0, which read_available() takes for a
  // hang-up. With 1 it gives EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, termios_speed(rate_));
  cfsetospeed(&t, termios_speed(rate_));
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    return "cannot set up " + device_ + ": " + errno_text();
  }
  return {};
}

std::size_t TtyEndpoint::send(std::span<const std::uint8_t> data) {
  std::size_t taken = 0;
  // Writing directly while older bytes wait in transmit_ would let the new ones overtake them.
  if (transmit_.empty() && !hung_up_) {
    while (taken < data.size()) {
      const ssize_t n = write(fd_, data.data() + taken, data.size() - taken);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: the rest waits for the device; other errors show on read
    }
  }
  if (taken > 0) start_drain_watch();
  // What the device refused is queued as far as it fits. For 6000 bytes with an empty 4096-byte
  // buffer, if the device takes 1000, then 4096 are kept and 5096 is returned; the caller still
  // has 904.
  const std::size_t kept = std::min(data.size() - taken, send_room());
  transmit_.insert(transmit_.end(), data.begin() + static_cast<std::ptrdiff_t>(taken),
                   data.begin() + static_cast<std::ptrdiff_t>(taken + kept));
  if (send_room() == 0) writable_.clear();
  update_interest();
  return taken + kept;
}

std::size_t TtyEndpoint::send_room() const {
  // Cannot wrap below zero: send() is the one place that adds to transmit_, and it adds no more
  // than this room.
  return transmit_capacity_ - transmit_.size();
}

std::size_t TtyEndpoint::send_pending() const {
  return transmit_.size() + kernel_queued();
}

std::size_t TtyEndpoint::kernel_queued() const {
  int bytes = 0;
  // A device that is gone or cannot report its queue counts as empty, which also lets
  // watch_drain() stop.
  if (hung_up_ || ioctl(fd_, TIOCOUTQ, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

void TtyEndpoint::start_drain_watch() {
  // A running timer is left alone; restarting it on each send would let a busy sender put the
  // check off again and again.
  if (drain_poll_us_ > 0 && !drain_timer_.active()) drain_timer_.start_after(drain_poll_us_);
}

void TtyEndpoint::watch_drain() {
  // Set even if room was there before, so that the driver looks at send_pending() again. The look
  // that finds the queue empty sets it one last time and does not start the timer again.
  if (send_room() > 0) writable_.set();
  if (kernel_queued() > 0) start_drain_watch();
}

std::size_t TtyEndpoint::receive(std::span<std::uint8_t> out) {
  // Noted before the bytes are removed: reading is paused only by a full buffer, so only then does
  // taking bytes call for a new interest.
  const bool was_full = receive_.size() >= receive_capacity_;
  const std::size_t n = std::min(out.size(), receive_.size());
  std::copy_n(receive_.begin(), n, out.begin());
  receive_.erase(receive_.begin(), receive_.begin() + static_cast<std::ptrdiff_t>(n));
  if (receive_.empty()) readable_.clear();
  if (was_full && n > 0) update_interest();
  return n;
}

// Readable is left out while receive_ is full, and writable while nothing waits, because the
// descriptor would otherwise stay ready and wake the loop without any work to do.
void TtyEndpoint::update_interest() {
  unsigned interest = 0;
  if (!hung_up_ && receive_.size() < receive_capacity_) interest |= loop::FdWatch::readable;
  if (!hung_up_ && !transmit_.empty()) interest |= loop::FdWatch::writable;
  if (watch_ && watch_->interest() != interest) watch_->set_interest(interest);
}

void TtyEndpoint::on_ready(unsigned ready) {
  if (ready & loop::FdWatch::readable) read_available();
  if (ready & loop::FdWatch::writable) write_pending();
  // Both handlers change the buffers, so the interest is worked out once, after them.
  update_interest();
}

void TtyEndpoint::read_available() {
  std::uint8_t buffer[512];
  bool got = false;
  while (receive_.size() < receive_capacity_) {
    // Never asks for more than fits, so receive_ stays within its capacity: with 4000 of 4096
    // bytes held, at most 96 are read.
    const std::size_t want = std::min(sizeof buffer, receive_capacity_ - receive_.size());
    const ssize_t n = read(fd_, buffer, want);
    if (n > 0) {
      receive_.insert(receive_.end(), buffer, buffer + n);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // End of file or EIO: the far end is gone. Poll would report the hang-up
    // for ever, so the device is no longer watched.
    if (!hung_up_) {
      hung_up_ = true;
      add_notice(device_ + " hung up");
      // Without modem lines DCD is derived from hung_up_, so this is the change the driver has to
      // hear about.
      lines_changed_.set();
    }
    break;
  }
  // Outside the loop, so bytes read just before a hang-up are still announced.
  if (got) readable_.set();
}

void TtyEndpoint::write_pending() {
  std::uint8_t buffer[512];
  while (!transmit_.empty()) {
    const std::size_t n = std::min(sizeof buffer, transmit_.size());
    // The deque is not one contiguous block, so the bytes are copied out for write(). They are
    // erased only once the device has taken them: 700 waiting bytes go as 512 and then 188, and
    // after a short write the remainder stays at the front.
    std::copy_n(transmit_.begin(), n, buffer);
    const ssize_t written = write(fd_, buffer, n);
    if (written > 0) {
      transmit_.erase(transmit_.begin(), transmit_.begin() + written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    break;
  }
  start_drain_watch();
  if (send_room() > 0) writable_.set();
}

void TtyEndpoint::set_modem_bit(int bit, bool on) {
  if (!modem_lines_work_) return;
  // These calls set or clear just the given bit, so DTR and RTS do not disturb each other.
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TtyEndpoint::set_dtr(bool on) {
  set_modem_bit(TIOCM_DTR, on);
}

void TtyEndpoint::set_rts(bool on) {
  set_modem_bit(TIOCM_RTS, on);
}

ModemLines TtyEndpoint::modem_lines() const {
  if (!modem_lines_work_)
    return ModemLines{.cts = true, .dsr = true, .dcd = !hung_up_, .ri = false};
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return ModemLines{};
  return ModemLines{.cts = (bits & TIOCM_CTS) != 0,
                    .dsr = (bits & TIOCM_DSR) != 0,
                    .dcd = (bits & TIOCM_CAR) != 0,
                    .ri = (bits & TIOCM_RNG) != 0};
}

void TtyEndpoint::poll_lines() {
  const ModemLines now = modem_lines();
  if (!(now == last_lines_)) {
    last_lines_ = now;
    lines_changed_.set();
  }
  // The timer is started anew after each look, which keeps the polling going.
  lines_timer_.start_after(lines_poll_us_);
}

void TtyEndpoint::set_rate(std::uint32_t bits_per_second) {
  // rate() reports the rounded value: after set_rate(14400) it gives 9600.
  rate_ = supported_tty_rate(bits_per_second);
  termios t{};
  // Starts from the current settings so that only the speeds change and the raw mode set by
  // apply_termios() stays.
  if (tcgetattr(fd_, &t) != 0) return;
  cfsetispeed(&t, termios_speed(rate_));
  cfsetospeed(&t, termios_speed(rate_));
  tcsetattr(fd_, TCSANOW, &t);
}

std::uint8_t TtyEndpoint::take_errors() {
  if (counters_work_) {
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
      // The two kinds of overrun are added together, here and in the constructor, and the sums
      // must be formed alike to be comparable.
      const int overruns = counts.overrun + counts.buf_overrun;
      // The counts only tell that something happened since the last look: three framing errors in
      // between still give one bit. The new counts then become the base, so an error is reported
      // once.
      if (counts.frame != frame_count_) errors_ |= line_error::framing;
      if (overruns != overrun_count_) errors_ |= line_error::overrun;
      if (counts.parity != parity_count_) errors_ |= line_error::parity;
      if (counts.brk != break_count_) errors_ |= line_error::break_detected;
      frame_count_ = counts.frame;
      overrun_count_ = overruns;
      parity_count_ = counts.parity;
      break_count_ = counts.brk;
    }
  }
  const std::uint8_t e = errors_;
  errors_ = 0;
  return e;
}

}  // namespace qrv::line
