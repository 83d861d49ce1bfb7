// What a display test does as another X client (kept apart from the test
// itself, because Xlib's macros clash with GoogleTest's names).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/winapi/surface.h"

namespace qrv::winapi::testing {

// What the server shows in `area` of the screen, read from the root window.
Surface grab_screen(const std::string& display, const RECT& area);
// Clears part of a window with exposures, as an overlapping window would.
bool clear_window_area(const std::string& display, unsigned long window, const RECT& area);
// Sends a key press of the key for `ascii` ('\r' for Return) to the window.
bool send_key_press(const std::string& display, unsigned long window, char ascii);

// A window manager as small as a test needs, in a child process: it takes
// every map and configure request of the screen's top-level windows, so that
// a window shows only once the manager has mapped it, as under a real one.
// Configure requests are granted at once; each map request waits for the
// test's map_next().
class TestWindowManager {
 public:
  explicit TestWindowManager(const std::string& display);
  ~TestWindowManager();
  TestWindowManager(const TestWindowManager&) = delete;
  TestWindowManager& operator=(const TestWindowManager&) = delete;

  // Whether it runs and manages the screen.
  bool running() const { return running_; }
  // Blocks (outside every loop) until a window has asked to be mapped, maps
  // it, and returns once the server has sent its owner what the mapping
  // causes (MapNotify, Expose); false when nothing came within `limit_ms`.
  bool map_next(int limit_ms);

 private:
  pid_t pid_ = -1;
  int from_manager_ = -1;
  int to_manager_ = -1;
  bool running_ = false;
};

// A window's WM_HINTS as a window manager reads them.
struct WmHints {
  bool present = false;
  bool has_state = false;
  bool iconic = false;  // the initial state
  // The icon pixmap's pixels and, where there is a mask, which are shown.
  Surface icon;
  std::vector<bool> icon_shown;
};
WmHints read_wm_hints(const std::string& display, unsigned long window);

}  // namespace qrv::winapi::testing
