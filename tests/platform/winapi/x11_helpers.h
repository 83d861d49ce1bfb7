// What a display test does as another X client (kept apart from the test
// itself, because Xlib's macros clash with GoogleTest's names).
#pragma once

#include <string>

#include "platform/winapi/surface.h"

namespace qrv::winapi::testing {

// What the server shows in `area` of the screen, read from the root window.
Surface grab_screen(const std::string& display, const RECT& area);
// Clears part of a window with exposures, as an overlapping window would.
bool clear_window_area(const std::string& display, unsigned long window, const RECT& area);
// Sends a key press of the key for `ascii` ('\r' for Return) to the window.
bool send_key_press(const std::string& display, unsigned long window, char ascii);

}  // namespace qrv::winapi::testing
