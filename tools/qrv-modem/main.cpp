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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hosted/pty.h"
#include "hosted/signals.h"
#include "hosted/version.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/nullmodem_port.h"
#include "platform/modem/tcp_line.h"

namespace {

using namespace qrv;

void usage() {
  std::fprintf(stderr,
               "usage: qrv-modem [options]\n"
               "  --listen HOST:PORT     take calls on this address (port 0: any free port)\n"
               "  --phonebook FILE       numbers to dial: lines \"number = host:port\"\n"
               "  --link PATH            make PATH a symlink to the pseudo-terminal\n"
               "  --dosbox-listen HOST:PORT\n"
               "                         no pseudo-terminal: serve the station side on this\n"
               "                         address for DOSBox's COM port, configured as\n"
               "                         serial1=nullmodem server:HOST port:PORT\n"
               "  --rate BPS             highest line rate (default 14400)\n"
               "  --handshake-ms MS      carrier negotiation time (default 3000)\n"
               "  --connect-suffix TEXT  appended to CONNECT <rate>, e.g. /ARQ\n"
               "  --spaced-no-dial-tone  say NO DIAL TONE instead of NO DIALTONE\n"
               "  --progress             print DIALTONE and RINGING while dialling\n"
               "  --accept-unknown       answer OK to commands the modem does not know\n"
               "  --no-answer-text       report NO ANSWER when the far end rings out\n"
               "  --telnet               telnet framing on the TCP connection\n"
               "  --init TEXT            commands run at start, e.g. \"S0=1\"\n"
               "  --trace FILE           write the port trace to FILE (- for stderr)\n"
               "  --version              the program's name and version\n");
}

}  // namespace

int main(int argc, char** argv) {
  modem::TcpLineOptions line_options;
  modem::HayesModemOptions modem_options;
  modem_options.pace_port = false;
  modem_options.name = "qrv-modem";
  std::string link_path;
  std::string dosbox_listen;
  std::string trace_path;
  std::string init;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--listen") {
      line_options.listen = value();
    } else if (arg == "--phonebook") {
      line_options.phonebook_path = value();
    } else if (arg == "--link") {
      link_path = value();
    } else if (arg == "--dosbox-listen") {
      dosbox_listen = value();
    } else if (arg == "--rate") {
      modem_options.dialect.max_line_rate = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (arg == "--handshake-ms") {
      modem_options.dialect.handshake_us = loop::ms_to_us(std::stol(value()));
    } else if (arg == "--connect-suffix") {
      modem_options.dialect.connect_suffix = value();
    } else if (arg == "--spaced-no-dial-tone") {
      modem_options.dialect.spaced_no_dial_tone = true;
    } else if (arg == "--progress") {
      modem_options.dialect.progress_texts = true;
    } else if (arg == "--accept-unknown") {
      modem_options.dialect.accept_unknown_commands = true;
    } else if (arg == "--no-answer-text") {
      modem_options.dialect.report_no_answer = true;
    } else if (arg == "--telnet") {
      line_options.telnet = true;
    } else if (arg == "--init") {
      init = value();
    } else if (arg == "--trace") {
      trace_path = value();
    } else if (arg == "--version") {
      std::printf("qrv-modem %s\n", hosted::program_version);
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  if (!dosbox_listen.empty() && !link_path.empty()) {
    std::fprintf(stderr,
                 "qrv-modem: --link names a pseudo-terminal, and --dosbox-listen has none\n");
    return 2;
  }
  std::unique_ptr<hosted::PseudoTerminal> terminal;
  if (dosbox_listen.empty()) {
    std::string error;
    terminal = hosted::PseudoTerminal::open(link_path, error);
    if (!terminal) {
      std::fprintf(stderr, "qrv-modem: %s\n", error.c_str());
      return 1;
    }
  }

  loop::RealLoop loop;
  modem::TcpLine line(loop, line_options);
  if (!line.error().empty()) {
    std::fprintf(stderr, "qrv-modem: %s\n", line.error().c_str());
    return 1;
  }
  modem::HayesModem modem(loop, line, modem_options);
  std::FILE* trace_file = nullptr;
  if (!trace_path.empty()) {
    trace_file = trace_path == "-" ? stderr : std::fopen(trace_path.c_str(), "w");
    if (trace_file != nullptr) {
      modem.trace().set_writer([trace_file](const modem::TraceEntry& entry) {
        std::fprintf(trace_file, "%s\n", modem::format_trace_entry(entry).c_str());
        std::fflush(trace_file);
      });
    }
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
  std::unique_ptr<hosted::PtyBridge> pty_bridge;
  std::unique_ptr<modem::NullmodemPort> dosbox_port;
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
    dosbox_port->set_notice_listener([](const std::string& text) {
      std::fprintf(stderr, "qrv-modem: DOSBox port: %s\n", text.c_str());
    });
    std::printf("dosbox listening %u\n", dosbox_port->listen_port());
  }
  if (line.listen_port() != 0) std::printf("listening %u\n", line.listen_port());
  std::fflush(stdout);

  hosted::StopSignals stop_signals(loop, [&loop] { loop.request_stop(); });
  hosted::ignore_broken_pipes();
  while (!loop.stop_requested()) loop.wait(loop::forever, nullptr);
  if (trace_file != nullptr && trace_file != stderr) std::fclose(trace_file);
  return 0;
}
