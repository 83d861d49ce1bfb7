// qrv-modem: one virtual Hayes modem on a pseudo-terminal, or on a TCP port for
// DOSBox's nullmodem serial port, calling and taking calls over TCP.
//
// With --dosbox-listen the station side is a TCP port in the stream of
// DOSBox's "nullmodem" serial port (platform/modem/nullmodem_port.h): DOSBox,
// set up with "serial1=nullmodem server:HOST port:PORT", connects to it at
// start, and its DTR and RTS reach the modem.
//
// Otherwise any serial program on the machine can open the pseudo-terminal
// the program prints (or the symlink given with --link) and talk to the modem
// as to a modem on a serial port. A pseudo-terminal carries no modem-control
// lines, so DTR reads as on while some program has the terminal open at a
// speed other than B0; closing it or setting B0 drops DTR. Neither is
// reported by the pseudo-terminal, so the modem looks every 100 ms.
//
// The pseudo-terminal gives no flow control either: while the modem's buffer
// towards the line is full (CTS off) the program stops reading, and the
// terminal's own buffer holds the writer back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/device_link.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/nullmodem_port.h"
#include "platform/modem/tcp_line.h"
#include "tools/common/args.h"

namespace {

using namespace qrv;

loop::RealLoop* the_loop = nullptr;
void on_signal(int) {
  if (the_loop != nullptr) the_loop->request_stop();
}

constexpr const char* usage =
    "usage: qrv-modem [options]\n"
    "  --listen HOST:PORT     take calls on this address (port 0: any free port)\n"
    "  --phonebook FILE       numbers to dial: lines \"number = host:port\"\n"
    "  --link PATH            make PATH a symlink to the pseudo-terminal\n"
    "  --dosbox-listen HOST:PORT\n"
    "                         no pseudo-terminal: serve the station side on this\n"
    "                         address for DOSBox's COM port, configured as\n"
    "                         serial1=nullmodem server:HOST port:PORT\n"
    "  --rate BPS             highest line rate, 300 to 115200 (default 14400)\n"
    "  --handshake-ms MS      carrier negotiation time, 0 to 60000 (default 3000)\n"
    "  --connect-suffix TEXT  appended to CONNECT <rate>, e.g. /ARQ\n"
    "  --spaced-no-dial-tone  say NO DIAL TONE instead of NO DIALTONE\n"
    "  --progress             print DIALTONE and RINGING while dialling\n"
    "  --accept-unknown       answer OK to commands the modem does not know\n"
    "  --no-answer-text       report NO ANSWER when the far end rings out\n"
    "  --telnet               telnet framing on the TCP connection\n"
    "  --init TEXT            commands run at start, e.g. \"S0=1\"\n"
    "  --trace FILE           write the port trace to FILE (- for stderr)\n"
    "  --help                 this text\n"
    "Why a dialled call leads nowhere (a number missing from the phonebook, a\n"
    "refused connection) is told on standard error; the program on the terminal\n"
    "sees NO CARRIER.\n";

// A wrong command line: one line on standard error, status 2.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "qrv-modem: %s (try --help)\n", why.c_str());
  std::exit(2);
}

// The value of a numeric option, which must lie in [low, high].
std::uint32_t number_option(const tools::Args& args, const char* name, std::uint32_t fallback,
                            std::uint32_t low, std::uint32_t high) {
  const std::string* text = args.value(name);
  if (text == nullptr) return fallback;
  const bool digits = !text->empty() && text->size() <= 9 &&
                      text->find_first_not_of("0123456789") == std::string::npos;
  const unsigned long value = digits ? std::stoul(*text) : 0;
  if (!digits || value < low || value > high) {
    refuse(std::string("--") + name + ": \"" + *text + "\" is not a number from " +
           std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t termios_rate(speed_t speed) {
  switch (speed) {
    case B300:
      return 300;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 115200;
  }
}

class PtyBridge {
 public:
  PtyBridge(loop::RealLoop& loop, int master, modem::HayesModem& modem)
      : loop_(loop),
        master_(master),
        modem_(modem),
        watch_(loop, master, 0, [this](unsigned ready) { on_ready(ready); }),
        check_timer_(loop, [this] { check(); }),
        to_pty_timer_(loop, [this] { to_pty(); }) {
    modem_.set_rts(true);
    // The modem reports every byte as it comes; what comes in one go (a read
    // from the line) goes to the terminal in one write, once the loop is
    // back from the callback that brought it.
    modem_.readable().set_listener([this] {
      if (!to_pty_timer_.active()) to_pty_timer_.start_after(0);
    });
    modem_.lines_changed().set_listener([this] { update_interest(); });
    check();
  }

 private:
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
        if (dtr) modem_.set_rate(termios_rate(speed));
      }
    }
    modem_.set_dtr(dtr);
    update_interest();
    check_timer_.start_after(loop::ms_to_us(100));
  }

  void update_interest() {
    unsigned interest = 0;
    if (open_ && modem_.modem_lines().cts) interest |= loop::FdWatch::readable;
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
      modem_.set_dtr(false);
      update_interest();
      return;
    }
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
      const std::size_t taken = modem_.send({buffer + sent, static_cast<std::size_t>(n) - sent});
      if (taken == 0) break;
      sent += taken;
    }
    update_interest();
  }

  void to_pty() {
    std::uint8_t buffer[4096];
    for (;;) {
      if (pending_.empty()) {
        const std::size_t n = modem_.receive(buffer);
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

  loop::RealLoop& loop_;
  int master_;
  modem::HayesModem& modem_;
  loop::FdWatch watch_;
  loop::Timer check_timer_;
  loop::Timer to_pty_timer_;
  bool open_ = false;
  std::string pending_;
};

// Makes the pseudo-terminal (raw, at 115200); -1 when that fails, with the
// reason on stderr.
int open_pty(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "qrv-modem: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
    return -1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  slave = ptsname(master);
  // The terminal starts raw: no echo, no line editing, no CR/LF translation.
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(master, TCSANOW, &t);
  }
  return master;
}

}  // namespace

