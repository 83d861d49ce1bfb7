/*
 * Builds a table of 256 glyphs once, at construction, and afterwards only reads it to measure and
 * draw text. The glyphs come from a host font rendered by FreeType, or from plain boxes when any
 * step of that fails. Both loaders store positions relative to the top left corner of the
 * character cell, so drawing does not need to know which one ran. No FreeType object outlives the
 * loading.
 */
#include "platform/winapi/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace qrv::winapi {

namespace {

// Code page 1252 between 0x80 and 0x9F; 0 where the code page has no character.
constexpr char32_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Returns an empty string when fontconfig does not start or finds nothing, which load_freetype()
// treats as failure.
std::string find_sans_font_file() {
  if (!FcInit()) return {};
  std::string file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
  if (!pattern) return {};
  // Fontconfig expects both substitutions on a pattern before it is matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
      // The path belongs to the match, so it is copied before the match is destroyed.
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // The font is looked up once per process; fontconfig's caches can go.
  FcFini();
  return file;
}

}  // namespace

// Byte 0x85 takes entry 5 of the table, 0x2026, while 0xE9 is returned unchanged because Latin-1
// and Unicode agree there.
char32_t Font::ansi_to_unicode(std::uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F) return 0;
  if (byte >= 0x80 && byte < 0xA0) return cp1252_high[byte - 0x80];
  return byte;
}

const Font& Font::system() {
  static const Font font;
  return font;
}

Font::Font() {
  if (!load_freetype()) load_builtin();
}

// Returns false only before the first glyph is stored, so load_builtin() always starts from an
// untouched table. On each way out the face is released before its library.
bool Font::load_freetype() {
  std::string path = find_sans_font_file();
  if (path.empty()) {
    notice_ = "no sans font found through fontconfig; drawing text as boxes";
    return false;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    notice_ = "FreeType did not start; drawing text as boxes";
    return false;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(library);
    notice_ = "cannot open font " + path + "; drawing text as boxes";
    return false;
  }
  // The largest size whose ascent and descent fit into one line.
  int chosen = 0;
  int chosen_ascent = 0;
  for (int size = 8; size <= 24; ++size) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) continue;
    // FreeType gives these metrics in 1/64 pixel, with the descender negative, and both are
    // rounded up so no part is lost. An ascender of 784 (12.25) gives 13 and a descender of -160
    // (-2.5) gives 3, which just fits into 16.
    int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    if (ascent + descent > line_height_px) break;
    chosen = size;
    chosen_ascent = ascent;
  }
  // The search usually stops with the face set to a size that was too large, so the chosen one
  // must be set again before rendering.
  if (chosen == 0 || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(chosen)) != 0) {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    notice_ = "font " + path + " has no usable size; drawing text as boxes";
    return false;
  }
  pixel_size_ = chosen;
  ascent_ = chosen_ascent;
  for (int byte = 0; byte < 256; ++byte) {
    char32_t code = ansi_to_unicode(static_cast<std::uint8_t>(byte));
    // Index 0 is the font's missing-glyph box. It serves bytes without a character and characters
    // the font lacks.
    FT_UInt index = code ? FT_Get_Char_Index(face, code) : 0;
    // Hinted for one bit per pixel, like the bitmap system fonts of the
    // classic screen: strokes are whole pixels of the text colour.
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) continue;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) continue;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    Glyph& g = glyphs_[byte];
    g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    g.left = face->glyph->bitmap_left;
    // FreeType measures bitmap_top upwards from the baseline, the cell downwards from its top:
    // with an ascent of 13, a bitmap_top of 10 gives row 3.
    g.top = ascent_ - face->glyph->bitmap_top;
    g.width = static_cast<int>(bitmap.width);
    g.rows = static_cast<int>(bitmap.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
    for (int row = 0; row < g.rows; ++row) {
      // Rows are stepped by pitch, not width, as they hold eight pixels per byte and may be
      // padded. The leftmost pixel is the highest bit: column 10 is bit 5 of byte 1.
      const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
      for (int col = 0; col < g.width; ++col) {
        bool on = (src[col / 8] >> (7 - col % 8)) & 1;
        g.coverage[static_cast<std::size_t>(row) * g.width + col] = on ? 255 : 0;
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

void Font::load_builtin() {
  // Every glyph is a hollow box of 6 by 10 pixels in a cell 8 pixels wide; the
  // blank is empty.
  ascent_ = 13;
  for (int byte = 0; byte < 256; ++byte) {
    Glyph& g = glyphs_[byte];
    g.advance = 8;
    if (byte == ' ') continue;
    g.left = 1;
    g.top = 3;
    g.width = 6;
    g.rows = 10;
    g.coverage.assign(60, 0);
    for (int y = 0; y < g.rows; ++y) {
      for (int x = 0; x < g.width; ++x) {
        bool edge = x == 0 || y == 0 || x == g.width - 1 || y == g.rows - 1;
        g.coverage[static_cast<std::size_t>(y) * g.width + x] = edge ? 255 : 0;
      }
    }
  }
}

int Font::text_width(const char* text, int count) const {
  int width = 0;
  // The cast matters where char is signed: bytes from 0x80 up would otherwise become negative
  // before indexing the table.
  for (int i = 0; i < count; ++i) width += advance(static_cast<std::uint8_t>(text[i]));
  return width;
}

// The advance is returned even when clipping hides the whole glyph, so a caller can keep adding it
// to its pen position.
int Font::draw(Surface& surface, const RECT& clip, int x, int y, std::uint8_t byte,
               COLORREF color) const {
  const Glyph& g = glyphs_[byte];
  RECT area = IntersectRect(clip, surface.bounds());
  for (int row = 0; row < g.rows; ++row) {
    int py = y + g.top + row;
    if (py < area.top || py >= area.bottom) continue;
    for (int col = 0; col < g.width; ++col) {
      int px = x + g.left + col;
      if (px < area.left || px >= area.right) continue;
      surface.blend_pixel(px, py, color, g.coverage[static_cast<std::size_t>(row) * g.width + col]);
    }
  }
  return g.advance;
}

}  // namespace qrv::winapi
