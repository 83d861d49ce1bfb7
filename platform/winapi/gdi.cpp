/*
 * Implements the drawing calls on top of a window's surface. A drawing call first checks that the
 * context's window still lives, then limits its work to the context's clip and the client area,
 * writes the pixels, and reports the changed area through damaged(). Colours, pen and brush are
 * values kept in the context, so drawing never follows the selected handles. Contexts are heap
 * objects: those from GetDC end in ReleaseDC, those from BeginPaint in EndPaint.
 */
#include "platform/winapi/gdi.h"

#include <algorithm>

#include "platform/winapi/font.h"
#include "platform/winapi/window.h"

namespace qrv::winapi {

namespace {

// The members are complete before the constructor body runs, so all() can mark each of them. An
// object added here must also be added to all(), or DeleteObject() would try to free a member of
// this static object.
struct StockObjects {
  StockObjects() {
    for (GdiObject* o : all()) o->stock = true;
  }
  Brush white{false, RGB(255, 255, 255)};
  Brush light_grey{false, RGB(192, 192, 192)};
  Brush grey{false, RGB(128, 128, 128)};
  Brush dark_grey{false, RGB(64, 64, 64)};
  Brush black{false, RGB(0, 0, 0)};
  Brush hollow{true, RGB(0, 0, 0)};
  Pen white_pen{PS_SOLID, 1, RGB(255, 255, 255)};
  Pen black_pen{PS_SOLID, 1, RGB(0, 0, 0)};
  Pen null_pen{PS_NULL, 1, RGB(0, 0, 0)};
  std::vector<GdiObject*> all() {
    return {&white,  &light_grey, &grey,      &dark_grey, &black,
            &hollow, &white_pen,  &black_pen, &null_pen};
  }
};

StockObjects& stock() {
  static StockObjects objects;
  return objects;
}

// The device context's window when it still exists, else null.
HWND target(HDC hdc) {
  if (!hdc || !hdc->window() || !IsLiveWindow(hdc->window())) return nullptr;
  return hdc->window();
}

// Call only after target() has returned a window, since the handle is followed unchecked. The
// client area is read anew each time, so a context created before the window shrank does not draw
// outside it.
RECT drawable(HDC hdc) {
  return IntersectRect(hdc->clip(), hdc->window()->client_rect());
}

}  // namespace

DeviceContext::DeviceContext(HWND window, const RECT& clip, bool paint)
    : window_(window), clip_(clip), paint_(paint) {
  // These handles must describe the same pen and brush as the initial values of `pen` and `brush`:
  // SelectObject() returns the handles, but drawing uses the values.
  pen_handle = &stock().black_pen;
  brush_handle = &stock().white;
  if (window_) window_->device_contexts().push_back(this);
}

DeviceContext::~DeviceContext() {
  // The window may be gone before its context, so it is checked before its list is touched.
  if (window_ && IsLiveWindow(window_)) {
    auto& dcs = window_->device_contexts();
    dcs.erase(std::remove(dcs.begin(), dcs.end(), this), dcs.end());
  }
}

HDC GetDC(HWND hwnd) {
  if (!IsLiveWindow(hwnd)) return nullptr;
  return new DeviceContext(hwnd, hwnd->client_rect(), false);
}

int ReleaseDC(HWND, HDC hdc) {
  // A paint context is refused here and left for EndPaint(), so it is not deleted twice.
  if (!hdc || hdc->paint()) return 0;
  delete hdc;
  return 1;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!IsLiveWindow(hwnd) || !paint) return nullptr;
  // The region and the erase flag are read before validate(), which ends the window's invalid
  // state. The saved region then serves as the clip, the area to erase and rcPaint.
  RECT update = hwnd->update_rect();
  bool erase = hwnd->erase_pending();
  hwnd->validate();
  auto* dc = new DeviceContext(hwnd, update, true);
  if (erase && !IsRectEmpty(update)) {
    hwnd->surface().fill(update, hwnd->background());
    hwnd->damaged(update);
  }
  paint->hdc = dc;
  // Always FALSE, because any background due has been filled above and the program need not do it.
  paint->fErase = FALSE;
  paint->rcPaint = update;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc) return FALSE;
  delete paint->hdc;
  return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // A width of 0 or less gives a pen one pixel wide.
  return new Pen(style, width < 1 ? 1 : width, color);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return new Brush(false, color);
}

