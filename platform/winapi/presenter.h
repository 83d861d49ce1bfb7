// A presenter shows a Desktop to the user: a real window system, or nothing.
//
// The layer tells its presenter what changed (a window made, shown, minimised,
// activated or destroyed; pixels of a surface redrawn) and asks it for message
// boxes. A presenter shows pixels from the surfaces only; when its display
// needs a window drawn again it copies the surface, without involving the
// program. User input comes back through Desktop::deliver_input.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/winapi/types.h"

namespace qrv::winapi {

class Desktop;

class Presenter {
 public:
  virtual ~Presenter() = default;

  virtual void attach(Desktop& desktop) { desktop_ = &desktop; }
  virtual void window_created(HWND) {}
  virtual void window_destroyed(HWND) {}
  // Shown, hidden, minimised or restored.
  virtual void window_state_changed(HWND) {}
  virtual void window_activated(HWND) {}
  // `area` of the window's surface (client coordinates) has new pixels.
  virtual void surface_damaged(HWND, const RECT&) {}
  // Modal: returns when the user has answered.
  virtual int message_box(HWND owner, const std::string& text, const std::string& caption,
                          UINT type) = 0;
  // Console text that the program tees.
  virtual void console_text(std::string_view) {}

 protected:
  Desktop* desktop_ = nullptr;
};

// Shows nothing. Message boxes go to `boxes` (as "caption: text" lines) and
// are confirmed at once; the console stream goes to `console`. By default
// these are standard error and standard output.
class HeadlessPresenter final : public Presenter {
 public:
  using Sink = std::function<void(std::string_view)>;
  HeadlessPresenter();
  HeadlessPresenter(Sink boxes, Sink console);

  int message_box(HWND owner, const std::string& text, const std::string& caption,
                  UINT type) override;
  void console_text(std::string_view text) override;

  static Sink file_descriptor_sink(int fd);
  static Sink discard();

 private:
  Sink boxes_;
  Sink console_;
};

}  // namespace qrv::winapi
