// qrvw: the windowed station, in real time, in the current directory.
//
// The command line says what the machine around the station is (command_line.h):
// which endpoint each of Com1..Com4 is, and whether there is a display. The
// station itself is configured only by its `setup` file.
//
// SIGINT and SIGTERM close the main window as the user's close button would:
// the close is handled once the piece of work that runs (if any) is over, so a
// call in progress is not cut in the middle of a file. A second signal ends
// the program at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/assertion.h"
#include "platform/line/tty_endpoint.h"
#include "platform/loop/real_loop.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/tcp_line.h"
#include "platform/modem/trace.h"
#include "platform/winapi/x11_presenter.h"
#include "win/command_line.h"
#include "win/station.h"

// A failed engine assertion is a fault of this program: it stops at once, so
// that nothing more is sent or written with the value that broke it.
void qrv::engine::engine_assertion_failed(const char* file, int line) {
  std::fprintf(stderr, "qrvw: internal error: engine assertion failed at %s:%d\n", file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {

using namespace qrv;

int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
  // A second signal takes the default way out.
  ::signal(number, SIG_DFL);
  errno = saved;
}

// One Com port's endpoint and what it is built on.
struct PortParts {
  std::unique_ptr<modem::TcpLine> line;
  std::unique_ptr<modem::HayesModem> modem;
  std::unique_ptr<line::TtyEndpoint> tty;
  std::FILE* trace = nullptr;
  line::Endpoint* endpoint() const {
    if (modem) return modem.get();
    return tty.get();
  }
  ~PortParts() {
    modem.reset();
    line.reset();
    if (trace != nullptr && trace != stderr) std::fclose(trace);
  }
};

void make_port(loop::RealLoop& loop, int index, const win::PortSpec& mapping, PortParts& parts) {
  const std::string name = "Com" + std::to_string(index + 1);
  switch (mapping.kind) {
    case win::PortSpec::Kind::none:
      return;
    case win::PortSpec::Kind::tty: {
      line::TtyOptions options;
      options.device = mapping.device;
      options.hardware_flow_control = mapping.crtscts;
      line::TtyOpenResult opened = line::open_tty(loop, options);
      if (!opened.endpoint) {
        // The port then fails to open as a port held by another program does.
        std::fprintf(stderr, "qrvw: %s: %s\n", name.c_str(), opened.error.c_str());
        return;
      }
      parts.tty = std::move(opened.endpoint);
      return;
    }
    case win::PortSpec::Kind::modem: {
      parts.line = std::make_unique<modem::TcpLine>(loop, mapping.line);
      if (!parts.line->error().empty()) {
        std::fprintf(stderr, "qrvw: %s: %s\n", name.c_str(), parts.line->error().c_str());
        parts.line.reset();
        return;
      }
      modem::HayesModemOptions options = mapping.modem;
      options.name = "virtual modem on " + name;
      parts.modem = std::make_unique<modem::HayesModem>(loop, *parts.line, options);
      if (!mapping.trace_path.empty()) {
        parts.trace =
            mapping.trace_path == "-" ? stderr : std::fopen(mapping.trace_path.c_str(), "w");
        if (parts.trace == nullptr) {
          std::fprintf(stderr, "qrvw: %s: cannot write %s: %s\n", name.c_str(),
                       mapping.trace_path.c_str(), std::strerror(errno));
        } else {
          std::FILE* file = parts.trace;
          parts.modem->trace().set_writer([file](const modem::TraceEntry& entry) {
            std::fprintf(file, "%s\n", modem::format_trace_entry(entry).c_str());
            std::fflush(file);
          });
        }
      }
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool phonebook_present = ::access("phonebook", R_OK) == 0;
  const win::CommandLine command_line = win::parse_command_line(args, phonebook_present);
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "qrvw: %s (try --help)\n", command_line.error.c_str());
    return 2;
  }
  if (command_line.help) {
    std::printf("%s\nPorts with this command line:\n%s", win::usage_text().c_str(),
                win::describe_ports(command_line).c_str());
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);

  loop::RealLoop& loop = loop::RealLoop::instance();
  PortParts ports[4];
  win::StationConfig config;
  for (int i = 0; i < 4; ++i) {
    make_port(loop, i, command_line.com[static_cast<std::size_t>(i)], ports[i]);
    config.com[static_cast<std::size_t>(i)] = ports[i].endpoint();
  }
  for (int i = 0; i < 4; ++i) {
    const modem::TcpLine* line = ports[i].line.get();
    if (line != nullptr && line->listen_port() != 0) {
      std::fprintf(stderr, "qrvw: Com%d takes calls on port %u\n", i + 1, line->listen_port());
    }
  }

  config.directory = ".";
  config.show_command = command_line.minimized ? winapi::SW_SHOWMINIMIZED : winapi::SW_SHOWNORMAL;
  config.desktop.screen_width = command_line.screen_width;
  config.desktop.screen_height = command_line.screen_height;
  const char* display =
      command_line.display.empty() ? std::getenv("DISPLAY") : command_line.display.c_str();
  if (!command_line.headless && display != nullptr && display[0] != '\0') {
    std::string error;
    std::unique_ptr<winapi::X11Presenter> x11 = winapi::X11Presenter::open(display, &error);
    if (x11) {
      x11->set_console_to_stdout(true);
      config.presenter = std::move(x11);
    } else {
      std::fprintf(stderr, "qrvw: no display (%s); running headless\n", error.c_str());
    }
  }

  win::QrvwStation station(loop, std::move(config));

  // Signals reach the loop through a pipe, and close the window from there.
  std::unique_ptr<loop::FdWatch> signal_watch;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    signal_watch = std::make_unique<loop::FdWatch>(
        loop, signal_pipe[0], loop::FdWatch::readable, [&station](unsigned) {
          char sink[16];
          while (::read(signal_pipe[0], sink, sizeof sink) > 0) {
          }
          station.request_close();
        });
    ::signal(SIGINT, on_signal);
    ::signal(SIGTERM, on_signal);
  }

  const int code = station.run();
  std::fflush(stdout);
  return code;
}
