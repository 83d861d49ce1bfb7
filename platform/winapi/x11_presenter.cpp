/*
 * Mirrors a desktop's windows on an X server and turns the server's events into input messages and
 * window state. The desktop's calls on the presenter become Xlib requests on an XView, which is
 * kept in the window's presenter_data and found again by X window id when an event arrives.
 * Drawing goes straight from the surface's memory to the X window, while events come in through
 * process_events() and are sorted out in Impl::handle. Each handled event that belongs to a known
 * window sets the shared activity event, which wakes the two nested waits, message_box and
 * wait_for_exposures. A presenter comes from open() and must be attached to a desktop before
 * windows can be matched to events.
 */
#include "platform/winapi/x11_presenter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/loop/real_loop.h"
#include "platform/winapi/desktop.h"
#include "platform/winapi/font.h"
#include "platform/winapi/surface.h"
#include "platform/winapi/window.h"

// Xlib last: it defines macros (None, True, Bool, ...) that nothing above may
// see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qrv::winapi {

namespace {

// StructureNotifyMask brings the MapNotify and UnmapNotify that handle() reads as restore and
// minimise. Pointer motion is not selected, so no mouse-move messages arise here. ClientMessage
// needs no mask bit.
constexpr long event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | StructureNotifyMask | FocusChangeMask;

// Looks at the first byte in memory of the number 1: it is 1 when the low byte comes first and 0
// otherwise.
bool host_is_little_endian() {
  const std::uint32_t one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

}  // namespace

// What the presenter keeps per X window: one for each program window, and
// one for a message box while it is up.
struct XView {
  ::Window xwin = 0;
  // The icon for window managers that read it from WM_HINTS (0: none).
  Pixmap icon_pixmap = 0;
  Pixmap icon_mask = 0;
  // Wraps the surface's own pixels without copying them. Null when the display's pixel format
  // differs, and put() then draws point by point.
  XImage* image = nullptr;
  // Borrowed, so the surface must outlive the view, or at least the last put() on it.
  const Surface* surface = nullptr;
  // Follows MapNotify and UnmapNotify; put() deliberately does not wait for it.
  bool mapped = false;
  // Set when mapping is requested, not when the server confirms it. It decides whether minimising
  // goes through the initial-state hint or through XIconifyWindow.
  bool ever_mapped = false;
  // Counts finished runs of Expose events, not single events.
  int exposures = 0;
};

struct X11Presenter::Impl {
  Display* display = nullptr;
  int screen = 0;
  Visual* visual = nullptr;
  int depth = 0;
  // The screen's default context, shared by all drawing here. Its foreground colour is left at
  // whatever was drawn last, so code that draws points sets it before each one.
  GC gc = nullptr;
  bool direct_pixels = false;  // the surface's pixels are the display's
  Atom wm_protocols = 0, wm_delete = 0, net_wm_icon = 0, net_wm_name = 0, utf8_string = 0;
  // Null on any other kind of loop; then there is no watch and no drain timer, and message boxes
  // go to standard error.
  loop::RealLoop* real_loop = nullptr;
  std::unique_ptr<loop::FdWatch> watch;
  // Handles events that Xlib has queued while the connection shows nothing
  // more to read (see drain_soon).
  std::unique_ptr<loop::Timer> drain;
  // Set after an event has been handled, so that a nested wait wakes and checks its condition
  // again.
  std::unique_ptr<loop::Event> activity;
  Desktop* desktop = nullptr;
  // The message box, while it is up.
  XView* box = nullptr;
  bool box_answered = false;
  RECT box_button{};
  // True while a focus change reported by the server is passed to the desktop. window_activated()
  // does nothing meanwhile, so that the focus change is not answered with a raise request.
  bool activating = false;

  XView* view(HWND hwnd) const {
    return hwnd ? static_cast<XView*>(hwnd->presenter_data) : nullptr;
  }

  // Returns null before attach() and for ids that no longer belong to a window, so events still
  // queued for a destroyed window are dropped by handle().
  HWND window_for(::Window xwin) const {
    if (!desktop) return nullptr;
    for (HWND w : desktop->windows()) {
      XView* v = view(w);
      if (v && v->xwin == xwin) return w;
    }
    return nullptr;
  }

