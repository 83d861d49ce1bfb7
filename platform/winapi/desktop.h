// A Desktop is one running copy of the Windows-style system: the screen, the
// program's windows, its message queue, its timers, the active window, the
// hardware input switch, the serial ports and the presenter that shows it all.
//
// The free functions of the layer (GetSystemMetrics, PostMessage,
// OpenComm, GetTickCount, ...) act on the current Desktop. A process normally
// has one; a test that runs several stations on one virtual world gives each
// machine its own Desktop, created inside that machine (a Desktop belongs to
// the fiber it was created on, and Desktop::current() finds it by the fiber
// that is running). When exactly one Desktop exists, it is current everywhere.
//
// All waiting goes through the Desktop's loop: the message loop sleeps in
// loop::Loop::wait on an event that is set whenever a message becomes
// available (posted, a timer due, a window invalidated), and it serves no
// messages while the program's own code waits elsewhere.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop/fiber.h"
#include "platform/loop/loop.h"
#include "platform/winapi/types.h"

namespace qrv::winapi {

class Presenter;
class CommPorts;
class CWinApp;

// A 32 x 32 window icon, pixels 0xAARRGGBB (alpha 0 is transparent).
struct Icon {
  static constexpr int size_px = 32;
  std::vector<std::uint32_t> argb = std::vector<std::uint32_t>(size_px * size_px, 0);
};
// The system's application icon, for windows whose program has none.
const Icon& default_application_icon();

// A message box as it was shown.
struct MessageBoxRecord {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = 0;
};

class Desktop {
 public:
  struct Options {
    // The screen that GetSystemMetrics reports. A presenter with a real
    // display replaces these with the display's size unless keep_screen_size.
    int screen_width = 640;
    int screen_height = 480;
    bool keep_screen_size = false;
    // GetTickCount() at loop time 0 (a test puts it near the wrap-around).
    DWORD tick_count_at_start_ms = 0;
    // SetTimer fails once this many timers are running.
    int timers_available = 16;
  };

  // Starts with a headless presenter that writes message boxes to standard
  // error and the console stream to standard output.
  Desktop(loop::Loop& loop, Options options);
  explicit Desktop(loop::Loop& loop) : Desktop(loop, Options{}) {}
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The Desktop of the running code (see the top of this file); aborts with a
  // message when there is none or it is ambiguous.
  static Desktop& current();
  static Desktop* find_current();
  // Makes this Desktop the one of the running fiber.
  void bind_to_current_fiber();

  loop::Loop& loop() const { return loop_; }
  Options& options() { return options_; }

  void set_presenter(std::unique_ptr<Presenter> presenter);
  Presenter& presenter() { return *presenter_; }
  CommPorts& comm_ports() { return *comm_ports_; }

  // The program's icon resources; the standard frame window class shows
  // resource 2, or the system's application icon when there is none.
  void set_icon_resource(int id, Icon icon);
  const Icon* icon_resource(int id) const;

  // Hardware input (keyboard, mouse, the close button of a real window
  // manager) from the presenter or from a test. Returns false when it was
  // discarded: input is off (EnableHardwareInput), or the window is gone.
  bool deliver_input(const MSG& msg);
  bool hardware_input_enabled() const { return input_enabled_; }

  // The user activates another program: GetActiveWindow() then returns 0.
  void activate_other_application();

  // What the program has shown, for tests.
  const std::vector<MessageBoxRecord>& message_boxes() const { return message_boxes_; }
  // Live windows in creation order.
  const std::vector<HWND>& windows() const { return windows_; }
  bool is_window(HWND hwnd) const;

  // The console text stream (headless: standard output), for programs that
  // tee the characters their console draws.
  void write_console_stream(std::string_view text);

  // A test can make DestroyWindow fail, to see how the program copes.
  bool destroy_window_fails = false;

  // --- Used by the layer's own functions. ---
  void post(const MSG& msg);
  void post_quit(int exit_code);
  // The next message in the order of the system: posted messages, then the
  // quit message, then WM_PAINT for an invalid window, then WM_TIMER for a due
  // timer. With wait, sleeps in the loop until there is one.
  bool next_message(MSG& msg, bool wait, bool remove);
  void messages_may_be_ready() { message_ready_.set(); }

  UINT set_timer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc);
  BOOL kill_timer(HWND hwnd, UINT id);
  void kill_window_timers(HWND hwnd);
  int running_timers() const { return static_cast<int>(timers_.size()); }

  void add_window(HWND hwnd);
  void remove_window(HWND hwnd);
  HWND active_window() const { return active_; }
  void set_active(HWND hwnd);
  BOOL enable_input(BOOL on);
  int message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

  CWinApp* app() const { return app_; }
  void set_app(CWinApp* app) { app_ = app; }

 private:
  struct TimerEntry;

  loop::Loop& loop_;
  Options options_;
  const loop::Fiber* fiber_ = nullptr;
  std::unique_ptr<Presenter> presenter_;
  std::unique_ptr<CommPorts> comm_ports_;
  loop::Event message_ready_;
  std::deque<MSG> posted_;
  bool quit_posted_ = false;
  int quit_code_ = 0;
  std::vector<std::unique_ptr<TimerEntry>> timers_;
  std::vector<HWND> windows_;
  HWND active_ = nullptr;
  bool input_enabled_ = true;
  std::vector<MessageBoxRecord> message_boxes_;
  std::vector<std::pair<int, Icon>> icons_;
  CWinApp* app_ = nullptr;
};

// Extensions of the layer for the program (no Windows names).
// The current Desktop's loop, for the program's own waits.
loop::Loop& GetLoop();
// Waits up to `duration_ms` of GetTickCount time, ending early when `event`
// (may be null) is set; returns TRUE when the event ended it.
BOOL WaitMilliseconds(DWORD duration_ms, const loop::Event* event = nullptr);

}  // namespace qrv::winapi
