/*
 * Carries a modem's calls over one non-blocking TCP socket, driven by the loop's descriptor
 * watches and timers. A call starts in on_listen_ready(), which rings until off_hook() answers, or
 * in dial(), which finishes in on_connection_ready(). Outgoing bytes go from transmit() through
 * pace_queue_, pace() and out_ to the socket; received ones go straight to the listener, or wait
 * in early_ until the call is answered. Signals caused by the modem's own calls pass through
 * signals_ and flush_timer_. After an answered or dialled call ends or fails, the line stays dead
 * until on_hook() resets it.
 */
#include "platform/modem/tcp_line.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/modem/phonebook.h"

namespace qrv::modem {

namespace {

// transmit_idle() turns false once this much encoded data waits for the socket, so a peer that
// stops reading holds the modem back.
constexpr std::size_t out_limit_bytes = 16384;
// Bytes the modem may hand over ahead of the wire; enough for the pacing
// timer's wake-ups to come a few milliseconds apart at the highest rates.
constexpr std::size_t pace_queue_bytes = 256;
// What a caller sends before it is answered is kept up to this size; bytes beyond it are dropped.
constexpr std::size_t early_limit_bytes = 65536;
// A busy notice is looked for only in this many decoded bytes from the start of an outgoing call,
// so the word later in a session does not count.
constexpr std::size_t first_bytes_kept = 32;
const char busy_notice[] = "BUSY\r\n";

}  // namespace

TcpLine::TcpLine(loop::RealLoop& loop, TcpLineOptions options)
    : loop_(loop),
      options_(std::move(options)),
      pace_timer_(loop, [this] { pace(); }),
      ring_timer_(loop, [this] { ring(); }),
      flush_timer_(loop, [this] { flush(); }) {
  // Parsed here only to find faults early: the book is discarded and dial() loads the file afresh.
  // On a fault the constructor returns before listening, so listen_port() stays 0.
  if (!options_.phonebook_path.empty()) {
    Phonebook book;
    error_ = load_phonebook(options_.phonebook_path, book);
    if (!error_.empty()) return;
  }
  if (options_.listen.empty()) return;
  listen_socket_ =
      std::make_unique<TcpListenSocket>(loop_, options_.listen, [this] { on_listen_ready(); });
  error_ = listen_socket_->error();
}

TcpLine::~TcpLine() {
  close_connection();
}

std::string TcpLine::describe() const {
  std::string text = "TCP line";
  if (listen_port() != 0) text += " listening on port " + std::to_string(listen_port());
  return text;
}

// off_hook() and dial() report through this queue because the listener must not be called from
// inside a call the modem makes.
void TcpLine::signal_later(LineSignal signal) {
  signals_.push_back(signal);
  flush_timer_.start_after(0);
}

// Delivers the signals first and then the early bytes, so the modem hears ring_off before any
// data. Both lists are swapped out beforehand, because a listener may call the line again and
// change the members during the loop.
void TcpLine::flush() {
  std::vector<LineSignal> signals;
  signals.swap(signals_);
  for (LineSignal signal : signals) {
    if (listener_ != nullptr) listener_->on_line_signal(signal);
  }
  // If a signal above made the modem hang up, on_hook() has cleared this flag and nothing is
  // delivered.
  if (deliver_early_ && state_ == State::connected) {
    deliver_early_ = false;
    std::vector<std::uint8_t> early;
    early.swap(early_);
    for (std::uint8_t byte : early) {
      if (listener_ != nullptr) listener_->on_line_byte({byte, rate_, false});
    }
    if (watch_) watch_->set_interest(loop::FdWatch::readable | (out_.empty() ? 0 : 2));
  }
}

void TcpLine::on_listen_ready() {
  const int fd = listen_socket_->accept();
  if (fd < 0) return;
  if (state_ != State::on_hook) {
    // A second caller: a short notice, then the line is put down. The write
    // may be partial on a full socket; the caller then sees only the close.
    [[maybe_unused]] const ssize_t n = write(fd, busy_notice, sizeof busy_notice - 1);
    close(fd);
    return;
  }
  fd_ = fd;
  caller_ = false;
  state_ = State::ringing;
  decoder_ = telnet::Decoder{};
  early_.clear();
  // Watched while still ringing, so that a caller who gives up is noticed and what it sends is
  // collected in early_.
  watch_ = std::make_unique<loop::FdWatch>(loop_, fd_, loop::FdWatch::readable,
                                           [this](unsigned ready) { on_connection_ready(ready); });
  // ring() flips this first, so starting from false makes the bell sound at once.
  ring_on_ = false;
  ring();
}

void TcpLine::ring() {
  // The modem may answer from inside the ring_on signal below, and the timer is started again
  // after that; this check then ends the cadence.
  if (state_ != State::ringing) return;
  ring_on_ = !ring_on_;
  if (listener_ != nullptr) {
    listener_->on_line_signal(ring_on_ ? LineSignal::ring_on : LineSignal::ring_off);
  }
  ring_timer_.start_after(ring_on_ ? options_.ring_on_us : options_.ring_off_us);
}

// A ringing call is connected or, for a dial, turned away, which leaves the line idle and ready to
// give a dial tone. In the states connecting, connected and dead the result is false.
bool TcpLine::off_hook(OffHook purpose, std::uint32_t max_line_rate) {
  // Nothing is negotiated over TCP: the modem's own highest rate becomes the rate of the call,
  // though line_rate() shows 0 until it is connected.
  rate_ = max_line_rate;
  pace_queue_.clear();
  pace_timer_.cancel();
  run_bytes_ = 0;
  run_start_us_ = loop_.now_us();
  if (state_ == State::ringing && purpose == OffHook::dial) {
    // The caller meets a busy line, as a second caller does.
    [[maybe_unused]] const ssize_t n = write(fd_, busy_notice, sizeof busy_notice - 1);
    close_connection();
    early_.clear();
    ring_timer_.cancel();
    if (ring_on_) signal_later(LineSignal::ring_off);
    ring_on_ = false;
    signal_later(LineSignal::caller_gone);
    state_ = State::on_hook;
  }
  if (state_ == State::ringing) {
    ring_timer_.cancel();
    if (ring_on_ && listener_ != nullptr) signals_.push_back(LineSignal::ring_off);
    ring_on_ = false;
    state_ = State::connected;
    connected_at_us_ = loop_.now_us();
    // Until flush() has run, read_connection() keeps adding to early_, so that newly read bytes
    // cannot overtake older ones.
    deliver_early_ = true;
    flush_timer_.start_after(0);
    return true;
  }
  if (state_ == State::on_hook) state_ = State::dial_tone;
  return state_ == State::dial_tone;
}

void TcpLine::tell(const std::string& text) {
  if (notice_) notice_(text);
}

// The notice goes out at once, but the modem's signal waits for the timer, since dial() is still
// running.
void TcpLine::unobtainable(const std::string& why) {
  tell(dialled_ + ": " + why);
  state_ = State::dead;
  signal_later(LineSignal::unobtainable);
}

void TcpLine::dial(const DialRequest& request) {
  if (state_ != State::dial_tone) return;
  std::string address = request.number;
  dialled_ = "dialling " + request.number;
  if (!request.is_address) {
    if (options_.phonebook_path.empty()) {
      unobtainable("there is no phonebook, so only host:port can be dialled");
      return;
    }
    Phonebook book;
    if (std::string error = load_phonebook(options_.phonebook_path, book); !error.empty()) {
      unobtainable(error);
      return;
    }
    const auto it = book.find(request.number);
    if (it == book.end()) {
      unobtainable("the number is not in phonebook " + options_.phonebook_path);
      return;
    }
    address = it->second;
    dialled_ += " (" + address + ")";
  }
  const std::optional<HostPort> hp = split_host_port(address);
  if (!hp) {
    unobtainable("\"" + address + "\" is not host:port with a port from 1 to 65535");
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &found); e != 0) {
    unobtainable("cannot resolve " + hp->host + ": " + gai_strerror(e));
    return;
  }
  fd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int result = fd_ < 0 ? -1 : connect(fd_, found->ai_addr, found->ai_addrlen);
  // Saved at once, because freeaddrinfo() and close() may change errno.
  const int connect_error = errno;
  freeaddrinfo(found);
  // EINPROGRESS is the usual outcome of a non-blocking connect; the result then shows as
  // writability in on_connection_ready(). An immediate success takes the same path.
  if (fd_ < 0 || (result != 0 && connect_error != EINPROGRESS)) {
    close_connection();
    unobtainable(std::strerror(connect_error));
    return;
  }
  set_nodelay(fd_);
  caller_ = true;
  state_ = State::connecting;
  decoder_ = telnet::Decoder{};
  first_bytes_.clear();
  watch_ = std::make_unique<loop::FdWatch>(loop_, fd_, loop::FdWatch::writable,
                                           [this](unsigned ready) { on_connection_ready(ready); });
}

