/*
 * Works as separate X clients beside the program under test. The free functions each open their
 * own connection to the given display, do one job and close it, returning false or a default
 * result when the connection fails. TestWindowManager instead forks a child that holds the window
 * manager's role, and the two exchange single bytes over a pair of pipes. The child reports R once
 * it manages the screen and Q for a map request, waits for an order, maps the window and reports
 * M. The constructor consumes the R, so map_next() expects Q first.
 */
#include "tests/platform/winapi/x11_helpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qrv::winapi::testing {

namespace {

// A stretch of a window or pixmap of a 24-bit TrueColor screen.
Surface grab_area(Display* d, Drawable from, int left, int top, unsigned w, unsigned h) {
  XImage* image = XGetImage(d, from, left, top, w, h, AllPlanes, ZPixmap);
  Surface s(static_cast<int>(w), static_cast<int>(h));
  if (image) {
    for (int y = 0; y < s.height(); ++y) {
      for (int x = 0; x < s.width(); ++x) {
        // Red is in bits 16 to 23 here but in the low byte of a COLORREF, so 0x102030 has to
        // become RGB(0x10, 0x20, 0x30).
        unsigned long p = XGetPixel(image, x, y);
        s.set_pixel(
            x, y, RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p)));
      }
    }
    XDestroyImage(image);
  }
  return s;
}

}  // namespace

Surface grab_screen(const std::string& display, const RECT& area) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return Surface();
  Surface s = grab_area(d, DefaultRootWindow(d), area.left, area.top,
                        static_cast<unsigned>(area.right - area.left),
                        static_cast<unsigned>(area.bottom - area.top));
  XCloseDisplay(d);
  return s;
}

bool clear_window_area(const std::string& display, unsigned long window, const RECT& area) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  // True asks for Expose events. X takes a zero width or height as "to the window's edge", so an
  // empty area would clear more than nothing.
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
  // Latin-1 keysyms equal their character codes ('a' is 0x61), but Return's is not 13 and needs
  // its own case. The modifier state stays zero, so a capital arrives as its unshifted key.
  key.keycode = XKeysymToKeycode(d, ascii == '\r' ? XK_Return : static_cast<KeySym>(ascii));
  key.same_screen = True;
  XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
  XCloseDisplay(d);
  return true;
}

namespace {

bool another_manager = false;
// Returning replaces Xlib's default handler, which would exit; a window destroyed before its
// request is served does not end the manager.
int note_redirect_refused(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) another_manager = true;
  return 0;
}

// A closed pipe also wakes poll(), and read() then returns 0, so the other side's end gives false.
// A limit of -1 waits indefinitely.
bool read_byte(int fd, char& byte, int limit_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, limit_ms) == 1 && read(fd, &byte, 1) == 1;
}

// The child's whole life: manage the screen until it is killed.
[[noreturn]] void run_window_manager(const std::string& display, int report, int orders) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) _exit(1);
  XSetErrorHandler(note_redirect_refused);
  XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
  // X lets one client hold the redirect on the root. The refusal arrives asynchronously, so the
  // flag means something only after this round trip.
  XSync(d, False);
  if (another_manager) _exit(1);
  auto say = [report](char byte) {
    if (write(report, &byte, 1) != 1) _exit(1);
  };
  say('R');
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MapRequest) {
      say('Q');
      char order = 0;
      if (!read_byte(orders, order, -1)) _exit(0);
      XMapWindow(d, event.xmaprequest.window);
      // On return the server has mapped the window and sent its owner the
      // MapNotify and Expose.
      XSync(d, False);
      say('M');
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = event.xconfigurerequest;
      XWindowChanges changes{};
      changes.x = r.x;
      changes.y = r.y;
      changes.width = r.width;
      changes.height = r.height;
      changes.border_width = r.border_width;
      changes.sibling = r.above;
      changes.stack_mode = r.detail;
      // value_mask selects the fields that count, so copying them all above is harmless.
      XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &changes);
      XSync(d, False);
    }
  }
}

}  // namespace

TestWindowManager::TestWindowManager(const std::string& display) {
  int reports[2];
  int orders[2];
  if (pipe(reports) != 0) return;
  if (pipe(orders) != 0) {
    close(reports[0]);
    close(reports[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(reports[0]);
    close(orders[1]);
    run_window_manager(display, reports[1], orders[0]);
  }
  // With the parent's copy of the write end closed, a child that exits early ends the wait below
  // at once instead of after ten seconds.
  close(reports[1]);
  close(orders[0]);
  from_manager_ = reports[0];
  to_manager_ = orders[1];
  char byte = 0;
  running_ = pid_ > 0 && read_byte(from_manager_, byte, 10000) && byte == 'R';
}

TestWindowManager::~TestWindowManager() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (from_manager_ >= 0) close(from_manager_);
  if (to_manager_ >= 0) close(to_manager_);
}

// The limit applies to each of the two reads, so a call with 10000 can take up to 20 seconds.
bool TestWindowManager::map_next(int limit_ms) {
  char byte = 0;
  if (!read_byte(from_manager_, byte, limit_ms) || byte != 'Q') return false;
  const char go = 'G';
  if (write(to_manager_, &go, 1) != 1) return false;
  return read_byte(from_manager_, byte, limit_ms) && byte == 'M';
}

WmHints read_wm_hints(const std::string& display, unsigned long window) {
  WmHints seen;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return seen;
  if (XWMHints* hints = XGetWMHints(d, window)) {
    seen.present = true;
    seen.has_state = (hints->flags & StateHint) != 0;
    seen.iconic = seen.has_state && hints->initial_state == IconicState;
    ::Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if ((hints->flags & IconPixmapHint) &&
        XGetGeometry(d, hints->icon_pixmap, &root, &x, &y, &w, &h, &border, &depth)) {
      seen.icon = grab_area(d, hints->icon_pixmap, 0, 0, w, h);
      const bool masked = (hints->flags & IconMaskHint) != 0;
      XImage* mask = masked ? XGetImage(d, hints->icon_mask, 0, 0, w, h, 1, XYPixmap) : nullptr;
      for (unsigned j = 0; j < h; ++j) {
        for (unsigned i = 0; i < w; ++i) {
          // Row by row: with w = 32, pixel (3, 2) is entry 67. Without a mask every pixel counts
          // as shown.
          seen.icon_shown.push_back(!mask ||
                                    XGetPixel(mask, static_cast<int>(i), static_cast<int>(j)) != 0);
        }
      }
      if (mask) XDestroyImage(mask);
    }
    XFree(hints);
  }
  XCloseDisplay(d);
  return seen;
}

}  // namespace qrv::winapi::testing
