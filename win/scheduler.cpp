// The scheduler: CMainWindow::OnTimer.
//
// The first tick runs the start-up sequence (setup file, port, modem); every
// later tick looks whether the modem has sent a byte, which means the phone
// rings, and answers the call, or else counts the tick and now and then scans
// the outgoing queue: the new-files scan at idle ticks 5, 10, 15 and 20, the
// full scan at 22, after which the count starts again.
//
// Every tick also looks at the host clock: when it has left the range that a
// DOS date holds (the engine's clock is then held at the end of the range),
// or come back into it, the console says so once.
//
// A piece of work runs to its end inside the handler. The timer is stopped
// for it and started again afterwards with the full period, so timer messages
// never pile up, the handler is never entered twice, and time spent on work
// is not counted as idle time.
//
// After every tick the station's status file gets the forecast of the next
// scans (win/station_status.h), written only when it changed.
#include "win/main_window.h"

#include <string>

namespace qrv::win {

using namespace winapi;

namespace {

constexpr std::uint16_t scan_new_every = 5;
constexpr std::uint16_t scan_full_at = 22;
constexpr std::int16_t scan_mode_new = 1;
constexpr std::int16_t scan_mode_full = 0;

const char* port_name(std::int16_t port_number) {
  switch (port_number) {
    case 1:
      return "Com1";
    case 2:
      return "Com2";
    case 3:
      return "Com3";
    default:
      return "Com4";
  }
}

}  // namespace

void CMainWindow::report(Work work) {
  if (context_.on_work) context_.on_work(work, m_nIdleTicks);
}

void CMainWindow::publish_idle() {
  // The idle ticks to the next scans, by the rules above: new-files scans at
  // the multiples of 5 below the full scan at 22, which starts the count
  // again.
  const int idle = m_nIdleTicks;
  const int to_full = scan_full_at - idle;
  int to_new = scan_new_every - idle % scan_new_every;
  if (idle + to_new >= scan_full_at) to_new = to_full + scan_new_every;
  // The next tick comes a whole period after this one's work.
  const std::int64_t tick_s = tick_period_ms / 1000;
  StationStatus& status = context_.platform.status();
  status.idle(to_new * tick_s, to_full * tick_s);
  if (const char* error = status.new_write_error(); error != nullptr && context_.on_notice) {
    const std::string notice = std::string("status file not written: ") + error;
    context_.on_notice(notice.c_str());
  }
}

void CMainWindow::note_clock_range(bool console_begun) {
  const char* notice = context_.platform.clock_notice();
  if (notice == nullptr) return;
  if (context_.on_notice) context_.on_notice(notice);
  engine::Engine& engine = context_.engine;
  if (!console_begun) engine.con_begin();
  engine.con_line(notice);
  if (!console_begun) engine.con_end();
}

void CMainWindow::fail_startup(const char* text) {
  context_.startup_failed = true;
  EnableHardwareInput(TRUE);
  MessageBox(text, nullptr, MB_OK);
  PostMessage(WM_CLOSE);
  context_.engine.con_end();
}

void CMainWindow::OnTimer(UINT) {
  engine::Engine& engine = context_.engine;
  if (m_bFirstTick == 1) {
    KillTimer(m_nTimerId);
    report(Work::startup);
    context_.platform.status().starting();
    engine.con_begin();
    note_clock_range(true);
    if (engine.read_setup() == 0) {
      if (context_.on_notice) context_.on_notice(context_.platform.setup_notice().c_str());
      engine.delay_ticks(setup_error_pause_ticks);
      fail_startup("Error in SETUP file");
      return;
    }
    // What a reception cut short by the end of the program left behind.
    engine.remove_partial_file();
    const engine::SetupInfo& setup = engine.setup_info;
    const std::int16_t flow = setup.no_flow_control != 0 ? 0 : 1;
    const std::int16_t opened =
        context_.platform.serial().com_open(port_name(setup.port_number), flow);
    engine.com_set_trace(setup.trace_option);
    if (opened != 0) {
      fail_startup("Communication Port not ready");
      return;
    }
    switch (engine.modem_reset()) {
      case engine::Engine::ModemResetOutcome::reset_failed:
        fail_startup("Modem reset failed");
        return;
      case engine::Engine::ModemResetOutcome::setup_failed:
        fail_startup("Modem setup failed");
        return;
      case engine::Engine::ModemResetOutcome::ready:
        break;
    }
    m_bFirstTick = 0;
    // The first con_end leaves the start-up dialogue on the screen.
    engine.con_end();
    CloseWindow();
    restart_timer();
    report(Work::started);
    publish_idle();
    return;
  }

  note_clock_range(false);
  if (engine.com_get_byte(0) >= 0) {
    // A call is coming in. answer_call reads the modem's further replies
    // itself; the byte just taken is not handed on.
    KillTimer(m_nTimerId);
    report(Work::answer);
    engine.con_begin();
    engine.answer_call();
    engine.con_end();
    restart_timer();
    publish_idle();
    return;
  }

  m_nIdleTicks += 1;
  if (m_nIdleTicks % scan_new_every == 0) {
    KillTimer(m_nTimerId);
    report(Work::scan_new);
    engine.scan_queue(scan_mode_new);
    restart_timer();
  } else if (m_nIdleTicks >= scan_full_at) {
    KillTimer(m_nTimerId);
    report(Work::scan_full);
    m_nIdleTicks = 0;
    engine.scan_queue(scan_mode_full);
    restart_timer();
  }
  publish_idle();
}

}  // namespace qrv::win