void TcpLine::on_connection_ready(unsigned ready) {
  if (state_ == State::connecting) {
    int error = 0;
    socklen_t length = sizeof error;
    // The socket becomes writable whether the connect worked or failed; SO_ERROR tells which.
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      close_connection();
      tell(dialled_ + ": " + std::strerror(error));
      state_ = State::dead;
      if (listener_ != nullptr) listener_->on_line_signal(LineSignal::unobtainable);
      return;
    }
    state_ = State::connected;
    connected_at_us_ = loop_.now_us();
    watch_->set_interest(loop::FdWatch::readable | (out_.empty() ? 0 : 2));
    if (listener_ != nullptr) listener_->on_line_signal(LineSignal::far_answered);
    return;
  }
  if ((ready & loop::FdWatch::writable) != 0) write_out();
  if ((ready & loop::FdWatch::readable) != 0) read_connection();
}

// Each decoded byte is passed on according to the state at that moment, so a listener that hangs
// up midway gets no more of this read.
void TcpLine::read_connection() {
  std::uint8_t buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means the peer closed; a read error other than the two above is treated the same way.
  if (n <= 0) {
    connection_ended();
    return;
  }
  std::string reply;
  for (ssize_t i = 0; i < n; ++i) {
    std::optional<std::uint8_t> byte = buffer[i];
    if (options_.telnet) byte = decoder_.take(buffer[i], reply);
    if (!byte) continue;
    if (caller_ && first_bytes_.size() < first_bytes_kept) first_bytes_ += static_cast<char>(*byte);
    if (state_ == State::ringing || deliver_early_) {
      if (early_.size() < early_limit_bytes) early_.push_back(*byte);
    } else if (state_ == State::connected && listener_ != nullptr) {
      listener_->on_line_byte({*byte, rate_, false});
    }
  }
  // Telnet replies skip the pacing and go ahead of bytes still in pace_queue_. While the line
  // rings write_out() sends nothing, and they wait in out_.
  if (!reply.empty()) {
    out_ += reply;
    write_out();
  }
}

