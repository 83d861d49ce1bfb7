// The console on the main window's surface: where characters go, wrapping,
// scrolling, CR, colours, repaints, and the window's state around the work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winapi/font.h"
#include "tests/win/desk_fixture.h"

namespace qrv::win::testing {
namespace {

using namespace winapi;

// Writes through the engine's con_ calls and checks the result in three places: the pixels of the
// window's surface, the console's own position, and the text that reaches the stream. Drawing
// happens between con_begin and con_end, while the stream receives the text outside them too. The
// fixture keeps a picture of the freshly painted window, and equality with it means that no text
// is left. The first con_end leaves the text standing and later ones wipe it, so a test about a
// later end goes through one begin and end beforehand.
constexpr COLORREF blue = RGB(0, 0, 255);
constexpr COLORREF white = RGB(255, 255, 255);

// The pixels of a band of the client area, for comparisons.
std::vector<COLORREF> band(const Surface& s, int top, int height) {
  // Filled row by row from the top, so the pixel at x in row y of the band has index y * width +
  // x; the carriage return test relies on this order.
  std::vector<COLORREF> pixels;
  for (int y = top; y < top + height; ++y) {
    for (int x = 0; x < s.width(); ++x) pixels.push_back(s.pixel(x, y));
  }
  return pixels;
}
int non_blue(const Surface& s, const RECT& r) {
  // Clipped first, so that parts of the rectangle outside the surface do not count as ink. The
  // result is the area less its blue pixels: 10 by 16 with 150 blue ones gives 10.
  const RECT c = IntersectRect(r, s.bounds());
  return (c.right - c.left) * (c.bottom - c.top) - s.count(c, blue);
}
int line_ink(const Surface& s, int y) {
  // One text line over the full width; 0 means that nothing is drawn there.
  return non_blue(s, RECT{0, y, s.width(), y + Console::line_height_px});
}

class ConsoleTest : public DeskTest {
 protected:
  void SetUp() override {
    open_window();
    // Must be taken after the window is open and before any console text, or the comparisons for a
    // wiped window would mean nothing.
    painted = band(surface(), 0, surface().height());
  }
  std::vector<COLORREF> painted;  // the window as the paint handler leaves it
};

TEST_F(ConsoleTest, TheLinesGoDownBy16AndTheEleventhLineEndScrolls) {
  engine().con_begin();
  // Text starts at y 64 and each line end adds 16, so ten lines lead to 64 + 160 = 224, the last
  // line before scrolling.
  for (int i = 1; i <= 10; ++i) engine().con_line(("Line " + std::to_string(i)).c_str());
  EXPECT_EQ(console().y(), 224);
  for (int i = 0; i < 10; ++i) EXPECT_GT(line_ink(surface(), 64 + 16 * i), 0) << "line " << i;
  EXPECT_EQ(line_ink(surface(), 224), 0);

  // Both bands are copied before the line end, because the scroll moves them: 20 becomes 4 and 224
  // becomes 208.
  const std::vector<COLORREF> title = band(surface(), 20, 16);
  // Written without a line end, so the line can be copied before the scroll.
  engine().con_write("Line 11");
  const std::vector<COLORREF> eleventh = band(surface(), 224, 16);
  EXPECT_GT(line_ink(surface(), 224), 0);
  engine().con_putc('\n');
  EXPECT_EQ(console().y(), 224) << "the next line is written at the bottom again";
  EXPECT_EQ(band(surface(), 208, 16), eleventh) << "the eleventh line moved up by 16";
  EXPECT_EQ(band(surface(), 4, 16), title) << "and so did the title line";
  EXPECT_FALSE(IsRectEmpty(window->m_hWnd->update_rect())) << "the uncovered strip waits";

  engine().con_write("Line 12");
  EXPECT_EQ(band(surface(), 208, 16), eleventh);
  EXPECT_NE(band(surface(), 224, 16), eleventh);
  engine().con_end();
}

TEST_F(ConsoleTest, ThirtyEightCharactersFillALineAndTheNextStartsBelow) {
  engine().con_begin();
  EXPECT_EQ(console().y(), 64);
  // 'W' is a wide character, yet all 38 fit the line: wrapping goes by the count and not by the
  // width in pixels. It happens with the 38th character itself and does not wait for the 39th.
  for (int i = 0; i < 37; ++i) engine().con_putc('W');
  EXPECT_EQ(console().column(), 37);
  EXPECT_GT(console().x(), 0);
  engine().con_putc('W');
  EXPECT_EQ(console().column(), 0);
  EXPECT_EQ(console().x(), 0);
  EXPECT_EQ(console().y(), 80);
  engine().con_putc('i');
  EXPECT_EQ(console().column(), 1);
  EXPECT_EQ(console().y(), 80);
  EXPECT_EQ(console().x(), Font::system().advance('i'));
  engine().con_end();
}

TEST_F(ConsoleTest, ProportionalAdvanceAndControlCharactersDrawn) {
  engine().con_begin();
  engine().con_putc('i');
  const int narrow = console().x();
  // Back to x 0, so that both widths are measured from the same start.
  engine().con_putc('\r');
  engine().con_putc('W');
  const int wide = console().x();
  EXPECT_LT(narrow, wide) << "the width of each character as measured";
  engine().con_putc('\r');
  engine().con_putc(7);  // BEL: drawn as the font's glyph, not obeyed
  EXPECT_EQ(console().column(), 1);
  EXPECT_GT(console().x(), 0);
  engine().con_end();
}

TEST_F(ConsoleTest, CarriageReturnOverwritesTheLineFromItsStart) {
  engine().con_begin();
  engine().con_write("MMMMMMMM");
  const int eight_wide = console().x();
  const std::vector<COLORREF> before = band(surface(), 64, 16);
  engine().con_write("\rii");
  EXPECT_EQ(console().y(), 64) << "still the same line";
  const int two_narrow = console().x();
  // The test needs a stretch of old text to the right of the new; without it the check for no
  // changes there would pass for nothing.
  ASSERT_LT(two_narrow, eight_wide);
  const std::vector<COLORREF> after = band(surface(), 64, 16);
  const int width = surface().width();
  int changed_left = 0, changed_right = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y * width + x);
      if (before[i] == after[i]) continue;
      (x < two_narrow ? changed_left : changed_right) += 1;
    }
  }
  EXPECT_GT(changed_left, 0) << "the new characters cover the old ones";
  EXPECT_EQ(changed_right, 0) << "the old characters stay where the new ones do not reach";
  engine().con_end();
}

