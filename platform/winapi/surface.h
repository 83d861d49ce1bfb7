// A software-rendered drawing surface: 32-bit pixels in memory.
//
// Each window's client area is one Surface. Drawing functions write into it;
// a presenter copies it to a real display; tests read it back to see what was
// drawn where. Pixels are stored as 0x00RRGGBB (the byte order of a 24-bit
// TrueColor X image), and read and written as COLORREF values.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/winapi/types.h"

namespace qrv::winapi {

inline constexpr std::uint32_t colorref_to_xrgb(COLORREF c) {
  return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) |
         std::uint32_t{GetBValue(c)};
}
inline constexpr COLORREF xrgb_to_colorref(std::uint32_t p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

class Surface {
 public:
  Surface() = default;
  Surface(int width, int height, COLORREF fill = RGB(255, 255, 255));

  int width() const { return width_; }
  int height() const { return height_; }
  RECT bounds() const { return RECT{0, 0, width_, height_}; }

  // Out-of-range reads give 0 (black); out-of-range writes are ignored.
  COLORREF pixel(int x, int y) const;
  void set_pixel(int x, int y, COLORREF color);
  // Mixes `color` over the pixel with coverage 0..255.
  void blend_pixel(int x, int y, COLORREF color, int coverage);

  void fill(const RECT& area, COLORREF color);
  // Moves the pixels of `area` by (dx, dy); what moves outside `area` is
  // dropped, and the uncovered part of `area` keeps its old pixels.
  void scroll(const RECT& area, int dx, int dy);

  // Pixels of `area` that equal `color`.
  int count(const RECT& area, COLORREF color) const;

  const std::uint32_t* xrgb_data() const { return pixels_.data(); }
  std::uint32_t* xrgb_data() { return pixels_.data(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace qrv::winapi
