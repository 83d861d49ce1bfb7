// The system font: the host's proportional sans font (found through
// fontconfig, rendered through FreeType) at the size of the classic system
// font, 16 pixels from the top of one line to the top of the next.
//
// Text is bytes in the Windows ANSI code page (1252): 0x20..0x7E and
// 0xA0..0xFF are Latin-1, 0x80..0x9F the code page's extra letters and signs.
// Bytes without a glyph of their own (the control characters among them) are
// drawn as the font's missing-glyph box, with its width.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/winapi/surface.h"

namespace qrv::winapi {

class Font {
 public:
  static constexpr int line_height_px = 16;

  // The one system font of the process, loaded on first use. When no font can
  // be found, a plain built-in face of boxes stands in (notice() says so).
  static const Font& system();

  int height() const { return line_height_px; }
  int ascent() const { return ascent_; }
  int advance(std::uint8_t byte) const { return glyphs_[byte].advance; }
  int text_width(const char* text, int count) const;

  // Draws one character with its cell's top left corner at (x, y), clipped to
  // `clip`; returns the advance. Only the glyph's own pixels are touched.
  int draw(Surface& surface, const RECT& clip, int x, int y, std::uint8_t byte,
           COLORREF color) const;

  // The font's pixel size, and anything the user should hear about.
  int pixel_size() const { return pixel_size_; }
  const std::string& notice() const { return notice_; }

  // The Unicode character for an ANSI byte (0 for bytes without a glyph).
  static char32_t ansi_to_unicode(std::uint8_t byte);

 private:
  Font();
  bool load_freetype();
  void load_builtin();

  struct Glyph {
    int advance = 0;
    int left = 0;  // from the pen position to the bitmap's first column
    int top = 0;   // from the cell's top to the bitmap's first row
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage;  // width * rows, 0..255
  };
  std::array<Glyph, 256> glyphs_;
  int ascent_ = 13;
  int pixel_size_ = 0;
  std::string notice_;
};

}  // namespace qrv::winapi
