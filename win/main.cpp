// qrvw: the windowed station, in real time, in the current directory.
//
// The command line says what the machine around the station is (command_line.h):
// which endpoint each of Com1..Com4 is, and whether there is a display. The
// station itself is configured only by its `setup` file.
//
// A station directory takes one station: a second qrvw started in it is
// refused at once (hosted/station_lock.h).
//
// SIGINT, SIGTERM and SIGHUP stop the station (hosted/signals.h): the main
// window is closed as the user's close button would close it, once the piece
// of work that runs (if any) is over, so a call in progress is not cut in the
// middle of a file. The wait is bounded for a service manager: a call still
// going on after the stop timeout is cancelled through the engine's own
// cancel, and one that does not end even then ends the program a little later
// (the kernel releases the station's lock and port; the next start removes
// a partial incoming file). A second signal ends the program at once.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/assertion.h"
#include "hosted/atomic_file.h"
#include "hosted/port.h"
#include "hosted/signals.h"
#include "hosted/station_lock.h"
#include "hosted/version.h"
#include "platform/loop/real_loop.h"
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

using namespace qrv;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool phonebook_present = hosted::default_phonebook_readable();
  const win::CommandLine command_line = win::parse_command_line(args, phonebook_present);
  if (!command_line.error.empty()) {
    std::fprintf(stderr, "qrvw: %s (try --help)\n", command_line.error.c_str());
    return 2;
  }
  if (command_line.version) {
    std::printf("qrvw %s\n", hosted::program_version);
    return 0;
  }
  if (command_line.help) {
    std::printf("%s\nPorts with this command line:\n%s", win::usage_text().c_str(),
                win::describe_ports(command_line).c_str());
    return 0;
  }
  hosted::ignore_broken_pipes();

  // Before any port is taken: a second station in the directory would send
  // the same queued files.
  hosted::StationLock station_lock;
  if (const std::string error = station_lock.acquire("."); !error.empty()) {
    std::fprintf(stderr, "qrvw: %s\n", error.c_str());
    return 1;
  }

  loop::RealLoop& loop = loop::RealLoop::instance();
  hosted::HostPort ports[4];
  hosted::make_ports(loop, "qrvw", command_line.com, ports);
  win::StationConfig config;
  for (int i = 0; i < 4; ++i) config.com[static_cast<std::size_t>(i)] = ports[i].endpoint();
  for (int i = 0; i < 4; ++i) {
    const modem::TcpLine* line = ports[i].line.get();
    if (line != nullptr && line->listen_port() != 0) {
      std::fprintf(stderr, "qrvw: Com%d takes calls on port %u\n", i + 1, line->listen_port());
    }
  }

  // Assigned from a string, not a literal: g++ 12 at -O2 warns falsely
  // (-Wrestrict) on the literal here.
  config.directory = std::string(".");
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

  // The console may be a window nobody watches: what the operator must know
  // goes to standard error as well.
  config.on_notice = [](const char* line) {
    std::fprintf(stderr, "qrvw: %s\n", line);
    std::fflush(stderr);
  };

  config.console_log_lines = !hosted::standard_output_is_terminal();

  win::QrvwStation station(loop, std::move(config));

  const int stop_timeout_s = command_line.stop_timeout_s;
  loop::Timer hard_stop(loop, [stop_timeout_s] {
    std::fflush(stdout);
    std::fprintf(stderr, "qrvw: the call had not ended %d s after the stop; ending now\n",
                 stop_timeout_s + win::stop_hard_margin_s);
    std::fflush(stderr);
    std::_Exit(1);
  });
  hosted::StopSignals stop_signals(loop, [&](int number) {
    station.request_stop(hosted::signal_name(number), loop::s_to_us(stop_timeout_s));
    hard_stop.start_after(loop::s_to_us(stop_timeout_s + win::stop_hard_margin_s));
  });

  const int code = station.run();
  std::fflush(stdout);
  return code;
}