void TcpLine::connection_ended() {
  const State before = state_;
  // With the default window of 5 s, a far end that sends BUSY and closes after 1 s was busy; one
  // that closes after 6 s only loses its carrier.
  const bool busy = caller_ && first_bytes_.find("BUSY") != std::string::npos &&
                    loop_.now_us() - connected_at_us_ <= options_.busy_window_us;
  close_connection();
  if (before == State::ringing) {
    ring_timer_.cancel();
    state_ = State::on_hook;
    if (listener_ != nullptr) {
      if (ring_on_) listener_->on_line_signal(LineSignal::ring_off);
      listener_->on_line_signal(LineSignal::caller_gone);
    }
    ring_on_ = false;
    return;
  }
  state_ = State::dead;
  if (listener_ == nullptr) return;
  // A busy notice ends a call that is still in its handshake as busy; a
  // modem that has gone online already (the notice came after it) hears the
  // carrier go.
  if (busy) listener_->on_line_signal(LineSignal::far_busy);
  listener_->on_line_signal(LineSignal::carrier_off);
}

void TcpLine::write_out() {
  while (fd_ >= 0 && !out_.empty() && state_ == State::connected) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. A partial
    // send keeps the rest in out_.
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    return;  // the read side reports the end of the connection
  }
  if (watch_ && state_ == State::connected) {
    watch_->set_interest(loop::FdWatch::readable | (out_.empty() ? 0 : 2));
  }
  if (listener_ != nullptr && transmit_idle()) listener_->on_line_writable();
}

bool TcpLine::transmit_idle() const {
  return pace_queue_.size() < pace_queue_bytes && out_.size() < out_limit_bytes;
}

void TcpLine::transmit(std::uint8_t byte) {
  if (state_ != State::connected || rate_ == 0) return;
  if (pace_queue_.empty()) {
    const loop::micros now = loop_.now_us();
    // At 9600 bit/s, 96 bytes occupy the wire for 100 ms. If the next byte comes after 150 ms,
    // keeping the old run would count the idle 50 ms as credit and let 48 bytes leave at once.
    if (now > run_start_us_ + line::LineModel::wire_time_us(run_bytes_, rate_)) {
      // The wire was idle: a new run starts now.
      run_start_us_ = now;
      run_bytes_ = 0;
    }
  }
  pace_queue_.push_back(byte);
  if (!pace_timer_.active()) schedule_pace();
}

void TcpLine::schedule_pace() {
  // A device clock: on the loop's grid, so that the bytes that fell due
  // meanwhile leave in one write.
  pace_timer_.start_at(
      loop_.device_wake_us(run_start_us_ + line::LineModel::wire_time_us(run_bytes_ + 1, rate_)));
}

void TcpLine::pace() {
  const loop::micros now = loop_.now_us();
  // Bytes due since the run began, rounded down: 10 ms at 14400 bit/s gives 14. If the next
  // wake-up comes only at 20 ms, 28 are due and the missing 14 leave together.
  const std::uint64_t due = static_cast<std::uint64_t>(now - run_start_us_) * rate_ / 10 / 1000000;
  while (run_bytes_ < due && !pace_queue_.empty()) {
    const std::uint8_t byte = pace_queue_.front();
    pace_queue_.pop_front();
    ++run_bytes_;
    if (options_.telnet) {
      telnet::encode(byte, out_);
    } else {
      out_ += static_cast<char>(byte);
    }
  }
  if (!pace_queue_.empty()) schedule_pace();
  write_out();
}

// The watch goes before the descriptor, so the loop never watches a number the system may reuse.
// state_ is left alone; callers set it.
void TcpLine::close_connection() {
  watch_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  out_.clear();
}

void TcpLine::on_hook() {
  close_connection();
  ring_timer_.cancel();
  ring_on_ = false;
  pace_queue_.clear();
  pace_timer_.cancel();
  rate_ = 0;
  early_.clear();
  deliver_early_ = false;
  // Signals of the old call must not reach the modem in its next one; a flush timer still running
  // then finds nothing to deliver.
  signals_.clear();
  state_ = State::on_hook;
}

}  // namespace qrv::modem
