// A test client that behaves like DOSBox's COM port set up as
// "serial1=nullmodem server:127.0.0.1 port:P": it connects at once, says
// "all lines off" three times as DOSBox does, and then sends what the DOS
// program would (data with 0xFF doubled, DTR and RTS as line states). What
// comes back is decoded into data and line states. It runs on a RealLoop, so
// a modem in the same process keeps running while the test waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/real_loop.h"
#include "platform/modem/nullmodem_code.h"

namespace qrv::modem {

class DosboxClient {
 public:
  DosboxClient(loop::RealLoop& loop, std::uint16_t port) : loop_(loop), activity_(loop, "dosbox") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A listening socket on loopback completes the connection before it is
    // accepted, so this does not wait for the server's loop.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << errno;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    watch_ = std::make_unique<loop::FdWatch>(loop_, fd_, loop::FdWatch::readable,
                                             [this](unsigned) { on_readable(); });
    std::string hello;
    for (int i = 0; i < 3; ++i) nullmodem::encode_lines(0, hello);
    send_raw(hello);
  }
  ~DosboxClient() { close_connection(); }

  // What the DOS program does with MCR.
  void set_lines(bool dtr, bool rts) {
    std::string out;
    nullmodem::encode_lines(
        (dtr ? nullmodem::line_bit::dtr_dsr : 0) | (rts ? nullmodem::line_bit::rts_cts : 0), out);
    send_raw(out);
  }
  void type(const std::string& text) {
    std::string out;
    for (char c : text) nullmodem::encode_data(static_cast<std::uint8_t>(c), out);
    send_raw(out);
  }
  void send_raw(const std::string& bytes) {
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void close_connection() {
    watch_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Waits until `text` has come as data (consuming up to its end).
  bool expect(const std::string& text, loop::micros timeout_us) {
    return wait_until(timeout_us, [&] {
      const std::size_t at = data_.find(text);
      if (at == std::string::npos) return false;
      data_.erase(0, at + text.size());
      return true;
    });
  }
  // Waits until the last line state received is `bits`.
  bool expect_lines(std::uint8_t bits, loop::micros timeout_us) {
    return wait_until(timeout_us,
                      [&] { return !line_states_.empty() && line_states_.back() == bits; });
  }
  // Waits until at least `n` data bytes are there.
  bool expect_count(std::size_t n, loop::micros timeout_us) {
    return wait_until(timeout_us, [&] { return data_.size() >= n; });
  }
  bool expect_closed(loop::micros timeout_us) {
    return wait_until(timeout_us, [&] { return closed_; });
  }
  void pause_ms(int ms) { loop_.sleep_for(loop::ms_to_us(ms)); }

  std::string& data() { return data_; }
  const std::string& raw() const { return raw_; }
  const std::vector<std::uint8_t>& line_states() const { return line_states_; }
  bool closed() const { return closed_; }

 private:
  template <class Done>
  bool wait_until(loop::micros timeout_us, Done done) {
    const loop::micros until = loop_.now_us() + timeout_us;
    for (;;) {
      if (done()) return true;
      if (loop_.now_us() >= until) return false;
      activity_.clear();
      loop_.wait(until, &activity_);
    }
  }

  void on_readable() {
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      closed_ = true;
      watch_->set_interest(0);
    } else {
      raw_.append(buffer, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        const auto item = decoder_.take(static_cast<std::uint8_t>(buffer[i]));
        if (!item) continue;
        if (item->kind == nullmodem::Item::Kind::data) {
          data_ += static_cast<char>(item->value);
        } else {
          line_states_.push_back(item->value);
        }
      }
    }
    activity_.set();
  }

  loop::RealLoop& loop_;
  loop::Event activity_;
  int fd_ = -1;
  std::unique_ptr<loop::FdWatch> watch_;
  nullmodem::Decoder decoder_;
  std::string raw_;
  std::string data_;
  std::vector<std::uint8_t> line_states_;
  bool closed_ = false;
};

}  // namespace qrv::modem
