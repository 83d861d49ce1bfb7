#include "tests/platform/winapi/x11_helpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qrv::winapi::testing {

Surface grab_screen(const std::string& display, const RECT& area) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return Surface();
  int w = area.right - area.left, h = area.bottom - area.top;
  XImage* image = XGetImage(d, DefaultRootWindow(d), area.left, area.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  Surface s(w, h);
  if (image) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        s.set_pixel(
            x, y, RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p)));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return s;
}

bool clear_window_area(const std::string& display, unsigned long window, const RECT& area) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XClearArea(d, window, area.left, area.top, static_cast<unsigned>(area.right - area.left),
             static_cast<unsigned>(area.bottom - area.top), True);
  XCloseDisplay(d);  // a round trip: the server has done it on return
  return true;
}

bool send_key_press(const std::string& display, unsigned long window, char ascii) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XKeyEvent key{};
  key.type = KeyPress;
  key.display = d;
  key.window = window;
  key.root = DefaultRootWindow(d);
  key.keycode = XKeysymToKeycode(d, ascii == '\r' ? XK_Return : static_cast<KeySym>(ascii));
  key.same_screen = True;
  XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
  XCloseDisplay(d);
  return true;
}

}  // namespace qrv::winapi::testing