HGDIOBJ GetStockObject(int index) {
  StockObjects& s = stock();
  switch (index) {
    case WHITE_BRUSH:
      return &s.white;
    case LTGRAY_BRUSH:
      return &s.light_grey;
    case GRAY_BRUSH:
      return &s.grey;
    case DKGRAY_BRUSH:
      return &s.dark_grey;
    case BLACK_BRUSH:
      return &s.black;
    case NULL_BRUSH:
      return &s.hollow;
    case WHITE_PEN:
      return &s.white_pen;
    case BLACK_PEN:
      return &s.black_pen;
    case NULL_PEN:
      return &s.null_pen;
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  // Stock objects are members of a static object and were not allocated singly, so they must not
  // be deleted.
  if (!object->stock) delete object;
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  if (!hdc || !object) return nullptr;
  if (object->kind == GdiObject::Kind::pen) {
    HGDIOBJ previous = hdc->pen_handle;
    auto* pen = static_cast<Pen*>(object);
    // Building a new Pen copies only the attributes; the stock mark of the selected object does
    // not pass into the context.
    hdc->pen = Pen(pen->style, pen->width, pen->color);
    hdc->pen_handle = pen;
    return previous;
  }
  // Whatever is not a pen is taken as a brush, so a further kind of object would need its own
  // branch before this point.
  HGDIOBJ previous = hdc->brush_handle;
  auto* brush = static_cast<Brush*>(object);
  hdc->brush = Brush(brush->hollow, brush->color);
  hdc->brush_handle = brush;
  return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  // The result for a null context, 0, is also the value of black, so a caller cannot tell the two
  // apart.
  if (!hdc) return 0;
  COLORREF previous = hdc->text_color;
  hdc->text_color = color;
  return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  if (!hdc) return 0;
  COLORREF previous = hdc->bk_color;
  hdc->bk_color = color;
  return previous;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
  HWND w = target(hdc);
  if (!w || !text || count < 0) return FALSE;
  const Font& font = Font::system();
  int width = font.text_width(text, count);
  RECT cell{x, y, x + width, y + font.height()};
  RECT clip = drawable(hdc);
  Surface& surface = w->surface();
  // The background goes first, as it would otherwise cover the glyphs. Only the cell is filled,
  // not the strokes that reach beyond it.
  surface.fill(IntersectRect(cell, clip), hdc->bk_color);
  int pen_x = x;
  for (int i = 0; i < count; ++i) {
    pen_x +=
        font.draw(surface, clip, pen_x, y, static_cast<std::uint8_t>(text[i]), hdc->text_color);
  }
  // Glyphs may reach a little beyond their cell on either side.
  w->damaged(IntersectRect(RECT{cell.left - 4, cell.top, cell.right + 4, cell.bottom}, clip));
  return TRUE;
}

// The context is not used, since there is just one font. A width of 24 and the height of 16 give
// 0x00100018; empty or null text has width 0 but the full height.
DWORD GetTextExtent(HDC, LPCSTR text, int count) {
  if (!text || count <= 0) return MAKELONG(0, static_cast<WORD>(Font::system().height()));
  const Font& font = Font::system();
  return MAKELONG(static_cast<WORD>(font.text_width(text, count)),
                  static_cast<WORD>(font.height()));
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  HWND w = target(hdc);
  if (!w) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  RECT outer{left, top, right, bottom};
  RECT clip = drawable(hdc);
  Surface& surface = w->surface();
  // A null pen takes no room, so the brush then fills the whole rectangle. With a pen of width 2,
  // a span from 0 to 10 leaves 2 to 8 for the brush.
  int pen_px = hdc->pen.style == PS_NULL ? 0 : hdc->pen.width;
  RECT inner{left + pen_px, top + pen_px, right - pen_px, bottom - pen_px};
  if (!hdc->brush.hollow && !IsRectEmpty(inner)) {
    surface.fill(IntersectRect(inner, clip), hdc->brush.color);
  }
  if (pen_px > 0) {
    COLORREF c = hdc->pen.color;
    // The min and max keep a pen wider than the rectangle inside it: with a height of 3 and a pen
    // of 5, the top strip ends at the bottom edge. The inner rectangle is empty then and the brush
    // is skipped.
    surface.fill(IntersectRect(RECT{left, top, right, std::min(top + pen_px, bottom)}, clip), c);
    surface.fill(IntersectRect(RECT{left, std::max(bottom - pen_px, top), right, bottom}, clip), c);
    surface.fill(IntersectRect(RECT{left, top, std::min(left + pen_px, right), bottom}, clip), c);
    surface.fill(IntersectRect(RECT{std::max(right - pen_px, left), top, right, bottom}, clip), c);
  }
  w->damaged(IntersectRect(outer, clip));
  return TRUE;
}

}  // namespace qrv::winapi
