// QRVW's application object and main window.
//
// The main window is the program's face and its clock: a blue client area
// with a title line and a notice line, on which the console writes while the
// engine works, and the one timer whose ticks drive all work (scheduler.cpp).
// Closing the window ends the program.
//
// Everything of one station (its engine and its primitives) reaches the
// window through a StationContext, so that several stations can run in one
// process on virtual time, each on its own machine and Desktop.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "platform/winapi/winapi.h"
#include "win/win_platform.h"

namespace qrv::win {

inline constexpr const char* window_title = "QRVW";
inline constexpr const char* title_line = "QRV COMMUNICATION MANAGER  2.04V2";
inline constexpr const char* notice_line = "Unattended message exchange";
inline constexpr int title_line_x = 0;
inline constexpr int title_line_y = 20;
inline constexpr int notice_line_x = 164;
inline constexpr int notice_line_y = 40;
inline constexpr winapi::COLORREF client_color = winapi::RGB(0, 0, 255);

inline constexpr winapi::UINT first_tick_ms = 1000;
inline constexpr winapi::UINT tick_period_ms = 3000;
// How long the reason that read_setup wrote stays on the console before the
// box comes up.
inline constexpr std::int16_t setup_error_pause_ticks = 54;

// What the scheduler starts, for whoever watches it: the pieces of work, and
// `started`, the moment the start-up has succeeded and idle ticks begin.
enum class Work { startup, started, answer, scan_new, scan_full };

struct StationContext {
  engine::Engine& engine;
  WinPlatform& platform;
  // Set when the start-up sequence failed (its box shown, the window closing)
  // or the window could not be created: the program then ends with a failure.
  bool startup_failed = false;
  // Called as each piece of work starts, with the idle count at that moment.
  std::function<void(Work, std::uint16_t idle_ticks)> on_work;
  // Gets each line that the station says to its operator beside the console
  // (qrvw writes them to standard error).
  std::function<void(const char* line)> on_notice;
};

// The window rectangle on a screen of the given size: the middle of the
// screen, integer divisions before the multiplications.
winapi::RECT main_window_rect(int screen_width, int screen_height);

class CMainWindow : public winapi::CFrameWnd {
 public:
  explicit CMainWindow(StationContext& context);

  int OnCreate(winapi::LPCREATESTRUCT create);
  void OnPaint();
  void OnTimer(winapi::UINT timer_id);
  void OnClose();

  winapi::UINT m_nTimerId = 1;
  std::uint16_t m_bFirstTick = 1;
  std::uint16_t m_nIdleTicks = 0;

  DECLARE_MESSAGE_MAP()

 private:
  // Ends a failed start-up: the box, then the close.
  void fail_startup(const char* text);
  void restart_timer() { SetTimer(m_nTimerId, tick_period_ms, nullptr); }
  void report(Work work);
  // The idle state and the forecast of the next scans, to the status file.
  void publish_idle();
  void note_clock_range(bool console_begun);

  StationContext& context_;
};

class CMainApp : public winapi::CWinApp {
 public:
  explicit CMainApp(StationContext& context) : CWinApp("QRVW"), context_(context) {}
  winapi::BOOL InitInstance() override;

 private:
  StationContext& context_;
};

// The program's icon (resource 2): a blue console screen with white lines.
winapi::Icon qrvw_icon();

}  // namespace qrv::win
