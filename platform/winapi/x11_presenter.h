// Shows a Desktop's windows on an X display (Xlib).
//
// Each top-level window becomes an X window of its client size at its client
// position, with the window's title and icon; the window manager draws the
// frame. Pixels go from the surface to the X window as they are drawn, and an
// Expose is answered from the surface without involving the program (so a
// window that is uncovered while the program works shows what it had).
// Minimising and restoring follow the window's state both ways: the user's
// own minimise and restore through the window manager become the window's
// state, and a restore invalidates the window as on the classic desktop.
// Keyboard, mouse and the close button arrive as input messages through
// Desktop::deliver_input, so they are dropped while input is off.
//
// Events are read when the loop serves the display connection, and from the
// loop at once when a flush or a reply has read them into Xlib's queue
// (which leaves the connection with nothing to read). Both need a RealLoop;
// on another loop the presenter still shows the surfaces (for display tests
// on virtual time) but reads no input, and its message boxes fall back to
// standard error as headless. Besides its title and _NET_WM_ICON, a window
// carries its icon as a pixmap and mask in WM_HINTS, with its initial state.
#pragma once

#include <memory>
#include <string>

#include "platform/loop/loop.h"
#include "platform/winapi/presenter.h"

namespace qrv::winapi {

class X11Presenter final : public Presenter {
 public:
  // Opens `display_name` (null: $DISPLAY). Returns null when no display can
  // be opened; `error` then says why.
  static std::unique_ptr<X11Presenter> open(const char* display_name, std::string* error);
  ~X11Presenter() override;

  void attach(Desktop& desktop) override;
  void window_created(HWND hwnd) override;
  void window_destroyed(HWND hwnd) override;
  void window_state_changed(HWND hwnd) override;
  void window_activated(HWND hwnd) override;
  void surface_damaged(HWND hwnd, const RECT& area) override;
  int message_box(HWND owner, const std::string& text, const std::string& caption,
                  UINT type) override;
  void console_text(std::string_view text) override;

  // Tees console text to standard output as well (off by default).
  void set_console_to_stdout(bool on) { console_to_stdout_ = on; }

  // Reads and handles every event the display has sent.
  void process_events();
  // A round trip to the server, then process_events(): everything the
  // server had queued for this client by now is handled.
  void sync();
  // Waits in the loop until `hwnd` has been exposed (mapped and drawn) at
  // least `count` times in all, or until the deadline; true when it was.
  bool wait_for_exposures(HWND hwnd, int count, loop::micros until_us);
  int exposures(HWND hwnd) const;
  // The X window id of `hwnd` (0 when it has none).
  unsigned long x_window(HWND hwnd) const;
  // The X window of the message box that is up, or 0.
  unsigned long message_box_window() const;

 private:
  struct Impl;
  explicit X11Presenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  bool console_to_stdout_ = false;
};

}  // namespace qrv::winapi
