// Windows and messages.
//
// A Window is the system's record of one window (what an HWND points to): its
// place on the screen, its client surface, its update region, whether it is
// shown or minimised, and the class-library object (CWnd, afx.h) that handles
// its messages. Windows are made by CWnd/CFrameWnd::Create.
//
// The update region is kept as one rectangle (the union of everything
// invalidated). A paint device context draws only inside it; a repaint with
// erasing first fills it with the class background, so whatever was drawn
// there before is gone and the paint handler draws afresh.
//
// The non-client area (caption and frame) is not drawn on the surface; a real
// display draws its own decorations around the client area. Its size is that
// of the classic system: a sizing frame of 4 pixels and a caption of 20
// pixels (sharing one pixel of border with the frame).
#pragma once

#include <string>
#include <vector>

#include "platform/winapi/desktop.h"
#include "platform/winapi/surface.h"
#include "platform/winapi/types.h"

namespace qrv::winapi {

class CWnd;

class Window {
 public:
  Window(Desktop& desktop, CWnd* object, std::string class_name, std::string title, DWORD style,
         const RECT& window_rect);
  ~Window();

  Desktop& desktop() const { return desktop_; }
  CWnd* object() const { return object_; }
  void detach_object() { object_ = nullptr; }
  const std::string& class_name() const { return class_name_; }
  const std::string& title() const { return title_; }
  const Icon& icon() const { return *icon_; }

  // In screen coordinates.
  const RECT& window_rect() const { return window_rect_; }
  const RECT& client_screen_rect() const { return client_screen_rect_; }
  // In client coordinates: (0, 0) to the client size.
  RECT client_rect() const { return surface_.bounds(); }

  Surface& surface() { return surface_; }
  // The presenter shows `area` (client coordinates) of the surface anew.
  void damaged(const RECT& area);

  bool visible() const { return visible_; }
  bool iconic() const { return iconic_; }
  bool destroyed() const { return destroyed_; }
  void set_visible(bool on) { visible_ = on; }
  void set_iconic(bool on) { iconic_ = on; }
  void set_destroyed() { destroyed_ = true; }

  const RECT& update_rect() const { return update_; }
  bool erase_pending() const { return erase_; }
  void invalidate(const RECT& area, bool erase);
  void validate() {
    update_ = RECT{};
    erase_ = false;
  }
  void offset_update(int dx, int dy);
  bool needs_paint() const { return visible_ && !iconic_ && !destroyed_ && !IsRectEmpty(update_); }

  COLORREF background() const { return background_; }

  // Device contexts drawing on this window (detached when it is destroyed).
  std::vector<DeviceContext*>& device_contexts() { return dcs_; }

  // Data the presenter keeps for this window.
  void* presenter_data = nullptr;

 private:
  Desktop& desktop_;
  CWnd* object_;
  std::string class_name_;
  std::string title_;
  const Icon* icon_;
  RECT window_rect_;
  RECT client_screen_rect_;
  Surface surface_;
  bool visible_ = false;
  bool iconic_ = false;
  bool destroyed_ = false;
  RECT update_{};
  bool erase_ = false;
  COLORREF background_ = RGB(255, 255, 255);
  std::vector<DeviceContext*> dcs_;
};

// The client rectangle that a window of `style` has inside `window_rect`.
RECT ClientRectForWindow(const RECT& window_rect, DWORD style);

int GetSystemMetrics(int index);

BOOL ShowWindow(HWND hwnd, int show_command);
BOOL UpdateWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Like IsWindow, safe on any handle value.
bool IsLiveWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL OpenIcon(HWND hwnd);
// Minimises the window (it is not destroyed).
BOOL CloseWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase);
// Moves the pixels of `rect` (whole client area when null), clipped to
// `clip` (client area when null), and invalidates the part uncovered. The
// uncovered part keeps its old pixels until it is repainted.
BOOL ScrollWindow(HWND hwnd, int dx, int dy, LPCRECT rect, LPCRECT clip);
// Switches keyboard and mouse input to the program's windows on or off;
// returns the previous state. While off, input is discarded, not delayed.
BOOL EnableHardwareInput(BOOL enable);
// Modal; headless it is confirmed at once. A null caption shows as "Error".
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Waits for the next message; FALSE when it is WM_QUIT. The window and range
// filters of the classic interface are accepted but not applied.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT first, UINT last);
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

DWORD GetTickCount();

// Makes a window for `object` and sends it WM_CREATE; returns null (and makes
// no window) when the creation handler answers -1.
HWND CreateWindowFor(CWnd& object, LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                     HWND parent);

}  // namespace qrv::winapi