int main(int argc, char** argv) {
  tools::Args args;
  std::string error;
  if (!tools::parse_args(
          std::vector<std::string>(argv + 1, argv + argc),
          {"listen", "phonebook", "link", "dosbox-listen", "rate", "handshake-ms", "connect-suffix",
           "init", "trace"},
          {"spaced-no-dial-tone", "progress", "accept-unknown", "no-answer-text", "telnet", "help"},
          args, error)) {
    refuse(error);
  }
  if (args.flag("help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (!args.positional.empty()) refuse("unexpected argument \"" + args.positional[0] + "\"");
  const auto text = [&](const char* name) {
    const std::string* value = args.value(name);
    return value == nullptr ? std::string() : *value;
  };

  modem::TcpLineOptions line_options;
  line_options.listen = text("listen");
  line_options.phonebook_path = text("phonebook");
  line_options.telnet = args.flag("telnet");
  modem::HayesModemOptions modem_options;
  modem_options.pace_port = false;
  modem_options.name = "qrv-modem";
  modem::Dialect& dialect = modem_options.dialect;
  dialect.max_line_rate = number_option(args, "rate", dialect.max_line_rate, 300, 115200);
  dialect.handshake_us = loop::ms_to_us(number_option(
      args, "handshake-ms", static_cast<std::uint32_t>(dialect.handshake_us / 1000), 0, 60000));
  if (args.has("connect-suffix")) dialect.connect_suffix = text("connect-suffix");
  dialect.spaced_no_dial_tone = args.flag("spaced-no-dial-tone");
  dialect.progress_texts = args.flag("progress");
  dialect.accept_unknown_commands = args.flag("accept-unknown");
  dialect.report_no_answer = args.flag("no-answer-text");
  const std::string link_path = text("link");
  const std::string dosbox_listen = text("dosbox-listen");
  const std::string trace_path = text("trace");
  const std::string init = text("init");
  if (!dosbox_listen.empty() && !link_path.empty()) {
    refuse("--link names a pseudo-terminal, and --dosbox-listen has none");
  }

  int master = -1;
  std::string slave;
  line::DeviceLink link;
  if (dosbox_listen.empty()) {
    master = open_pty(slave);
    if (master < 0) return 1;
    if (!link_path.empty()) {
      if (error = link.make(link_path, slave); !error.empty()) {
        std::fprintf(stderr, "qrv-modem: --link: %s\n", error.c_str());
        return 1;
      }
    }
  }

  loop::RealLoop loop;
  the_loop = &loop;
  modem::TcpLine line(loop, line_options);
  if (!line.error().empty()) {
    std::fprintf(stderr, "qrv-modem: %s\n", line.error().c_str());
    return 1;
  }
  line.set_notice_listener(
      [](const std::string& notice) { std::fprintf(stderr, "qrv-modem: %s\n", notice.c_str()); });
  modem::HayesModem modem(loop, line, modem_options);
  std::FILE* trace_file = nullptr;
  if (!trace_path.empty()) {
    trace_file = trace_path == "-" ? stderr : std::fopen(trace_path.c_str(), "w");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "qrv-modem: cannot write %s: %s\n", trace_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
    modem.trace().set_writer([trace_file](const modem::TraceEntry& entry) {
      std::fprintf(trace_file, "%s\n", modem::format_trace_entry(entry).c_str());
      std::fflush(trace_file);
    });
  }
  if (!init.empty()) {
    // Run the start-up commands as if typed, without a station to see the
    // replies.
    const std::string line_text = "AT" + init + "\r";
    modem.set_dtr(true);
    modem.send({reinterpret_cast<const std::uint8_t*>(line_text.data()), line_text.size()});
    std::uint8_t sink[256];
    while (modem.receive(sink) > 0) {
    }
  }
  std::unique_ptr<PtyBridge> pty_bridge;
  std::unique_ptr<modem::NullmodemPort> dosbox_port;
  if (dosbox_listen.empty()) {
    pty_bridge = std::make_unique<PtyBridge>(loop, master, modem);
    std::printf("pty %s\n", slave.c_str());
    if (!link_path.empty()) std::printf("link %s\n", link_path.c_str());
  } else {
    dosbox_port = std::make_unique<modem::NullmodemPort>(loop, modem, dosbox_listen);
    if (!dosbox_port->error().empty()) {
      std::fprintf(stderr, "qrv-modem: %s\n", dosbox_port->error().c_str());
      return 1;
    }
    dosbox_port->set_notice_listener([](const std::string& text) {
      std::fprintf(stderr, "qrv-modem: DOSBox port: %s\n", text.c_str());
    });
    std::printf("dosbox listening %u\n", dosbox_port->listen_port());
  }
  if (line.listen_port() != 0) std::printf("listening %u\n", line.listen_port());
  std::fflush(stdout);

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  while (!loop.stop_requested()) loop.wait(loop::forever, nullptr);
  link.remove();
  if (trace_file != nullptr && trace_file != stderr) std::fclose(trace_file);
  return 0;
}
