/*
 * Wires a desktop, a platform, an engine and the program object into one station and runs the
 * program on them. The constructor connects the parts before run() enters the program, and
 * requests to close reach the program as a posted window message. A stop is first recorded in the
 * platform, so it already holds when the window gets that message.
 */
#include "win/station.h"

#include "hosted/clock.h"
#include "platform/winapi/comm_port.h"

namespace qrv::win {

using namespace winapi;

QrvwStation::QrvwStation(loop::Loop& loop, StationConfig config)
    : desktop_(loop, config.desktop),
      platform_(loop, config.directory),
      engine_(platform_, engine::Variant::windowed),
      context_{engine_, platform_, false, std::move(config.on_work), std::move(config.on_notice)},
      app_(context_),
      show_command_(config.show_command) {
  if (config.presenter) desktop_.set_presenter(std::move(config.presenter));
  desktop_.set_icon_resource(2, qrvw_icon());
  for (int i = 0; i < CommPorts::port_count; ++i) {
    desktop_.comm_ports().bind(i, config.com[static_cast<std::size_t>(i)]);
  }
  platform_.serial().bind(engine_);
  // config.on_notice was moved into context_ in the initialiser list, so the callback has to come
  // from context_.
  platform_.set_notice(context_.on_notice);
  if (config.console_log_lines) {
    platform_.console().log_lines(
        [&loop] { return hosted::format_local_time(loop.local_time()) + " "; });
  }
  // The data files are in the directory the station runs in.
  engine_.set_base_dir("");
}

QrvwStation::~QrvwStation() {
  // A program that was stopped before its window closed: the window goes
  // without messages, and the port is closed while its Desktop still exists.
  if (app_.m_pMainWnd != nullptr) {
    delete app_.m_pMainWnd;
    app_.m_pMainWnd = nullptr;
  }
  SerialAdapter& serial = platform_.serial();
  if (serial.is_open()) {
    // port_id() is asked while the adapter still has the port open, before abandon().
    desktop_.comm_ports().port(serial.port_id()).close();
    serial.abandon();
  }
}

int QrvwStation::run() {
  const int code = AfxWinMain(app_, show_command_);
  // A failed start-up gives 1 whatever code the program returned.
  return context_.startup_failed ? 1 : code;
}

void QrvwStation::request_close() {
  CMainWindow* window = main_window();
  if (window == nullptr) return;
  desktop_.post(MSG{window->m_hWnd, WM_CLOSE, 0, 0, 0});
}

void QrvwStation::request_stop(const std::string& why, loop::micros cancel_after_us) {
  // A second request neither moves the deadline nor repeats the notice.
  if (platform_.stop_requested()) return;
  platform_.request_stop(cancel_after_us);
  if (context_.on_notice) {
    // The time is told in whole seconds, rounded down: 2,500,000 us reads as 2 s.
    const std::string line =
        platform_.in_call()
            ? why +
                  ": stopping once the call in progress has ended (cancelling it if it goes on "
                  "for more than " +
                  std::to_string(cancel_after_us / 1'000'000) + " s)"
            : why + ": stopping";
    context_.on_notice(line.c_str());
  }
  request_close();
}

CMainWindow* QrvwStation::main_window() {
  return static_cast<CMainWindow*>(app_.m_pMainWnd);
}

}  // namespace qrv::win
