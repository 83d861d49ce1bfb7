#include "platform/modem/nullmodem_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qrv::modem {

namespace {

// Encoded bytes kept for a socket that does not take them; beyond this the
// Endpoint keeps what it has (its own buffers, and its flow control).
constexpr std::size_t out_limit_bytes = 16384;
// Bytes handed to the Endpoint in one call.
constexpr std::size_t hand_over_bytes = 256;

}  // namespace

NullmodemPort::NullmodemPort(loop::RealLoop& loop, line::Endpoint& endpoint,
                             const std::string& listen)
    : loop_(loop),
      endpoint_(endpoint),
      listen_socket_(loop, listen, [this] { on_listen_ready(); }),
      from_endpoint_timer_(loop, [this] { from_endpoint(); }) {
  // The Endpoint reports every byte as it comes; what comes in one go (a read
  // from the line) goes to DOSBox in one write, once the loop is back from
  // the callback that brought it. Line changes take the same way, so they
  // stay behind the bytes that came before them.
  const auto soon = [this] {
    if (!from_endpoint_timer_.active()) from_endpoint_timer_.start_after(0);
  };
  endpoint_.readable().set_listener(soon);
  endpoint_.lines_changed().set_listener(soon);
  endpoint_.writable().set_listener([this] { hand_over(); });
  // Nothing is connected yet: DTR is off, and RTS on so that what the
  // Endpoint says meanwhile is not kept for the next DOSBox.
  endpoint_.set_dtr(false);
  endpoint_.set_rts(true);
}

NullmodemPort::~NullmodemPort() {
  endpoint_.readable().set_listener({});
  endpoint_.lines_changed().set_listener({});
  endpoint_.writable().set_listener({});
  watch_.reset();
  if (fd_ >= 0) close(fd_);
}

void NullmodemPort::tell(const std::string& text) {
  if (notice_) notice_(text);
}

void NullmodemPort::on_listen_ready() {
  std::string peer;
  const int fd = listen_socket_.accept(&peer);
  if (fd < 0) return;
  if (fd_ >= 0) {
    close(fd);
    tell("refused a second connection from " + peer + " (" + peer_ + " is connected)");
    return;
  }
  fd_ = fd;
  peer_ = peer;
  decoder_ = nullmodem::Decoder{};
  pending_.clear();
  out_.clear();
  lines_sent_ = false;
  watch_ = std::make_unique<loop::FdWatch>(loop_, fd_, loop::FdWatch::readable,
                                           [this](unsigned ready) { on_connection_ready(ready); });
  tell("connected from " + peer_);
  from_endpoint();  // tells DOSBox the lines
}

void NullmodemPort::on_connection_ready(unsigned ready) {
  if ((ready & loop::FdWatch::writable) != 0) {
    flush_socket();
    from_endpoint();
  }
  if ((ready & loop::FdWatch::readable) != 0 && fd_ >= 0) read_connection();
}

void NullmodemPort::read_connection() {
  std::uint8_t buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    connection_ended(n == 0 ? "closed" : "failed");
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (std::optional<nullmodem::Item> item = decoder_.take(buffer[i])) pending_.push_back(*item);
  }
  hand_over();
}

void NullmodemPort::hand_over() {
  // A paced Endpoint may report itself writable from inside send().
  if (in_hand_over_) return;
  in_hand_over_ = true;
  while (!pending_.empty()) {
    const nullmodem::Item item = pending_.front();
    if (item.kind == nullmodem::Item::Kind::lines) {
      pending_.pop_front();
      endpoint_.set_rts((item.value & nullmodem::line_bit::rts_cts) != 0);
      endpoint_.set_dtr((item.value & nullmodem::line_bit::dtr_dsr) != 0);
      continue;
    }
    std::uint8_t data[hand_over_bytes];
    std::size_t n = 0;
    while (n < pending_.size() && n < sizeof data &&
           pending_[n].kind == nullmodem::Item::Kind::data) {
      data[n] = pending_[n].value;
      ++n;
    }
    const std::size_t taken = endpoint_.send({data, n});
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken < n) break;  // the Endpoint's writable() brings us back
  }
  in_hand_over_ = false;
  update_interest();
}

void NullmodemPort::from_endpoint() {
  std::uint8_t buffer[1024];
  for (;;) {
    while (fd_ < 0 || out_.size() < out_limit_bytes) {
      const std::size_t n = endpoint_.receive(buffer);
      if (n == 0) break;
      if (fd_ < 0) continue;  // nobody listens
      for (std::size_t i = 0; i < n; ++i) nullmodem::encode_data(buffer[i], out_);
    }
    endpoint_.lines_changed().clear();
    const line::ModemLines lines = endpoint_.modem_lines();
    if (fd_ >= 0 &&
        (!lines_sent_ || lines.cts != sent_lines_.cts || lines.dsr != sent_lines_.dsr)) {
      std::uint8_t bits = 0;
      if (lines.cts) bits |= nullmodem::line_bit::rts_cts;
      if (lines.dsr) bits |= nullmodem::line_bit::dtr_dsr;
      nullmodem::encode_lines(bits, out_);
      sent_lines_ = lines;
      lines_sent_ = true;
    }
    const std::size_t before = out_.size();
    flush_socket();
    // Go on while the socket takes what the Endpoint still has.
    if (fd_ < 0 || out_.size() == before || endpoint_.received_count() == 0) break;
  }
  update_interest();
}

void NullmodemPort::flush_socket() {
  while (fd_ >= 0 && !out_.empty()) {
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    break;  // full (the watch says when it is not), or failed (the read side tells)
  }
}

void NullmodemPort::connection_ended(const std::string& why) {
  watch_.reset();
  close(fd_);
  fd_ = -1;
  pending_.clear();
  out_.clear();
  tell("connection from " + peer_ + " " + why);
  // The cable is pulled.
  endpoint_.set_dtr(false);
  endpoint_.set_rts(true);
  from_endpoint();
}

void NullmodemPort::update_interest() {
  if (!watch_) return;
  unsigned interest = 0;
  if (pending_.empty()) interest |= loop::FdWatch::readable;
  if (!out_.empty()) interest |= loop::FdWatch::writable;
  watch_->set_interest(interest);
}

}  // namespace qrv::modem
