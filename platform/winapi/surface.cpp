/*
 * Keeps a picture as one row-major array of pixels and does the drawing primitives on it.
 * Single-pixel calls check their coordinates, while area calls first clip to the bounds and then
 * work on whole rows through pointers. Colours are converted on the way in and out, so the loops
 * compare and copy stored values directly.
 */
#include "platform/winapi/surface.h"

#include <algorithm>
#include <cstring>

namespace qrv::winapi {

Surface::Surface(int width, int height, COLORREF fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
              colorref_to_xrgb(fill)) {}

COLORREF Surface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return xrgb_to_colorref(pixels_[static_cast<std::size_t>(y) * width_ + x]);
}

void Surface::set_pixel(int x, int y, COLORREF color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = colorref_to_xrgb(color);
}

void Surface::blend_pixel(int x, int y, COLORREF color, int coverage) {
  if (coverage <= 0) return;
  if (coverage >= 255) {
    set_pixel(x, y, color);
    return;
  }
  COLORREF old = pixel(x, y);
  auto mix = [coverage](int a, int b) {
    // Adding 127, half the divisor, rounds to nearest. Old 10, new 200 and coverage 64 give (12800
    // + 1910 + 127) / 255 = 58, where plain truncation would give 57.
    return static_cast<BYTE>((b * coverage + a * (255 - coverage) + 127) / 255);
  };
  set_pixel(x, y,
            RGB(mix(GetRValue(old), GetRValue(color)), mix(GetGValue(old), GetGValue(color)),
                mix(GetBValue(old), GetBValue(color))));
}

void Surface::fill(const RECT& area, COLORREF color) {
  // Clipping is what keeps the row pointers inside the array; an empty result is all zeros, so the
  // loop does not run.
  RECT r = IntersectRect(area, bounds());
  std::uint32_t p = colorref_to_xrgb(color);
  for (int y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
    std::fill(row + r.left, row + r.right, p);
  }
}

void Surface::scroll(const RECT& area, int dx, int dy) {
  RECT r = IntersectRect(area, bounds());
  if (IsRectEmpty(r)) return;
  // The part of `r` that receives pixels, and where they come from.
  RECT dest = IntersectRect(RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, r);
  if (IsRectEmpty(dest)) return;
  int row_pixels = dest.right - dest.left;
  auto copy_row = [&](int y) {
    std::uint32_t* to = pixels_.data() + static_cast<std::size_t>(y) * width_ + dest.left;
    const std::uint32_t* from =
        pixels_.data() + static_cast<std::size_t>(y - dy) * width_ + (dest.left - dx);
    // With dy = 0 source and destination overlap within one row, which memcpy would not allow.
    std::memmove(to, from, static_cast<std::size_t>(row_pixels) * sizeof(std::uint32_t));
  };
  // Rows are copied in the order that never reads a row already overwritten.
  if (dy > 0) {
    for (int y = dest.bottom - 1; y >= dest.top; --y) copy_row(y);
  } else {
    for (int y = dest.top; y < dest.bottom; ++y) copy_row(y);
  }
}

int Surface::count(const RECT& area, COLORREF color) const {
  RECT r = IntersectRect(area, bounds());
  std::uint32_t p = colorref_to_xrgb(color);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    const std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
    n += static_cast<int>(std::count(row + r.left, row + r.right, p));
  }
  return n;
}

}  // namespace qrv::winapi