TEST_F(ConsoleTest, TextIsWhiteOnBlue) {
  engine().con_begin();
  engine().con_line("QRV protocol 9600");
  const Surface& s = surface();
  int white_pixels = 0;
  for (int y = 64; y < 80; ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const COLORREF p = s.pixel(x, y);
      if (p == white) ++white_pixels;
      // Only white, blue and the shades of the glyphs' edges between them.
      EXPECT_EQ(GetBValue(p), 255) << x << "," << y;
      // Mixing blue (0, 0, 255) with white (255, 255, 255) keeps the blue part at 255 and raises
      // red and green equally, for example to (128, 128, 255).
      EXPECT_EQ(GetRValue(p), GetGValue(p)) << x << "," << y;
    }
  }
  EXPECT_GT(white_pixels, 20);
  engine().con_end();
}

TEST_F(ConsoleTest, ARepaintWipesTheText) {
  engine().con_begin();
  engine().con_line("Modem reset.");
  engine().con_line("Modem ready.");
  // Shows that the text really was on the surface, so that the equality after the repaint proves
  // something.
  EXPECT_NE(band(surface(), 0, surface().height()), painted);
  InvalidateRect(*window, nullptr, TRUE);
  // Sent directly, so the handler has run by the time the call returns and no message loop is
  // needed.
  SendMessage(*window, WM_PAINT, 0, 0);
  EXPECT_EQ(band(surface(), 0, surface().height()), painted)
      << "only the background and the two title lines are left";
  engine().con_end();
}

TEST_F(ConsoleTest, FirstEndLeavesTheTextLaterEndsWipeIt) {
  engine().con_begin();
  EXPECT_FALSE(station->desktop().hardware_input_enabled()) << "input off while begun";
  engine().con_line("Modem ready.");
  engine().con_end();
  EXPECT_TRUE(station->desktop().hardware_input_enabled());
  EXPECT_GT(line_ink(surface(), 64), 0) << "the start-up dialogue stays";

  engine().con_begin();
  EXPECT_GT(line_ink(surface(), 64), 0) << "an active window is not repainted at the begin";
  engine().con_line("Answering call.");
  engine().con_end();
  // This is the second end, and it restores the window as painted, removing the start-up text
  // along with the new line.
  EXPECT_EQ(band(surface(), 0, surface().height()), painted);
  EXPECT_EQ(GetActiveWindow(), window->m_hWnd);
}

