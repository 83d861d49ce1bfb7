// The software surface, the system font and the drawing functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/winapi/font.h"
#include "platform/winapi/png.h"
#include "platform/winapi/surface.h"
#include "tests/platform/winapi/fixture.h"

namespace qrv::winapi::testing {
namespace {

constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF blue = RGB(0, 0, 255);
constexpr COLORREF black = RGB(0, 0, 0);

TEST(Surface, FillCountAndBounds) {
  Surface s(10, 6, black);
  s.fill(RECT{2, 1, 5, 3}, white);
  EXPECT_EQ(s.count(s.bounds(), white), 6);
  EXPECT_EQ(s.pixel(2, 1), white);
  EXPECT_EQ(s.pixel(4, 2), white);
  EXPECT_EQ(s.pixel(5, 2), black) << "right edge is exclusive";
  EXPECT_EQ(s.pixel(2, 3), black) << "bottom edge is exclusive";
  s.fill(RECT{-5, -5, 100, 1}, blue);  // clipped, not out of bounds
  EXPECT_EQ(s.count(s.bounds(), blue), 10);
  EXPECT_EQ(s.pixel(-1, 0), black);
  s.set_pixel(99, 99, white);  // ignored
}

TEST(Surface, ColoursKeepTheirChannels) {
  Surface s(2, 1);
  s.set_pixel(0, 0, RGB(1, 2, 3));
  EXPECT_EQ(s.pixel(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(s.xrgb_data()[0], 0x00010203u) << "stored as an X image pixel";
}

TEST(Surface, ScrollMovesPixelsAndKeepsTheUncoveredStrip) {
  // Rows painted with their own grey level, then scrolled up by 2 rows.
  Surface s(4, 8);
  for (int y = 0; y < 8; ++y) s.fill(RECT{0, y, 4, y + 1}, RGB(y * 10, y * 10, y * 10));
  s.scroll(s.bounds(), 0, -2);
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(s.pixel(1, y), RGB((y + 2) * 10, (y + 2) * 10, (y + 2) * 10));
  EXPECT_EQ(s.pixel(1, 6), RGB(60, 60, 60)) << "the uncovered rows keep their old pixels";
  EXPECT_EQ(s.pixel(1, 7), RGB(70, 70, 70));
  // Down and to the right inside a part of the surface.
  Surface t(6, 6, black);
  t.set_pixel(1, 1, white);
  t.scroll(RECT{0, 0, 4, 4}, 2, 2);
  EXPECT_EQ(t.pixel(3, 3), white);
  t.scroll(RECT{0, 0, 4, 4}, 2, 0);
  EXPECT_EQ(t.count(t.bounds(), white), 2) << "moved out of the area: dropped, source kept";
  EXPECT_EQ(t.pixel(5, 3), black);
}

TEST(Png, ChecksumsAndLayout) {
  const char* check = "123456789";
  auto* bytes = reinterpret_cast<const std::uint8_t*>(check);
  EXPECT_EQ(png_crc32(bytes, 9), 0xCBF43926u);
  EXPECT_EQ(png_adler32(bytes, 9), 0x091E01DEu);

  // Large enough for several stored blocks.
  Surface s(300, 100, RGB(10, 20, 30));
  s.set_pixel(299, 99, RGB(200, 100, 50));
  std::vector<std::uint8_t> png = encode_png(s);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[19], 44) << "width 300, big-endian";
  EXPECT_EQ(png[23], 100);
  // The stream ends with IEND and its fixed checksum.
  const std::uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 12, iend, 12), 0);
  // Rows of 1 + 900 bytes, stored uncompressed: the last pixel is the last
  // three bytes before the Adler-32 of the zlib stream.
  std::size_t idat_end = png.size() - 12 - 4;  // before the IDAT checksum
  std::size_t last_pixel = idat_end - 4 - 3;
  EXPECT_EQ(png[last_pixel], 200);
  EXPECT_EQ(png[last_pixel + 1], 100);
  EXPECT_EQ(png[last_pixel + 2], 50);
}

TEST(Font, ClassicSizeProportionalWidths) {
  const Font& font = Font::system();
  EXPECT_TRUE(font.notice().empty()) << font.notice();
  EXPECT_EQ(font.height(), 16);
  EXPECT_GE(font.pixel_size(), 11);
  EXPECT_LE(font.pixel_size(), 14);
  EXPECT_GT(font.ascent(), 8);
  EXPECT_LT(font.ascent(), 16);
  // Proportional: wide letters are wider than narrow ones, and every
  // printable character has a width of a few pixels.
  EXPECT_GT(font.advance('W'), font.advance('i') + 4);
  EXPECT_GT(font.advance('m'), font.advance('l'));
  for (int c = 32; c < 127; ++c) {
    EXPECT_GE(font.advance(static_cast<std::uint8_t>(c)), 3) << c;
    EXPECT_LE(font.advance(static_cast<std::uint8_t>(c)), 16) << c;
  }
  // Control characters are drawn as the missing-glyph box, with a width.
  EXPECT_GT(font.advance(7), 0);
}

TEST(Font, AnsiCodePage) {
  EXPECT_EQ(Font::ansi_to_unicode('A'), U'A');
  EXPECT_EQ(Font::ansi_to_unicode(0x80), U'\u20AC');
  EXPECT_EQ(Font::ansi_to_unicode(0x81), 0u);
  EXPECT_EQ(Font::ansi_to_unicode(0xE9), U'\u00E9');
  EXPECT_EQ(Font::ansi_to_unicode(13), 0u);
}

class DrawingTest : public DesktopTest {
 protected:
  DrawingTest() {
    window = new TestWindow(log);
    ShowWindow(*window, SW_SHOWNORMAL);
    UpdateWindow(*window);
  }
  ~DrawingTest() override {
    if (!log.destroyed) window->DestroyWindow();
  }
  Surface& surface() { return window->m_hWnd->surface(); }