  // Describes the surface's memory to Xlib in place: 32 bits per pixel and width * 4 bytes per
  // row, so a surface 100 pixels wide has rows of 400 bytes. Later drawing on the surface shows
  // through without making the image again, as long as its buffer stays where it is.
  XImage* make_image(const Surface& surface) {
    if (!direct_pixels) return nullptr;
    XImage* image =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<std::uint32_t*>(surface.xrgb_data())),
                     static_cast<unsigned>(surface.width()),
                     static_cast<unsigned>(surface.height()), 32, surface.width() * 4);
    // XCreateImage assumes the server's byte order, but the words were written in this machine's
    // order. Stating it lets XPutImage swap bytes when the two differ.
    if (image) image->byte_order = host_is_little_endian() ? LSBFirst : MSBFirst;
    return image;
  }

  // XDestroyImage frees the data pointer together with the structure, hence the pointer is cleared
  // first. Calling this again on the same view does nothing.
  void free_image(XView& v) {
    if (!v.image) return;
    v.image->data = nullptr;  // the pixels belong to the surface
    XDestroyImage(v.image);
    v.image = nullptr;
  }

  // XFlush, XSync and every request that waits for a reply read whatever the
  // server has sent meanwhile into Xlib's own queue, and the connection then
  // has nothing left to read: the descriptor watch does not wake for those
  // events. Under a window manager that is how the first Expose got stuck
  // behind the start-up's drawing, leaving the window black until some later
  // event came. So after each such call, queued events are handled from the
  // loop at once (not here: the caller may be in the middle of drawing).
  void drain_soon() {
    // The active() check leaves a timer that is already due alone, so many small draws in a row
    // lead to one pass over the queue.
    if (drain && !drain->active() && XPending(display) > 0) drain->start_after(0);
  }

  void flush() {
    XFlush(display);
    drain_soon();
  }

  void put(XView& v, const RECT& area) {
    // Drawn whether or not the MapNotify has been seen: Xlib may already hold
    // that event in its queue, read there by a round trip, while the
    // connection's descriptor shows nothing to read, and a window waiting for
    // it would stay black. The server orders the drawing behind the mapping,
    // and drawing into a window that is not mapped does no harm.
    if (!v.surface) return;
    // Clipping keeps XPutImage and pixel() inside the buffer. With a 200 by 100 surface, the area
    // (150, 50, 250, 150) becomes (150, 50, 200, 100), that is 50 by 50 pixels.
    RECT r = IntersectRect(area, v.surface->bounds());
    if (IsRectEmpty(r)) return;
    unsigned w = static_cast<unsigned>(r.right - r.left),
             h = static_cast<unsigned>(r.bottom - r.top);
    if (v.image) {
      XPutImage(display, v.xwin, gc, v.image, r.left, r.top, r.left, r.top, w, h);
    } else {
      // A display of another pixel format: one pixel at a time.
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
          XSetForeground(display, gc, pixel_of(v.surface->pixel(x, y)));
          XDrawPoint(display, v.xwin, gc, x, y);
        }
      }
    }
    flush();
  }

  ::Window create(const RECT& client_screen, const std::string& title, const Icon* icon,
                  ::Window transient_for) {
    // X rejects a window of zero width or height, so an empty client area still gets one pixel.
    unsigned w = static_cast<unsigned>(std::max(1, client_screen.right - client_screen.left));
    unsigned h = static_cast<unsigned>(std::max(1, client_screen.bottom - client_screen.top));
    ::Window root = RootWindow(display, screen);
    ::Window xwin =
        XCreateSimpleWindow(display, root, client_screen.left, client_screen.top, w, h, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    // Selected before the caller maps the window, otherwise the first MapNotify and Expose could
    // be missed.
    XSelectInput(display, xwin, event_mask);
    XStoreName(display, xwin, title.c_str());
    XChangeProperty(display, xwin, net_wm_name, utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XClassHint class_hint;
    char res_name[] = "qrv";
    char res_class[] = "QRV";
    class_hint.res_name = res_name;
    class_hint.res_class = res_class;
    XSetClassHint(display, xwin, &class_hint);
    // The program places and sizes its windows itself.
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | USPosition | PMinSize | PMaxSize;
    size->x = client_screen.left;
    size->y = client_screen.top;
    // Equal minimum and maximum sizes ask the window manager for a window the user cannot resize;
    // nothing here handles a size change.
    size->min_width = size->max_width = static_cast<int>(w);
    size->min_height = size->max_height = static_cast<int>(h);
    XSetWMNormalHints(display, xwin, size);
    XFree(size);
    // With this protocol announced, the close button arrives as a ClientMessage. Without it a
    // window manager would usually cut the whole connection.
    XSetWMProtocols(display, xwin, &wm_delete, 1);
    if (transient_for) XSetTransientForHint(display, xwin, transient_for);
    if (icon) {
      // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so
      // the 32-bit pixels have to be widened. The layout is width, height, then the ARGB pixels
      // row by row.
      std::vector<unsigned long> data;
      data.push_back(Icon::size_px);
      data.push_back(Icon::size_px);
      for (std::uint32_t p : icon->argb) data.push_back(p);
      XChangeProperty(display, xwin, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
    }
    return xwin;
  }

  // The pixel of the display for a colour (a round trip unless the pixels
  // are the display's own).
  unsigned long pixel_of(COLORREF c) {
    // COLORREF keeps red in its low byte while the display wants it on top, so RGB(255, 128, 0)
    // becomes 0xFF8000.
    if (direct_pixels) {
      return static_cast<unsigned long>(GetRValue(c)) << 16 |
             static_cast<unsigned long>(GetGValue(c)) << 8 | GetBValue(c);
    }
    XColor color;
    // Multiplying by 257 stretches 8 bits over the full 16-bit range: 0 stays 0 and 255 becomes
    // 65535.
    color.red = static_cast<unsigned short>(GetRValue(c) * 257);
    color.green = static_cast<unsigned short>(GetGValue(c) * 257);
    color.blue = static_cast<unsigned short>(GetBValue(c) * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &color);
    return color.pixel;
  }

  // The icon as a pixmap of the screen's depth and a mask of the pixels at
  // least half opaque, for WM_HINTS.
  void make_icon_pixmaps(XView& v, const Icon& icon) {
    const unsigned size = Icon::size_px;
    ::Window root = RootWindow(display, screen);
    v.icon_pixmap = XCreatePixmap(display, root, size, size, static_cast<unsigned>(depth));
    // One bit per pixel, with rows padded to whole bytes and the leftmost pixel in the lowest bit,
    // as XCreateBitmapFromData expects. Column 10 of a row is thus bit 2 of its byte 1.
    std::vector<char> mask_bits((size + 7) / 8 * size, 0);
    for (int y = 0; y < Icon::size_px; ++y) {
      for (int x = 0; x < Icon::size_px; ++x) {
        const std::uint32_t argb = icon.argb[static_cast<std::size_t>(y * Icon::size_px + x)];
        XSetForeground(display, gc,
                       pixel_of(RGB(static_cast<BYTE>(argb >> 16), static_cast<BYTE>(argb >> 8),
                                    static_cast<BYTE>(argb))));
        XDrawPoint(display, v.icon_pixmap, gc, x, y);
        if ((argb >> 24) >= 0x80) {
          mask_bits[static_cast<std::size_t>(y) * ((size + 7) / 8) +
                    static_cast<std::size_t>(x / 8)] |= static_cast<char>(1 << (x % 8));
        }
      }
    }
    // The bits are copied to the server, so the local vector may go. Both pixmaps must stay until
    // the window is destroyed, because its hints refer to them by id.
    v.icon_mask = XCreateBitmapFromData(display, root, mask_bits.data(), size, size);
  }

  void free_icon_pixmaps(XView& v) {
    if (v.icon_pixmap) XFreePixmap(display, v.icon_pixmap);
    if (v.icon_mask) XFreePixmap(display, v.icon_mask);
    v.icon_pixmap = v.icon_mask = 0;
  }

  // Window managers read the initial state when a withdrawn window is mapped, so this has to run
  // before the map request. XSetWMHints replaces the whole property, which is why the icon is put
  // in again on each call.
  void set_initial_state(const XView& v, bool iconic) {
    XWMHints* hints = XAllocWMHints();
    hints->flags = StateHint | InputHint;
    hints->initial_state = iconic ? IconicState : NormalState;
    hints->input = True;
    if (v.icon_pixmap) {
      hints->flags |= IconPixmapHint | IconMaskHint;
      hints->icon_pixmap = v.icon_pixmap;
      hints->icon_mask = v.icon_mask;
    }
    XSetWMHints(display, v.xwin, hints);
    XFree(hints);
  }

  void handle(const XEvent& event);
};

// On success `error` is left untouched. The presenter returned owns the connection and closes it
// in its destructor.
std::unique_ptr<X11Presenter> X11Presenter::open(const char* display_name, std::string* error) {
  Display* display = XOpenDisplay(display_name);
  if (!display) {
    if (error) {
      const char* name = display_name ? display_name : XDisplayName(nullptr);
      *error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
    }
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->screen = DefaultScreen(display);
  impl->visual = DefaultVisual(display, impl->screen);
  impl->depth = DefaultDepth(display, impl->screen);
  impl->gc = DefaultGC(display, impl->screen);
  // The surface's 0x00RRGGBB words are the display's pixels when it is a
  // 24-bit TrueColor screen with 32 bits per pixel.
  int formats = 0;
  // Depth alone does not tell how pixels are stored: a screen of depth 24 may pack them in 24 or
  // in 32 bits, and only the latter matches the surface's words.
  XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
  int bits_per_pixel = 0;
  for (int i = 0; i < formats; ++i) {
    if (list[i].depth == impl->depth) bits_per_pixel = list[i].bits_per_pixel;
  }
  if (list) XFree(list);
  impl->direct_pixels = impl->depth == 24 && bits_per_pixel == 32 &&
                        impl->visual->red_mask == 0xFF0000 &&
                        impl->visual->green_mask == 0x00FF00 && impl->visual->blue_mask == 0x0000FF;
  impl->wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  impl->wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  impl->net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
  impl->net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  impl->utf8_string = XInternAtom(display, "UTF8_STRING", False);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<X11Presenter>(new X11Presenter(std::move(impl)));
}

X11Presenter::X11Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The windows go first, while the connection is open. Their flushes may start the drain timer
// again, so it is dropped only afterwards, and the watch goes before the descriptor it observes is
// closed. The attached desktop must still exist here, since its window list is read.
X11Presenter::~X11Presenter() {
  if (impl_->desktop) {
    for (HWND w : impl_->desktop->windows()) window_destroyed(w);
  }
  impl_->drain.reset();
  impl_->watch.reset();
  XCloseDisplay(impl_->display);
}

void X11Presenter::attach(Desktop& desktop) {
  Presenter::attach(desktop);
  Impl& x = *impl_;
  x.desktop = &desktop;
  // Unless the options ask to keep the configured size, the desktop takes on the size of the real
  // screen.
  if (!desktop.options().keep_screen_size) {
    desktop.options().screen_width = DisplayWidth(x.display, x.screen);
    desktop.options().screen_height = DisplayHeight(x.display, x.screen);
  }
  x.activity = std::make_unique<loop::Event>(desktop.loop(), "X display activity");
  x.real_loop = dynamic_cast<loop::RealLoop*>(&desktop.loop());
  if (x.real_loop) {
    x.watch = std::make_unique<loop::FdWatch>(*x.real_loop, ConnectionNumber(x.display),
                                              loop::FdWatch::readable,
                                              [this](unsigned) { process_events(); });
    x.drain = std::make_unique<loop::Timer>(*x.real_loop, [this] { process_events(); });
  }
  // Windows made before the presenter was attached get their X windows now. This comes after the
  // watch and timer are set up, because creating a window flushes and may need the timer.
  for (HWND w : desktop.windows()) window_created(w);
}

void X11Presenter::window_created(HWND hwnd) {
  Impl& x = *impl_;
  if (x.view(hwnd)) return;
  auto* v = new XView;
  v->surface = &hwnd->surface();
  v->xwin = x.create(hwnd->client_screen_rect(), hwnd->title(), &hwnd->icon(), 0);
  x.make_icon_pixmaps(*v, hwnd->icon());
  v->image = x.make_image(hwnd->surface());
  // Must be stored before window_state_changed(), which finds the view through it and would
  // otherwise return without mapping the window.
  hwnd->presenter_data = v;
  window_state_changed(hwnd);
}

// The image is released while the surface still exists, and the icon pixmaps after the window that
// refers to them. Clearing presenter_data makes a second call harmless and stops later events from
// matching this window.
void X11Presenter::window_destroyed(HWND hwnd) {
  Impl& x = *impl_;
  XView* v = x.view(hwnd);
  if (!v) return;
  x.free_image(*v);
  XDestroyWindow(x.display, v->xwin);
  x.free_icon_pixmaps(*v);
  x.flush();
  delete v;
  hwnd->presenter_data = nullptr;
}

void X11Presenter::window_state_changed(HWND hwnd) {
  Impl& x = *impl_;
  XView* v = x.view(hwnd);
  if (!v) return;
  if (!hwnd->visible()) {
    // XWithdrawWindow also notifies the window manager, which a plain unmap of a minimised window
    // would not do.
    if (v->ever_mapped) XWithdrawWindow(x.display, v->xwin, x.screen);
  } else if (hwnd->iconic()) {
    // A window that was never mapped cannot be iconified by request; it has to be mapped with the
    // iconic state already in its hints.
    if (!v->ever_mapped) {
      x.set_initial_state(*v, true);
      XMapWindow(x.display, v->xwin);
      v->ever_mapped = true;
    } else {
      XIconifyWindow(x.display, v->xwin, x.screen);
    }
  } else {
    // The hints may still say iconic from an earlier first mapping, so they are rewritten. Mapping
    // an iconified window also restores it.
    x.set_initial_state(*v, false);
    XMapRaised(x.display, v->xwin);
    v->ever_mapped = true;
  }
  x.flush();
}

void X11Presenter::window_activated(HWND hwnd) {
  Impl& x = *impl_;
  XView* v = x.view(hwnd);
  if (!v || x.activating) return;
  XRaiseWindow(x.display, v->xwin);
  x.flush();
}

void X11Presenter::surface_damaged(HWND hwnd, const RECT& area) {
  XView* v = impl_->view(hwnd);
  if (v) impl_->put(*v, area);
}

void X11Presenter::console_text(std::string_view text) {
  if (!console_to_stdout_) return;
  std::size_t at = 0;
  while (at < text.size()) {
    // write() may take only part of the text, so the loop continues from where it stopped. An
    // error or a zero result drops the rest.
    ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Draws the box on a surface of its own and runs a nested loop until it is answered. The answer is
// IDOK whichever way the box is closed, and the type is ignored.
int X11Presenter::message_box(HWND owner, const std::string& text, const std::string& caption,
                              UINT) {
  Impl& x = *impl_;
  if (!x.real_loop || x.box) {
    // No way to wait for the user here: shown as headless.
    std::string line = caption + ": " + text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return IDOK;
  }
  // Laid out like the classic box: the text, and an OK button under it.
  const Font& font = Font::system();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at newlines and yields at least one line: "a\nb" gives two, a trailing newline adds an
  // empty last one, and an empty text gives a single empty line.
  for (;;) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  int text_width = 0;
  for (const auto& l : lines) {
    text_width = std::max(text_width, font.text_width(l.data(), static_cast<int>(l.size())));
  }
  int width = std::max(180, text_width + 48);
  // One line of text gives 24 + 16 + 20 + 26 + 14 = 100 pixels; each further line adds 16.
  int height = 24 + 16 * static_cast<int>(lines.size()) + 20 + 26 + 14;
  const COLORREF grey = RGB(192, 192, 192), black = RGB(0, 0, 0), white = RGB(255, 255, 255);
  Surface surface(width, height, grey);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int px = 24;
    for (char c : lines[i]) {
      px += font.draw(surface, surface.bounds(), px, 20 + 16 * static_cast<int>(i),
                      static_cast<std::uint8_t>(c), black);
    }
  }
  // 72 by 26 pixels, centred, 14 above the lower edge. In a box of 180 by 100 it is (54, 60, 126,
  // 86).
  RECT button{(width - 72) / 2, height - 40, (width - 72) / 2 + 72, height - 14};
  surface.fill(button, black);
  // The nested fills leave a black outline one pixel wide and a white line one pixel wide inside
  // it.
  surface.fill(RECT{button.left + 1, button.top + 1, button.right - 1, button.bottom - 1}, white);
  surface.fill(RECT{button.left + 2, button.top + 2, button.right - 2, button.bottom - 2}, grey);
  int ok_width = font.text_width("OK", 2);
  int px = (button.left + button.right - ok_width) / 2;
  for (char c : std::string("OK")) {
    px += font.draw(surface, surface.bounds(), px, button.top + 5, static_cast<std::uint8_t>(c),
                    black);
  }
  int sw = DisplayWidth(x.display, x.screen), sh = DisplayHeight(x.display, x.screen);
  RECT place{(sw - width) / 2, (sh - height) / 2, (sw - width) / 2 + width,
             (sh - height) / 2 + height};
  XView* owner_view = x.view(owner);
  // The view and its surface live on this stack frame, so Impl::box must be reset and the image
  // released before returning.
  XView box;
  box.surface = &surface;
  box.xwin = x.create(place, caption, nullptr, owner_view ? owner_view->xwin : 0);
  box.image = x.make_image(surface);
  x.set_initial_state(box, false);
  XMapRaised(x.display, box.xwin);
  x.flush();
  // The flush above only schedules event handling, so the pointer is in place before any event of
  // the box is looked up.
  x.box = &box;
  x.box_answered = false;
  x.box_button = button;
  while (!x.box_answered) {
    // Cleared before the queue is read, so an event handled after this point leaves the activity
    // set and the wait ends at once instead of sleeping through it.
    x.activity->clear();
    process_events();
    if (x.box_answered) break;
    x.real_loop->wait(loop::forever, x.activity.get());
  }
  x.box = nullptr;
  x.free_image(box);
  XDestroyWindow(x.display, box.xwin);
  x.flush();
  return IDOK;
}

void X11Presenter::process_events() {
  Impl& x = *impl_;
  while (XPending(x.display) > 0) {
    XEvent event;
    XNextEvent(x.display, &event);
    x.handle(event);
  }
}

void X11Presenter::sync() {
  // False keeps the events that the round trip brings in; they are handled right after.
  XSync(impl_->display, False);
  process_events();
}

void X11Presenter::Impl::handle(const XEvent& event) {
  // The message box first: it takes its own events and keeps input from the
  // program's windows while it is up.
  if (box && event.xany.window == box->xwin) {
    switch (event.type) {
      case MapNotify:
        box->mapped = true;
        break;
      case Expose:
        put(*box, RECT{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                       event.xexpose.y + event.xexpose.height});
        break;
      case ButtonRelease: {
        int bx = event.xbutton.x, by = event.xbutton.y;
        // Right and lower edges are exclusive: with a button from 54 to 126, x = 125 hits and x =
        // 126 misses. The release alone decides, wherever the press was.
        if (bx >= box_button.left && bx < box_button.right && by >= box_button.top &&
            by < box_button.bottom) {
          box_answered = true;
        }
        break;
      }
      case KeyPress: {
        KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape) {
          box_answered = true;
        }
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) box_answered = true;
        break;
      default:
        break;
    }
    activity->set();
    return;
  }
  HWND hwnd = window_for(event.xany.window);
  if (!hwnd) return;
  XView* v = view(hwnd);
  // Used for keys, mouse and the close button alike. Expose and map events bypass it, so the
  // program's windows are still redrawn behind a message box.
  auto input = [&](UINT message, WPARAM wparam, LPARAM lparam) {
    if (box) return;  // modal: the owner takes no input meanwhile
    desktop->deliver_input(MSG{hwnd, message, wparam, lparam, 0});
  };
  switch (event.type) {
    case MapNotify:
      v->mapped = true;
      if (hwnd->iconic() && hwnd->visible()) {
        // The user restored the window through the window manager.
        hwnd->set_iconic(false);
        // The whole client area is marked for erasing and repainting, so the program draws afresh
        // after the restore.
        hwnd->invalidate(hwnd->client_rect(), true);
      }
      break;
    case UnmapNotify:
      v->mapped = false;
      // A hide by the program clears visible() before the X window is withdrawn, and its own
      // minimise sets iconic() first. An unmap with neither therefore came from outside.
      if (hwnd->visible() && !hwnd->iconic()) hwnd->set_iconic(true);  // minimised by the user
      break;
    case Expose:
      put(*v, RECT{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                   event.xexpose.y + event.xexpose.height});
      // `count` says how many Expose events of the same run still follow. A run of three arrives
      // with 2, 1 and 0 and adds one here, though each rectangle is drawn.
      if (event.xexpose.count == 0) ++v->exposures;
      break;
    case KeyPress: {
      // Index 0 gives the key without modifiers, while XLookupString below applies them. Shift+A
      // thus sends WM_KEYDOWN with the keysym of 'a' and then WM_CHAR with 'A'; an arrow key
      // yields no text and sends only WM_KEYDOWN. The WPARAM is an X keysym.
      KeySym key = XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0);
      input(WM_KEYDOWN, static_cast<WPARAM>(key), 0);
      char text[8];
      int n =
          XLookupString(const_cast<XKeyEvent*>(&event.xkey), text, sizeof text, nullptr, nullptr);
      if (n == 1) input(WM_CHAR, static_cast<unsigned char>(text[0]), 0);
      break;
    }
    case KeyRelease:
      input(WM_KEYUP, static_cast<WPARAM>(XLookupKeysym(const_cast<XKeyEvent*>(&event.xkey), 0)),
            0);
      break;
    case ButtonPress:
    case ButtonRelease: {
      bool down = event.type == ButtonPress;
      UINT message = event.xbutton.button == Button3 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                                     : (down ? WM_LBUTTONDOWN : WM_LBUTTONUP);
      // The position is in client coordinates, x in the low word and y in the high word: (10, 5)
      // is packed as 5 * 65536 + 10 = 327690.
      input(message, 0,
            static_cast<LPARAM>(
                MAKELONG(static_cast<WORD>(event.xbutton.x), static_cast<WORD>(event.xbutton.y))));
      break;
    }
    case ClientMessage:
      if (event.xclient.message_type == wm_protocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) {
        input(WM_CLOSE, 0, 0);  // the close button is the user's input too
      }
      break;
    case FocusIn:
      // Focus changes caused by keyboard grabs, by the pointer merely resting on the window, or by
      // moves to and from child windows are not activations.
      if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer &&
          event.xfocus.detail != NotifyInferior) {
        activating = true;
        desktop->set_active(hwnd);
        activating = false;
      }
      break;
    case FocusOut:
      // The comparison with the active window keeps a FocusOut of a window that is already
      // inactive from deactivating the program.
      if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer &&
          event.xfocus.detail != NotifyInferior && desktop->active_window() == hwnd) {
        desktop->activate_other_application();
      }
      break;
    default:
      break;
  }
  activity->set();
}