TEST_F(ConsoleTest, AnIconIsRestoredForTheWorkAndMinimisedAgain) {
  // Despite its name this call minimises the window and does not destroy it.
  window->CloseWindow();
  ASSERT_TRUE(window->IsIconic());
  engine().con_begin();
  EXPECT_FALSE(window->IsIconic());
  EXPECT_TRUE(IsRectEmpty(window->m_hWnd->update_rect())) << "painted at once";
  EXPECT_EQ(band(surface(), 0, surface().height()), painted);
  engine().con_line("Originating call.");
  engine().con_end();
  EXPECT_TRUE(window->IsIconic());
}

TEST_F(ConsoleTest, AnotherActiveProgramMakesTheBeginActivateAndRepaint) {
  engine().con_begin();
  engine().con_line("start-up");
  engine().con_end();  // the first end
  station->desktop().activate_other_application();
  // No window of this program is active now, which is the condition that makes the next begin
  // activate and repaint.
  ASSERT_EQ(GetActiveWindow(), nullptr);
  engine().con_begin();
  EXPECT_EQ(GetActiveWindow(), window->m_hWnd);
  EXPECT_EQ(band(surface(), 0, surface().height()), painted) << "repainted before the text";
  engine().con_end();
}

TEST_F(ConsoleTest, TheEndGivesTheActivationBackToTheWindowThatHadIt) {
  engine().con_begin();
  engine().con_end();           // the first end
  auto* other = new CFrameWnd;  // deletes itself with its window
  ASSERT_TRUE(other->Create(nullptr, "Other program", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100)));
  other->ShowWindow(SW_SHOWNORMAL);
  // The other window must hold the activation before the begin, since that is the one the end has
  // to give it back to.
  ASSERT_EQ(GetActiveWindow(), other->m_hWnd);
  engine().con_begin();
  EXPECT_EQ(GetActiveWindow(), window->m_hWnd) << "the work is shown in front";
  engine().con_line("Answering call.");
  engine().con_end();
  EXPECT_EQ(band(surface(), 0, surface().height()), painted);
  EXPECT_EQ(GetActiveWindow(), other->m_hWnd) << "and the other program has its activation back";
  other->DestroyWindow();
}

TEST_F(ConsoleTest, TheTraceEchoOfAReceivedLineEndStaysOnTheLine) {
  ASSERT_EQ(serial().com_open("Com1", 0), 0);
  // The trace is on before the bytes arrive; the echo checked below is its output.
  engine().com_set_trace(1);
  engine().con_begin();
  far.arrive("OK\r\n");
  // One call for each of the four received bytes, 'O', 'K', CR and LF.
  for (int i = 0; i < 4; ++i) engine().com_get_byte_echo(0);
  EXPECT_EQ(console().y(), 64) << "drawn as text, not obeyed";
  // "OK" takes 2 columns and "[13]" and "[10]" take 4 each, 10 in all.
  EXPECT_EQ(console().column(), 10);
  engine().con_end();
  EXPECT_EQ(stream, "OK[13][10]");
}

TEST_F(ConsoleTest, EverythingGoesToTheStreamAlsoWhenNotBegun) {
  engine().con_begin();
  engine().con_line("Modem reset.");
  engine().con_write("Block 1\rBlock 2");
  engine().con_end();
  EXPECT_EQ(stream, "Modem reset.\nBlock 1\rBlock 2");
  // Copied after the end, so it is the picture that text written outside a begin must leave
  // unchanged.
  const std::vector<COLORREF> before = band(surface(), 0, surface().height());
  engine().con_line(" R ERROR 2");
  // The new text joins "Block 2" directly, because con_write added no line end; the one at the
  // close comes from con_line.
  EXPECT_EQ(stream, "Modem reset.\nBlock 1\rBlock 2 R ERROR 2\n");
  EXPECT_EQ(band(surface(), 0, surface().height()), before) << "nothing drawn without a begin";
}

}  // namespace
}  // namespace qrv::win::testing
