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
// as to a modem on a serial port (hosted/pty.h says how the terminal stands
// in for the port's lines).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosted/port_spec.h"
#include "hosted/pty.h"
#include "hosted/signals.h"
#include "hosted/version.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/nullmodem_port.h"
#include "platform/modem/tcp_line.h"
#include "tools/common/args.h"

namespace {

using namespace qrv;

// The defaults quoted here are plain text. The values in force come from the modem's dialect
// options, so a change there needs a change here too.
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
    "  --version              the program's name and version\n"
    "Why a dialled call leads nowhere (a number missing from the phonebook, a\n"
    "refused connection) is told on standard error; the program on the terminal\n"
    "sees NO CARRIER.\n";

// A wrong command line: one line on standard error, status 2.
[[noreturn]] void refuse(const std::string& why) {
  // Does not return, so callers need no path for the failed case. Status 2 marks a wrong command
  // line; failures while starting up return 1.
  std::fprintf(stderr, "qrv-modem: %s (try --help)\n", why.c_str());
  std::exit(2);
}

// The value of a numeric option, which must lie in [low, high].
std::uint32_t number_option(const tools::Args& args, const char* name, std::uint32_t fallback,
                            std::uint32_t low, std::uint32_t high) {
  const std::string* text = args.value(name);
  // The fallback is returned without a range test; the limits apply to what the user typed.
  if (text == nullptr) return fallback;
  unsigned long value = 0;
  // `high` is handed to parse_decimal along with the text, and the lower limit is tested here.
  // Text that does not parse and a number that is too small get the same message.
  if (!hosted::parse_decimal(*text, high, value) || value < low) {
    refuse(std::string("--") + name + ": \"" + *text + "\" is not a number from " +
           std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Start-up runs in a fixed order: options, pseudo-terminal, TCP line, modem, trace, start-up
// commands, then the station side, and last the event loop. Modem, line and bridge refer to
// objects made before them, and locals are destroyed in reverse order, so the terminal and the
// loop outlive what uses them. Keep the declarations in this order when adding to them.
int main(int argc, char** argv) {
  tools::Args args;
  std::string error;
  // The first list names the options that take a value, the second the plain flags. A new option
  // needs an entry here as well as in the usage text.
  if (!tools::parse_args(std::vector<std::string>(argv + 1, argv + argc),
                         {"listen", "phonebook", "link", "dosbox-listen", "rate", "handshake-ms",
                          "connect-suffix", "init", "trace"},
                         {"spaced-no-dial-tone", "progress", "accept-unknown", "no-answer-text",
                          "telnet", "help", "version"},
                         args, error)) {
    refuse(error);
  }
  // Help and version are answered before the remaining checks, so they work even beside a stray
  // argument or an option value that is out of range.
  if (args.flag("help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (args.flag("version")) {
    std::printf("qrv-modem %s\n", hosted::program_version);
    return 0;
  }
  if (!args.positional.empty()) refuse("unexpected argument \"" + args.positional[0] + "\"");
  // An absent option and an empty value both give "". Where the difference matters, args.has must
  // be asked.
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
  // The dialect's own value is passed as the fallback, so leaving the option out changes nothing.
  dialect.max_line_rate = number_option(args, "rate", dialect.max_line_rate, 300, 115200);
  // The dialect keeps microseconds and the option is in milliseconds: a stored 3000000 is offered
  // as 3000 and converted back.
  dialect.handshake_us = loop::ms_to_us(number_option(
      args, "handshake-ms", static_cast<std::uint32_t>(dialect.handshake_us / 1000), 0, 60000));
  // Asked with has() so that an explicitly empty suffix replaces the default, while a missing
  // option keeps it.
  if (args.has("connect-suffix")) dialect.connect_suffix = text("connect-suffix");
  dialect.spaced_no_dial_tone = args.flag("spaced-no-dial-tone");
  dialect.progress_texts = args.flag("progress");
  dialect.accept_unknown_commands = args.flag("accept-unknown");
  dialect.report_no_answer = args.flag("no-answer-text");
  const std::string link_path = text("link");
  const std::string dosbox_listen = text("dosbox-listen");
  const std::string trace_path = text("trace");
  const std::string init = text("init");
  // Tested before anything is opened, so a refused command line leaves no terminal or link behind.
  if (!dosbox_listen.empty() && !link_path.empty()) {
    refuse("--link names a pseudo-terminal, and --dosbox-listen has none");
  }
  // Stays null when DOSBox is served; further down this pointer decides which station side is
  // built.
  std::unique_ptr<hosted::PseudoTerminal> terminal;
  if (dosbox_listen.empty()) {
    terminal = hosted::PseudoTerminal::open(error);
    if (!terminal) {
      std::fprintf(stderr, "qrv-modem: %s\n", error.c_str());
      return 1;
    }
    if (!link_path.empty()) {
      if (error = terminal->make_link(link_path); !error.empty()) {
        std::fprintf(stderr, "qrv-modem: --link: %s\n", error.c_str());
        return 1;
      }
    }
  }

  loop::RealLoop loop;
  modem::TcpLine line(loop, line_options);
  // The constructor reports trouble through error(), so this must be looked at before a modem is
  // put on the line.
  if (!line.error().empty()) {
    std::fprintf(stderr, "qrv-modem: %s\n", line.error().c_str());
    return 1;
  }
  line.set_notice_listener(
      [](const std::string& notice) { std::fprintf(stderr, "qrv-modem: %s\n", notice.c_str()); });
  modem::HayesModem modem(loop, line, modem_options);
  std::FILE* trace_file = nullptr;
  if (!trace_path.empty()) {
    // "-" shares stderr with the program's messages; another path is opened for writing and loses
    // its old content. Only fopen can give null here.
    trace_file = trace_path == "-" ? stderr : std::fopen(trace_path.c_str(), "w");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "qrv-modem: cannot write %s: %s\n", trace_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
    // The writer is set before the start-up commands run, so that they appear in the trace too.
    // Each entry is flushed at once, so the file can be followed while the modem runs and keeps
    // its last entries if the process is killed.
    modem.trace().set_writer([trace_file](const modem::TraceEntry& entry) {
      std::fprintf(trace_file, "%s\n", modem::format_trace_entry(entry).c_str());
      std::fflush(trace_file);
    });
  }
  if (!init.empty()) {
    // Run the start-up commands as if typed, without a station to see the
    // replies.
    const std::string line_text = "AT" + init + "\r";
    // No station is attached yet, so this code raises DTR itself before sending. With --init
    // "S0=1" the modem receives "ATS0=1" and a carriage return.
    modem.set_dtr(true);
    modem.send({reinterpret_cast<const std::uint8_t*>(line_text.data()), line_text.size()});
    std::uint8_t sink[256];
    // Reads on until nothing is left, since replies may exceed one buffer. Replies left in the
    // modem would be the first thing the station's program reads.
    while (modem.receive(sink) > 0) {
    }
  }
  std::unique_ptr<hosted::PtyBridge> pty_bridge;
  std::unique_ptr<modem::NullmodemPort> dosbox_port;
  // From here on the modem has its station side: a bridge to the terminal, or the DOSBox port. The
  // bridge is built before the path is printed, so whoever reads the path finds it in service.
  if (terminal) {
    pty_bridge = std::make_unique<hosted::PtyBridge>(loop, *terminal, modem);
    std::printf("pty %s\n", terminal->path().c_str());
    if (!link_path.empty()) std::printf("link %s\n", link_path.c_str());
  } else {
    dosbox_port = std::make_unique<modem::NullmodemPort>(loop, modem, dosbox_listen);
    if (!dosbox_port->error().empty()) {
      std::fprintf(stderr, "qrv-modem: %s\n", dosbox_port->error().c_str());
      return 1;
    }
    dosbox_port->set_notice_listener([](const std::string& notice) {
      std::fprintf(stderr, "qrv-modem: DOSBox port: %s\n", notice.c_str());
    });
    // The number comes from the port object and not from the option, so it is the port actually in
    // use. The same holds for the calling side below, where 0 means there is no port to report.
    std::printf("dosbox listening %u\n", dosbox_port->listen_port());
  }
  if (line.listen_port() != 0) std::printf("listening %u\n", line.listen_port());
  // Output to a pipe is buffered, and the program now waits in the loop; without the flush a
  // script reading the path or port could wait forever.
  std::fflush(stdout);

  // A stop signal only asks the loop to end, so main leaves through the normal path and the
  // objects above are destroyed properly.
  hosted::StopSignals stop_signals(loop, [&loop](int) { loop.request_stop(); });
  hosted::ignore_broken_pipes();
  while (!loop.stop_requested()) loop.wait(loop::forever, nullptr);
  // stderr was not opened here and is left open.
  if (trace_file != nullptr && trace_file != stderr) std::fclose(trace_file);
  return 0;
}
