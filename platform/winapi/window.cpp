/*
 * Implements the window calls on top of Window records owned through raw pointers. Public
 * functions that take a handle mostly pass it through live() first, so stale handles lead to a
 * failure result. Invalidation gathers a pending update area, which becomes WM_PAINT through the
 * desktop's queue or directly through UpdateWindow. Messages reach the program in SendMessage,
 * which calls the attached object or the default handling. CreateWindowFor and DestroyWindow keep
 * the record, the desktop, the presenter and the object in step, and their order of calls matters.
 */
#include "platform/winapi/window.h"

#include <algorithm>

#include "platform/winapi/afx.h"
#include "platform/winapi/gdi.h"
#include "platform/winapi/presenter.h"

namespace qrv::winapi {

namespace {

constexpr int frame_px = 4;
constexpr int border_px = 1;
constexpr int caption_px = 20;

// Every Window record in the process, so that a stale handle is recognised
// without touching the memory it points to.
std::vector<Window*>& all_windows() {
  static std::vector<Window*> windows;
  return windows;
}

// A handle of a live window, or null.
Window* live(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& all = all_windows();
  // Only pointer values are compared here; `destroyed()` may be called only after the record is
  // known to exist.
  if (std::find(all.begin(), all.end(), hwnd) == all.end()) return nullptr;
  return hwnd->destroyed() ? nullptr : hwnd;
}

}  // namespace

RECT ClientRectForWindow(const RECT& window_rect, DWORD style) {
  RECT r = window_rect;
  int edge = 0;
  // The thick frame is tested first because a captioned style also contains the WS_BORDER bit.
  if (style & WS_THICKFRAME) {
    edge = frame_px;
  } else if (style & WS_BORDER) {
    edge = border_px;
  }
  r.left += edge;
  r.right -= edge;
  r.top += edge;
  r.bottom -= edge;
  // The caption overlaps the top edge by one border pixel. A 100 by 100 window with
  // WS_OVERLAPPEDWINDOW has its client area from (4, 23) to (96, 96).
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += caption_px - border_px;
  // A window smaller than its frame gets a client area of zero size, never a negative one.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

Window::Window(Desktop& desktop, CWnd* object, std::string class_name, std::string title,
               DWORD style, const RECT& window_rect)
    : desktop_(desktop),
      object_(object),
      class_name_(std::move(class_name)),
      title_(std::move(title)),
      icon_(desktop.icon_resource(2) ? desktop.icon_resource(2) : &default_application_icon()),
      window_rect_(window_rect),
      client_screen_rect_(ClientRectForWindow(window_rect, style)),
      surface_(client_screen_rect_.right - client_screen_rect_.left,
               client_screen_rect_.bottom - client_screen_rect_.top, background_) {
  all_windows().push_back(this);
  // A new window starts with its whole client area pending, so the first paint covers everything.
  invalidate(surface_.bounds(), true);
}

Window::~Window() {
  // Device contexts still attached are cut loose first, as their window is about to vanish.
  for (DeviceContext* dc : dcs_) dc->detach_window();
  auto& all = all_windows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void Window::damaged(const RECT& area) {
  RECT r = IntersectRect(area, surface_.bounds());
  // The presenter hears only of areas that lie inside the surface and are not empty.
  if (!IsRectEmpty(r)) desktop_.presenter().surface_damaged(this, r);
}

void Window::invalidate(const RECT& area, bool erase) {
  RECT r = IntersectRect(area, surface_.bounds());
  if (IsRectEmpty(r)) return;
  // One bounding rectangle stands for all pending areas, so distant small changes can cause a
  // large repaint.
  update_ = UnionRect(update_, r);
  // Once erasing has been requested, a later call without it does not withdraw the request.
  erase_ = erase_ || erase;
  desktop_.messages_may_be_ready();
}

void Window::offset_update(int dx, int dy) {
  if (IsRectEmpty(update_)) return;
  // Parts moved off the surface are dropped; the pending area may become empty this way.
  update_ = IntersectRect(
      RECT{update_.left + dx, update_.top + dy, update_.right + dx, update_.bottom + dy},
      surface_.bounds());
}

int GetSystemMetrics(int index) {
  const Desktop::Options& o = Desktop::current().options();
  switch (index) {
    case SM_CXSCREEN:
      return o.screen_width;
    case SM_CYSCREEN:
      return o.screen_height;
    case SM_CYCAPTION:
      // These are the constants ClientRectForWindow uses, so sizes computed by a program match the
      // real layout.
      return caption_px;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return border_px;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return frame_px;
    case SM_CXICON:
    case SM_CYICON:
      return Icon::size_px;
    default:
      return 0;
  }
}

BOOL ShowWindow(HWND hwnd, int show_command) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  BOOL was_visible = w->visible() ? TRUE : FALSE;
  // Recorded before the switch changes the flags; the repaint decision below needs the old state.
  bool was_showing = w->visible() && !w->iconic();
  bool activate = true;
  switch (show_command) {
    case SW_HIDE:
      w->set_visible(false);
      activate = false;
      // A hidden window must not stay the active one.
      if (w->desktop().active_window() == w) w->desktop().set_active(nullptr);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      w->set_visible(true);
      w->set_iconic(true);
      activate = show_command == SW_SHOWMINIMIZED;
      break;
    case SW_SHOW:
    case SW_SHOWNA:
      w->set_visible(true);
      activate = show_command == SW_SHOW;
      break;
    case SW_SHOWNOACTIVATE:
      w->set_visible(true);
      w->set_iconic(false);
      activate = false;
      break;
    default:  // SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_RESTORE
      w->set_visible(true);
      w->set_iconic(false);
      break;
  }
  // Only a window coming into view is repainted; one that was already showing keeps its pixels.
  if (!was_showing && w->visible() && !w->iconic()) w->invalidate(w->client_rect(), true);
  w->desktop().presenter().window_state_changed(w);
  if (activate) w->desktop().set_active(w);
  // The result is the earlier visibility, not success: FALSE also comes back when a hidden window
  // has just been shown.
  return was_visible;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  // Bypasses the queue, so the paint handler has finished when this returns.
  if (w->needs_paint()) SendMessage(w, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  // Fetched now because the desktop is still needed after the record is deleted.
  Desktop& desktop = w->desktop();
  if (desktop.destroy_window_fails) return FALSE;
  w->set_visible(false);
  // Both messages go out while the handle is still live, so handlers can use it in other calls.
  SendMessage(w, WM_DESTROY, 0, 0);
  SendMessage(w, WM_NCDESTROY, 0, 0);
  // From here on live() rejects the handle, although the record still exists for the clean-up
  // below.
  w->set_destroyed();
  desktop.kill_window_timers(w);
  desktop.remove_window(w);
  desktop.presenter().window_destroyed(w);
  // The object is read before the record is deleted and told last, when nothing here refers to the
  // window any more.
  CWnd* object = w->object();
  w->detach_object();
  delete w;
  if (object) object->window_destroyed(desktop);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  return live(hwnd) ? TRUE : FALSE;
}

bool IsLiveWindow(HWND hwnd) {
  return live(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = live(hwnd);
  // Visible and minimised are separate flags, so a minimised window can still count as visible.
  return w && w->visible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = live(hwnd);
  return w && w->iconic() ? TRUE : FALSE;
}

BOOL OpenIcon(HWND hwnd) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  // A window that is not minimised is merely activated, without a repaint.
  if (w->iconic()) {
    w->set_iconic(false);
    w->set_visible(true);
    w->invalidate(w->client_rect(), true);
    w->desktop().presenter().window_state_changed(w);
  }
  w->desktop().set_active(w);
  return TRUE;
}

// Minimises the window and does not destroy it; the active window stays as it was.
BOOL CloseWindow(HWND hwnd) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  if (!w->iconic()) {
    w->set_iconic(true);
    w->desktop().presenter().window_state_changed(w);
  }
  return TRUE;
}

HWND GetActiveWindow() {
  return Desktop::current().active_window();
}

HWND SetActiveWindow(HWND hwnd) {
  Window* w = live(hwnd);
  // Null means either a dead handle or that no window was active before.
  if (!w) return nullptr;
  HWND previous = w->desktop().active_window();
  w->desktop().set_active(w);
  return previous;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window* w = live(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->client_rect();
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window* w = live(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->window_rect();
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, LPCRECT rect, BOOL erase) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  // A null rectangle stands for the whole client area.
  w->invalidate(rect ? *rect : w->client_rect(), erase != FALSE);
  return TRUE;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, LPCRECT rect, LPCRECT clip) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  RECT client = w->client_rect();
  RECT area = IntersectRect(rect ? *rect : client, client);
  if (clip) area = IntersectRect(area, *clip);
  if (IsRectEmpty(area)) return TRUE;
  w->surface().scroll(area, dx, dy);
  // Pending areas move along with the pixels only when the whole client area was requested. This
  // must precede the invalidation below, or the newly uncovered strips would be shifted too.
  if (!rect) w->offset_update(dx, dy);
  // The strips that no pixels moved into.
  if (dy < 0)
    w->invalidate(RECT{area.left, std::max(area.bottom + dy, area.top), area.right, area.bottom},
                  true);
  if (dy > 0)
    w->invalidate(RECT{area.left, area.top, area.right, std::min(area.top + dy, area.bottom)},
                  true);
  if (dx < 0)
    w->invalidate(RECT{std::max(area.right + dx, area.left), area.top, area.right, area.bottom},
                  true);
  if (dx > 0)
    w->invalidate(RECT{area.left, area.top, std::min(area.left + dx, area.right), area.bottom},
                  true);
  // The presenter must copy the whole area again, since the moved pixels changed as well.
  w->damaged(area);
  return TRUE;
}

BOOL EnableHardwareInput(BOOL enable) {
  return Desktop::current().enable_input(enable);
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  Window* w = live(owner);
  // A null or dead owner is no error: the box then appears on the current desktop without an
  // owner.
  Desktop& desktop = w ? w->desktop() : Desktop::current();
  return desktop.message_box(w, text, caption, type);
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, TIMERPROC proc) {
  Window* w = live(hwnd);
  if (!w) return 0;
  return w->desktop().set_timer(w, id, elapse_ms, proc);
}

BOOL KillTimer(HWND hwnd, UINT id) {
  Window* w = live(hwnd);
  if (!w) return FALSE;
  return w->desktop().kill_timer(w, id);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null is a valid target here and queues a message for no window, whereas a dead handle fails.
  if (!hwnd) {
    Desktop::current().post(MSG{nullptr, message, wparam, lparam, 0});
    return TRUE;
  }
  Window* w = live(hwnd);
  if (!w) return FALSE;
  w->desktop().post(MSG{w, message, wparam, lparam, 0});
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!live(hwnd)) return 0;
  CWnd* object = hwnd->object();
  // A window whose object has been detached still gets the default handling.
  if (!object) return DefWindowProc(hwnd, message, wparam, lparam);
  return object->WindowProc(message, wparam, lparam);
}

BOOL GetMessage(LPMSG msg, HWND, UINT, UINT) {
  // The window and message range filters are ignored, so messages for other windows are returned
  // too.
  Desktop::current().next_message(*msg, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND, UINT, UINT, UINT remove) {
  return Desktop::current().next_message(*msg, false, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
  // Nothing is translated or posted, so calling this in a message loop has no effect.
  return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
  HWND hwnd = live(msg->hwnd);
  if (!hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // The callback replaces the window's own handling; WM_TIMER does not reach the object in this
    // case.
    reinterpret_cast<TIMERPROC>(msg->lParam)(hwnd, WM_TIMER, static_cast<UINT>(msg->wParam),
                                             msg->time);
    return 0;
  }
  LRESULT result = SendMessage(hwnd, msg->message, msg->wParam, msg->lParam);
  // A paint handler that did not begin painting would be asked again at once
  // and for ever; the window counts as painted after its WM_PAINT.
  if (msg->message == WM_PAINT && live(hwnd)) hwnd->validate();
  return result;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Begins and ends painting without drawing anything in between.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return 0;
  }
}

DWORD GetTickCount() {
  Desktop& d = Desktop::current();
  auto ms = static_cast<std::uint64_t>(d.loop().now_us() / 1000);
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. With a start value
  // of 500 and 2345678 microseconds on the clock the result is 2845.
  return static_cast<DWORD>(d.options().tick_count_at_start_ms + ms);
}

HWND CreateWindowFor(CWnd& object, LPCSTR class_name, LPCSTR title, DWORD style, const RECT& rect,
                     HWND parent) {
  Desktop& desktop = parent ? parent->desktop() : Desktop::current();
  auto* w = new Window(desktop, &object, class_name ? class_name : "AfxFrameWnd",
                       title ? title : "", style, rect);
  desktop.add_window(w);
  // Set before WM_CREATE so that the handler can already use its own handle.
  object.m_hWnd = w;
  CREATESTRUCT cs;
  cs.hwndParent = parent;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.right - rect.left;
  cs.cy = rect.bottom - rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = title;
  cs.lpszClass = class_name;
  if (SendMessage(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // The window never existed for the user: no WM_NCDESTROY and no
    // PostNcDestroy, so the half-made object is not deleted under its owner.
    SendMessage(w, WM_DESTROY, 0, 0);
    w->set_destroyed();
    desktop.kill_window_timers(w);
    desktop.remove_window(w);
    // Unlinks the object before the record goes; it stays with the caller, who gets null and an
    // object without a handle.
    w->detach_object();
    delete w;
    object.m_hWnd = nullptr;
    return nullptr;
  }
  // Announced only after WM_CREATE succeeded, so the presenter never hears of a cancelled window.
  desktop.presenter().window_created(w);
  // Showing comes last, since it notifies the presenter about a window it must already know.
  if (style & WS_VISIBLE) ShowWindow(w, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
  return w;
}

}  // namespace qrv::winapi