// The count is a total since the window was created. To wait for one more exposure, read
// exposures() first and pass that value plus one. The count is checked before the deadline, so a
// deadline already past still succeeds if enough events were queued.
bool X11Presenter::wait_for_exposures(HWND hwnd, int count, loop::micros until_us) {
  Impl& x = *impl_;
  for (;;) {
    process_events();
    if (exposures(hwnd) >= count) return true;
    if (x.desktop->loop().now_us() >= until_us) return false;
    x.activity->clear();
    XSync(x.display, False);
    // The XSync above may have moved events into Xlib's queue, where the descriptor no longer
    // announces them. Going round again handles them instead of waiting for a wake-up that might
    // not come.
    if (XPending(x.display) > 0) continue;
    x.desktop->loop().wait(until_us, x.activity.get());
  }
}

// A window without a view counts as never exposed, and the count starts from zero again if a view
// is made anew.
int X11Presenter::exposures(HWND hwnd) const {
  XView* v = impl_->view(hwnd);
  return v ? v->exposures : 0;
}

unsigned long X11Presenter::x_window(HWND hwnd) const {
  XView* v = impl_->view(hwnd);
  return v ? v->xwin : 0;
}

unsigned long X11Presenter::message_box_window() const {
  return impl_->box ? impl_->box->xwin : 0;
}

}  // namespace qrv::winapi
