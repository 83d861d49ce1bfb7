// The basic types, constants and small helpers of the Windows-style layer.
//
// The names and values are those of the 16-bit Windows interface that the
// windowed station is written against (UINT is 16 bits there, DWORD 32 bits).
// Everything lives in qrv::winapi, so nothing clashes with the host's names.
#pragma once

#include <cstdint>

namespace qrv::winapi {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
// Message parameters are wide enough for a pointer on the host (a 16-bit
// system carried far pointers in its 32-bit LPARAM).
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = std::uint32_t;
using LPCSTR = const char*;
using LPSTR = char*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Takes the low half: 0xABCD1234 gives 0x1234.
inline constexpr WORD LOWORD(DWORD value) {
  return static_cast<WORD>(value & 0xFFFF);
}
inline constexpr WORD HIWORD(DWORD value) {
  return static_cast<WORD>(value >> 16);
}
// Both halves are widened to 32 bits before the shift, so LOWORD and HIWORD recover them exactly.
// MAKELONG(0x1234, 0xABCD) is 0xABCD1234.
inline constexpr DWORD MAKELONG(WORD low, WORD high) {
  return DWORD{low} | (DWORD{high} << 16);
}

// Colours are 0x00BBGGRR, as RGB() builds them.
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  // Red sits in the lowest byte, the reverse of the surface's stored order: RGB(0x12, 0x34, 0x56)
  // is 0x00563412.
  return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) {
  // The narrowing cast drops the green and blue bits, so no mask is needed.
  return static_cast<BYTE>(c);
}
inline constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>(c >> 8);
}
inline constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>(c >> 16);
}

struct POINT {
  int x = 0;
  int y = 0;
};

struct SIZE {
  int cx = 0;
  int cy = 0;
};

// Right and bottom are exclusive, as everywhere in this interface.
struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // Compares the four edges, so two empty rectangles with different edges are not equal; use
  // IsRectEmpty to test for emptiness.
  bool operator==(const RECT&) const = default;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// Inverted rectangles count as empty too, as do those with zero width or height.
inline constexpr bool IsRectEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
inline constexpr RECT IntersectRect(const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  // Every empty overlap is returned as the zero rectangle, so callers never see inverted edges.
  // Areas spanning 0 to 10 and 10 to 20 only touch and give this result.
  if (IsRectEmpty(r)) return RECT{};
  return r;
}
inline constexpr RECT UnionRect(const RECT& a, const RECT& b) {
  // An empty operand is ignored; otherwise the zero rectangle would stretch the result to the
  // origin.
  if (IsRectEmpty(a)) return b;
  if (IsRectEmpty(b)) return a;
  // This is the bounding box, which may cover points in neither input: {0,0,2,2} and {8,8,10,10}
  // give {0,0,10,10}.
  return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
              a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Declarations are enough for the pointer handles below and keep this header independent of the
// window and drawing headers.
class Window;
class DeviceContext;
struct GdiObject;
struct Pen;
struct Brush;

// Handles are pointers to the layer's own records.
using HWND = Window*;
using HDC = DeviceContext*;
using HGDIOBJ = GdiObject*;
using HPEN = Pen*;
using HBRUSH = Brush*;
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT id, DWORD time);

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
// lParam points to a CREATESTRUCT that lives only during the call; a result of -1 cancels the
// creation.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
// DispatchMessage marks the window as painted after delivering this, whether or not the handler
// painted.
inline constexpr UINT WM_PAINT = 0x000F;
// The default handling destroys the window, so a handler can keep it open by not passing the
// message on.
inline constexpr UINT WM_CLOSE = 0x0010;
// GetMessage returns FALSE for this message, which ends the usual message loop.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
// Follows WM_DESTROY in DestroyWindow, but is not sent when creation was cancelled.
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
// wParam holds the timer id. A nonzero lParam is a TIMERPROC that DispatchMessage calls instead of
// the window's object.
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
// Programs number their own messages from here upwards.
inline constexpr UINT WM_USER = 0x0400;

// A null `hwnd` marks a message posted to no window; DispatchMessage ignores it.
struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};
using LPMSG = MSG*;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// Uses the top bit, so a style with it turns negative in the signed `style` of CREATESTRUCT.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, one of them WS_BORDER. Test for a caption by comparing the masked value with
// WS_CAPTION, since a plain border also gives a nonzero result.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Position and size describe the whole window including its frame, not the client area.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCSTR lpszName = nullptr;
  LPCSTR lpszClass = nullptr;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
// Unlike SW_RESTORE, this leaves a minimised window minimised.
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// GetSystemMetrics indexes.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;

// MessageBox types and results.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ICONHAND = 0x0010;
// Shares a bit with MB_ICONHAND, so the icon has to be compared as a whole field, not tested bit
// by bit.
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// GDI.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;
// Stock brushes and pens share one number series, so an index alone tells which kind is meant.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;

}  // namespace qrv::winapi
