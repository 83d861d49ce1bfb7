// The pop-up window on the host model of the PC: its layout over the
// foreground's screen, wrapping and scrolling in its text area, and the
// screen, cursor and keyboard buffer as they were after it.
#include "resident/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/bios_data.h"
#include "tests/resident/resident_model.h"
#include "tests/resident/window_layout.h"

namespace qrv::resident {
namespace {

using tests::cells_with_window;
using tests::ResidentModel;

// A screen page whose cells all differ: cell i holds character i mod 256
// and attribute (i * 7 + 3) mod 256.
void fill(ResidentModel& rig, std::uint16_t segment) {
  for (std::uint16_t i = 0; i < 80 * 25; ++i)
    rig.model.poke16({std::uint16_t(2 * i), segment},
                     std::uint16_t(std::uint8_t(i * 7 + 3) << 8 | std::uint8_t(i)));
}

// The window, its teletype and video on a model.
struct Station {
  explicit Station(ResidentModel& rig) : video(rig.model) { video.set_up(); }
  void write(const std::string& text) {
    for (char c : text) window.con_putc(std::uint8_t(c));
  }
  Video video;
  Teletype teletype{video};
  PopupWindow window{teletype};
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    fill(rig, 0xB800);
    rig.services.video.set_cursor_shape(0x0407);
    rig.services.video.set_cursor_position(0, 0x1411);
    under = rig.screen(0xB800);
  }
  ResidentModel rig;
  std::vector<std::uint8_t> under;
};

TEST_F(WindowTest, ItIsDrawnOverTheScreenWithItsBarsFrameAndText) {
  Station station(rig);
  station.window.con_begin();
  EXPECT_EQ(rig.screen(0xB800), cells_with_window(under, {}));
  EXPECT_EQ(rig.model.crtc().cursor_location(), 5 * 80 + 6) << "the cursor waits in the text area";
  station.write("Modem reset.\nModem setup.");
  EXPECT_EQ(rig.screen(0xB800), cells_with_window(under, {"Modem reset.", "Modem setup."}));
  EXPECT_EQ(rig.model.crtc().cursor_location(), 6 * 80 + 6 + 12);
}

TEST_F(WindowTest, Line39WrapsToColumn6AndControlCharactersStayInsideTheTextArea) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const std::string a38(38, 'a');
  const Case cases[] = {
      {std::string(37, 'a'), {std::string(37, 'a')}},
      {a38, {a38}},
      {a38 + "b", {a38, "b"}},
      {a38 + "\n" + "c", {a38, "", "c"}},
      {"abc\rX", {"Xbc"}},
      {"ab\b\bX", {"Xb"}},
      {"\b\bX", {"X"}},
      // A tab near the end of a line goes to the next line, not over the frame.
      {std::string(36, 'x') + "\ty", {std::string(36, 'x') + "  ", "y"}},
      {"a\tb", {"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    Station station(rig);
    station.window.con_begin();
    station.write(c.text);
    EXPECT_EQ(rig.screen(0xB800), cells_with_window(under, c.rows));
    station.window.con_end();
  }
}

TEST_F(WindowTest, ANewlineOnRow10ScrollsRows5To10Only) {
  Station station(rig);
  station.window.con_begin();
  station.write("1\n2\n3\n4\n5\n6");
  const std::vector<std::uint8_t> full = rig.screen(0xB800);
  EXPECT_EQ(full, cells_with_window(under, {"1", "2", "3", "4", "5", "6"}));
  station.write("\n");
  EXPECT_EQ(station.video.row(), 10);
  EXPECT_EQ(station.video.column(), 6);
  const std::vector<std::uint8_t> scrolled = rig.screen(0xB800);
  EXPECT_EQ(scrolled, cells_with_window(under, {"2", "3", "4", "5", "6", ""}));
  // Everything outside the text area is as it was before the newline.
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column) {
      if (row >= 5 && row <= 10 && column >= 6 && column <= 43) continue;
      const int i = 2 * (row * 80 + column);
      ASSERT_EQ(scrolled[i], full[i]) << column << "," << row;
      ASSERT_EQ(scrolled[i + 1], full[i + 1]) << column << "," << row;
    }
  station.write("7\n8\n9");
  EXPECT_EQ(rig.screen(0xB800), cells_with_window(under, {"4", "5", "6", "7", "8", "9"}));
}

TEST_F(WindowTest, AfterConEndTheScreenTheCursorAndAnEmptyKeyboardBufferAreAsBefore) {
  Station station(rig);
  const std::uint16_t location = rig.model.crtc().cursor_location();
  station.window.con_begin();
  station.write(std::string(200, 'w') + "\nlast");
  // Keys typed while the window shows: Space, ESC, a letter.
  rig.services.keyboard.press(0x3920);
  rig.services.keyboard.press(0x011B);
  rig.services.keyboard.press(0x2D78);
  rig.services.video.set_cursor_shape(0x0000);  // someone changed the shape meanwhile
  station.window.con_end();
  EXPECT_EQ(rig.screen(0xB800), under);
  EXPECT_EQ(rig.services.video.cursor_shape(), 0x0407);
  EXPECT_EQ(rig.services.video.cursor_position(0), 0x1411);
  EXPECT_EQ(rig.model.crtc().cursor_location(), location);
  EXPECT_EQ(rig.model.crtc().cursor_shape(), 0x0407);
  EXPECT_EQ(rig.services.keyboard.waiting(), 0);

  // And again: the window can open and close any number of times.
  station.window.con_begin();
  station.write("second");
  station.window.con_end();
  EXPECT_EQ(rig.screen(0xB800), under);
}

TEST(WindowScreens, MonochromeAtB000AndColourPagesAtB800PlusThePageOffset) {
  struct Case {
    const char* name;
    bool monochrome;
    std::uint8_t page;
    std::uint16_t segment;
  };
  const Case cases[] = {
      {"mode 7", true, 0, 0xB000},
      {"mode 3, page 0", false, 0, 0xB800},
      {"mode 3, page 1", false, 1, 0xB900},
      {"mode 3, page 5", false, 5, 0xBD00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidentModel rig({.monochrome = c.monochrome});
    rig.services.video.set_text_mode({.active_page = c.page});
    fill(rig, c.segment);
    const std::vector<std::uint8_t> under = rig.screen(c.segment);
    const std::vector<std::uint8_t> page_0 = rig.screen(0xB800);
    Station station(rig);
    station.window.con_begin();
    station.write("on this page");
    EXPECT_EQ(rig.screen(c.segment), cells_with_window(under, {"on this page"}));
    if (c.page != 0) {
      EXPECT_EQ(rig.screen(0xB800), page_0) << "page 0 is not touched";
    }
    EXPECT_EQ(rig.model.crtc().cursor_location(), 5 * 80 + 6 + 12 + c.page * 4096 / 2);
    station.window.con_end();
    EXPECT_EQ(rig.screen(c.segment), under);
  }
}

TEST(WindowScreens, AnOldBiosWithoutTheRowsByteIsTakenForA25RowScreen) {
  ResidentModel rig;
  rig.services.video.set_text_mode({.old_bios = true});
  Station station(rig);
  EXPECT_EQ(station.video.state().rows, 25);
  // The teletype scrolls at row 24 then.
  station.video.set_cursor(0, 24);
  station.teletype.put_char('\n');
  EXPECT_EQ(station.video.row(), 24);
}

}  // namespace
}  // namespace qrv::resident