  TestWindow::Log log;
  TestWindow* window;
};

TEST_F(DrawingTest, ExtentIsTheSumOfWidthsAndOneLineHigh) {
  HDC dc = GetDC(*window);
  DWORD extent = GetTextExtent(dc, "QRV", 3);
  const Font& font = Font::system();
  EXPECT_EQ(LOWORD(extent), font.advance('Q') + font.advance('R') + font.advance('V'));
  EXPECT_EQ(HIWORD(extent), 16);
  EXPECT_GT(LOWORD(GetTextExtent(dc, "WWWW", 4)), LOWORD(GetTextExtent(dc, "iiii", 4)) * 2);
  EXPECT_EQ(LOWORD(GetTextExtent(dc, "", 0)), 0);
  // 38 average characters fit a line of the classic window.
  const char* line = "Modem reset. Modem setup. Modem ready.";
  EXPECT_LT(LOWORD(GetTextExtent(dc, line, static_cast<int>(std::strlen(line)))), 416);
  ReleaseDC(*window, dc);
}

TEST_F(DrawingTest, OpaqueTextFillsItsCellAndDrawsWhitePixels) {
  HDC dc = GetDC(*window);
  SetTextColor(dc, white);
  SetBkColor(dc, blue);
  // Some other colour under the text, to see the opaque cell.
  Surface& s = surface();
  s.fill(RECT{0, 60, 200, 90}, RGB(0, 128, 0));
  ASSERT_TRUE(TextOut(dc, 10, 64, "HEllo", 5));
  int width = LOWORD(GetTextExtent(dc, "HEllo", 5));
  RECT cell{10, 64, 10 + width, 80};
  EXPECT_EQ(s.count(cell, RGB(0, 128, 0)), 0) << "the whole cell has the background";
  EXPECT_GT(s.count(cell, white), 40) << "the strokes are fully white";
  EXPECT_GT(s.count(cell, blue), (width * 16) / 2) << "most of the cell is background";
  // The H's left stem: a white column in the H's own first pixels.
  int h_white = s.count(RECT{10, 64, 10 + Font::system().advance('H'), 80}, white);
  EXPECT_GE(h_white, 10);
  // Outside the cell nothing changed.
  EXPECT_EQ(s.pixel(9 - 4, 70), RGB(0, 128, 0));
  EXPECT_EQ(s.pixel(10 + width + 4, 70), RGB(0, 128, 0));
  EXPECT_EQ(s.pixel(20, 81), RGB(0, 128, 0));
  ReleaseDC(*window, dc);
}

TEST_F(DrawingTest, DefaultColoursAreBlackOnWhite) {
  HDC dc = GetDC(*window);
  Surface& s = surface();
  s.fill(s.bounds(), blue);
  TextOut(dc, 0, 20, "QRV", 3);
  int width = LOWORD(GetTextExtent(dc, "QRV", 3));
  RECT cell{0, 20, width, 36};
  EXPECT_GT(s.count(cell, white), 0);
  EXPECT_GT(s.count(cell, black), 10);
  EXPECT_EQ(s.count(cell, blue), 0);
  ReleaseDC(*window, dc);
}

TEST_F(DrawingTest, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  // The test window's paint handler: white pen, blue brush, whole client.
  Surface& s = surface();
  RECT client;
  GetClientRect(*window, &client);
  int w = client.right, h = client.bottom;
  EXPECT_EQ(s.pixel(0, 0), white);
  EXPECT_EQ(s.pixel(w - 1, h - 1), white);
  EXPECT_EQ(s.pixel(w / 2, 0), white);
  EXPECT_EQ(s.pixel(1, 1), blue);
  EXPECT_EQ(s.pixel(w - 2, h - 2), blue);
  EXPECT_EQ(s.count(client, white), 2 * w + 2 * h - 4);

  HDC dc = GetDC(*window);
  HPEN pen = CreatePen(PS_SOLID, 3, RGB(255, 0, 0));
  HGDIOBJ old_pen = SelectObject(dc, pen);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 10, 10, 30, 20);
  EXPECT_EQ(s.pixel(10, 10), RGB(255, 0, 0));
  EXPECT_EQ(s.pixel(12, 12), RGB(255, 0, 0));
  EXPECT_EQ(s.pixel(13, 13), blue) << "hollow brush leaves the inside";
  EXPECT_EQ(s.pixel(29, 19), RGB(255, 0, 0));
  EXPECT_EQ(s.pixel(30, 20), blue);
  // Deleting the selected pen leaves the device context drawing with it.
  SelectObject(dc, old_pen);
  SelectObject(dc, pen);
  DeleteObject(pen);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, 40, 10, 50, 20);
  EXPECT_EQ(s.pixel(40, 10), RGB(255, 0, 0));
  EXPECT_EQ(s.pixel(45, 15), white);
  ReleaseDC(*window, dc);
}

TEST_F(DrawingTest, PaintDrawsOnlyInsideTheUpdateRegion) {
  Surface& s = surface();
  s.fill(s.bounds(), black);
  RECT part{20, 30, 60, 50};
  InvalidateRect(*window, &part, TRUE);
  SendMessage(*window, WM_PAINT, 0, 0);
  EXPECT_EQ(s.count(s.bounds(), black), s.width() * s.height() - 40 * 20);
  EXPECT_EQ(s.pixel(20, 30), blue) << "painted inside the region";
  EXPECT_EQ(s.pixel(19, 30), black) << "and nowhere else";
  EXPECT_EQ(s.pixel(40, 40), blue);
  // A paint with nothing invalid draws nothing.
  s.fill(s.bounds(), black);
  SendMessage(*window, WM_PAINT, 0, 0);
  EXPECT_EQ(s.count(s.bounds(), black), s.width() * s.height());
}

}  // namespace
}  // namespace qrv::winapi::testing
