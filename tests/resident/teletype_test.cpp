// The full-screen teletype and its printf on the host model of the PC.
#include "resident/teletype.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/resident/resident_model.h"

namespace qrv::resident {
namespace {

// The tests write bytes or formatted text through a Teletype and read the outcome back from the
// model's colour text memory at segment B800, where each cell is a character byte followed by its
// attribute byte. The fixture runs the video set-up before anything is written. Column, row and
// attribute are held by the Video that the Teletype draws on, so a test places the cursor there
// first and looks there afterwards. Where the hardware cursor matters, the CRT controller's
// location is checked as well.
class TeletypeTest : public ::testing::Test {
 protected:
  TeletypeTest() { video.set_up(); }

  std::string row_text(int row, int from = 0, int count = 80) {
    std::string s;
    for (int c = from; c < from + count; ++c)
      s += char(rig.model.peek8({std::uint16_t(2 * (row * 80 + c)), 0xB800}));
    return s;
  }
  std::uint8_t attribute(int column, int row) {
    return rig.model.peek8({std::uint16_t(2 * (row * 80 + column) + 1), 0xB800});
  }
  void write(const std::string& text) {
    for (char c : text) teletype.put_char(std::uint8_t(c));
  }

  tests::ResidentModel rig;
  Video video{rig.model};
  Teletype teletype{video};
};

TEST_F(TeletypeTest, ControlCharactersMoveTheCursorAndEveryOtherByteIsACell) {
  struct Case {
    std::uint16_t column_before;
    std::string text;
    std::uint16_t column_after;
    std::uint16_t row_after;  // from row 5
  };
  // A tab goes to the next multiple of 8: from 5 to 8, but from 8 to 16. From 79 it reaches 80 and
  // so wraps to column 0 of the next row. A backspace stops at column 0.
  const Case cases[] = {
      {10, "\r", 0, 5},  {10, "\n", 0, 6},  {0, "\t", 8, 5},    {5, "\t", 8, 5},
      {8, "\t", 16, 5},  {79, "\t", 0, 6},  {3, "\b", 2, 5},    {0, "\b", 0, 5},
      {10, "ab", 12, 5}, {78, "abc", 1, 6}, {79, "\x01", 0, 6}, {4, "\x7", 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " at column " +
                 std::to_string(c.column_before));
    video.set_cursor(c.column_before, 5);
    write(c.text);
    EXPECT_EQ(video.column(), c.column_after);
    EXPECT_EQ(video.row(), c.row_after);
  }
  EXPECT_EQ(rig.services.video.bells(), 1u) << "the bell goes to the BIOS";

  video.set_attribute(0x3C);
  video.set_cursor(0, 8);
  // The length is given because the text contains a zero byte, which would otherwise end it after
  // the x.
  write(std::string("x\0\xFF\x1B", 4));
  EXPECT_EQ(row_text(8, 0, 4), std::string("x\0\xFF\x1B", 4));
  EXPECT_EQ(attribute(3, 8), 0x3C);
  video.set_cursor(0, 9);
  write("a\tb");
  EXPECT_EQ(row_text(9, 0, 9), "a       b");
}

TEST_F(TeletypeTest, PastTheLastRowTheWholeScreenMovesUp) {
  video.set_cursor(0, 0);
  // Row 24 gets no newline, so nothing has scrolled until the attribute is changed.
  for (int row = 0; row < 25; ++row) write("row " + std::to_string(row) + (row < 24 ? "\n" : ""));
  video.set_attribute(0x4F);
  write("\n");
  EXPECT_EQ(video.row(), 24);
  EXPECT_EQ(video.column(), 0);
  EXPECT_EQ(row_text(0, 0, 5), "row 1");
  EXPECT_EQ(row_text(23, 0, 6), "row 24");
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  EXPECT_EQ(attribute(79, 24), 0x4F) << "the new row in the current attribute";
  // A line that wraps on the last row moves the screen too.
  write(std::string(81, 'z'));
  EXPECT_EQ(row_text(23), std::string(80, 'z'));
  EXPECT_EQ(row_text(24, 0, 2), "z ");
}

TEST_F(TeletypeTest, StringsEndWithANewlineAndPlaceTheHardwareCursor) {
  video.set_cursor(30, 12);
  teletype.put_string("hello");
  EXPECT_EQ(row_text(12, 30, 5), "hello");
  EXPECT_EQ(video.column(), 0);
  EXPECT_EQ(video.row(), 13);
  EXPECT_EQ(rig.model.crtc().cursor_location(), 13 * 80);
}

TEST_F(TeletypeTest, PrintfFormatsAsCDoesAndStopsWithMinusOneAtAnUnknownConversion) {
  video.set_cursor(0, 3);
  // The count is 1+5+1+3+1+4+1+1+1 = 18 characters.
  EXPECT_EQ(teletype.printf("[%5d|%-3s|%#x|%c]", -42, "ab", 255u, 'Q'), 18);
  EXPECT_EQ(row_text(3, 0, 20), "[  -42|ab |0xff|Q]  ");
  EXPECT_EQ(rig.model.crtc().cursor_location(), 3 * 80 + 18) << "at the end of the text";

  video.set_cursor(0, 4);
  const char* unknown = "ok %d %y %d";
  // The five characters before %y stay on the screen, and the last %d is never reached.
  EXPECT_EQ(teletype.printf(unknown, 7, 8), -1);
  EXPECT_EQ(row_text(4, 0, 10), "ok 7      ");
  EXPECT_EQ(rig.model.crtc().cursor_location(), 4 * 80 + 5);
}

}  // namespace
}  // namespace qrv::resident
