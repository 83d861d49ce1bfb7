// One whole QRVW station: a Desktop of the Windows-style layer on a loop, its
// Com ports bound to endpoints, the station's primitives on a host directory,
// its engine, and the program (CMainApp) that runs on them.
//
// The executable makes one on the real-time loop in the current directory.
// Tests make one per machine of a virtual world: the station must be made on
// the fiber that will run it (its Desktop belongs to that fiber), and run()
// is the machine's program. Endpoints belong to the caller and must outlive
// the station.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "platform/line/endpoint.h"
#include "platform/loop/loop.h"
#include "platform/winapi/presenter.h"
#include "platform/winapi/winapi.h"
#include "win/main_window.h"
#include "win/win_platform.h"

namespace qrv::win {

struct StationConfig {
  // The host directory of the data files ("." for the current directory).
  std::string directory = ".";
  // Com1..Com4; null is a port the machine does not have.
  std::array<line::Endpoint*, 4> com{};
  // The show command the program is started with.
  int show_command = winapi::SW_SHOWNORMAL;
  winapi::Desktop::Options desktop{};
  // Null: headless, boxes to standard error and the console text to
  // standard output.
  std::unique_ptr<winapi::Presenter> presenter;
  std::function<void(Work, std::uint16_t idle_ticks)> on_work;
  std::function<void(const char* line)> on_notice;
  // The console stream as time-stamped log lines (console_log.h), for a
  // standard output that is no terminal.
  bool console_log_lines = false;
};

class QrvwStation {
 public:
  QrvwStation(loop::Loop& loop, StationConfig config);
  ~QrvwStation();
  QrvwStation(const QrvwStation&) = delete;
  QrvwStation& operator=(const QrvwStation&) = delete;

  // The program, from InitInstance to the end of the message loop. 0 after an
  // ordinary close, 1 after a failed start-up.
  int run();
  // Asks the running program to close, as the user's close button does. May
  // be called from outside the station's machine (a test, a signal watch).
  void request_close();
  // Asks it to stop as a service manager does, telling the operator so with
  // `why` (the signal) in front: the close waits for the call in progress, if
  // any, and the engine starts no further one; a call still going on
  // `cancel_after_us` from now is cancelled (WinPlatform::request_stop).
  // Only the first request counts.
  void request_stop(const std::string& why, loop::micros cancel_after_us);

  winapi::Desktop& desktop() { return desktop_; }
  engine::Engine& engine() { return engine_; }
  WinPlatform& platform() { return platform_; }
  StationContext& context() { return context_; }
  // Null before InitInstance and once the window is gone.
  CMainWindow* main_window();

 private:
  winapi::Desktop desktop_;
  WinPlatform platform_;
  engine::Engine engine_;
  StationContext context_;
  CMainApp app_;
  int show_command_;
};

}  // namespace qrv::win
