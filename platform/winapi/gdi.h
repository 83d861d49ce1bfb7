// Drawing: device contexts, pens, brushes and text on a window's surface.
//
// A device context draws on the client surface of its window, clipped to the
// client area (GetDC) or to the update region (BeginPaint). It starts with the
// system defaults: black text on an opaque white background, the black pen of
// width 1, the white brush and the system font. Selecting a pen or brush
// copies its attributes, so deleting an object that is still selected leaves
// the device context drawing with what it had.
#pragma once

#include <cstdint>

#include "platform/winapi/types.h"

namespace qrv::winapi {

struct GdiObject {
  enum class Kind { pen, brush };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  Kind kind;
  bool stock = false;
};

struct Pen : GdiObject {
  Pen(int pen_style, int width_px, COLORREF pen_color)
      : GdiObject(Kind::pen), style(pen_style), width(width_px), color(pen_color) {}
  int style;
  int width;
  COLORREF color;
};

struct Brush : GdiObject {
  Brush(bool is_hollow, COLORREF brush_color)
      : GdiObject(Kind::brush), hollow(is_hollow), color(brush_color) {}
  bool hollow;
  COLORREF color;
};

class DeviceContext {
 public:
  // `clip` in client coordinates.
  DeviceContext(HWND window, const RECT& clip, bool paint);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  HWND window() const { return window_; }
  void detach_window() { window_ = nullptr; }
  bool paint() const { return paint_; }
  const RECT& clip() const { return clip_; }

  COLORREF text_color = RGB(0, 0, 0);
  COLORREF bk_color = RGB(255, 255, 255);
  Pen pen{PS_SOLID, 1, RGB(0, 0, 0)};
  Brush brush{false, RGB(255, 255, 255)};
  HPEN pen_handle = nullptr;
  HBRUSH brush_handle = nullptr;

 private:
  HWND window_;
  RECT clip_;
  bool paint_;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint{};
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int index);
// Stock objects are not deleted (TRUE all the same).
BOOL DeleteObject(HGDIOBJ object);
// Returns the object of the same kind that was selected before (the stock
// default when it was never changed).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);

// (x, y) is the top left corner of the text's cell; the whole cell (text
// width by line height) is filled with the background colour first.
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
// Width in the low word, height in the high word.
DWORD GetTextExtent(HDC hdc, LPCSTR text, int count);

// Outlines with the pen (drawn inside the rectangle) and fills the inside with
// the brush; the right and bottom edges are outside, as always.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);

}  // namespace qrv::winapi
