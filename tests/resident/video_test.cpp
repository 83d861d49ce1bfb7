// Text-mode video on the host model of the PC: the set-up's findings, the
// drawing primitives, the hardware cursor, and the two access forms.
#include "resident/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/bios_data.h"
#include "tests/resident/resident_model.h"

namespace qrv::resident {
namespace {

using tests::ResidentModel;
namespace bda = pc::bios_data;

// Each test arranges a modelled machine, lets the Video set itself up from it, then draws or moves
// the cursor and reads the result from screen memory, the BIOS data or the CRT controller. The
// set-up must come after the arranging, because it takes the page, row count, cursor and adapter
// from what it finds. Cells are 16-bit words with the character in the low byte and the attribute
// in the high byte. The drawing tests often compare against a copy of the whole screen taken
// beforehand, so that a stray write outside the intended area shows too.
TEST(VideoSetUp, FindsTheSegmentRowsAccessFormCursorAndShapeOfEachScreen) {
  struct Case {
    const char* name;
    bool monochrome;
    std::uint8_t page;
    std::uint16_t rows;
    bool old_bios;
    bool ega;
    std::uint8_t model_byte;
    std::uint16_t rom_maker;
    std::uint16_t shape;
    // Expected:
    std::uint16_t segment;
    std::uint16_t found_rows;
    bool retrace_wait;
    std::uint16_t shape_after;
  };
  // The maker's first two letters are stored as one word with the first in the low byte, so 'C' |
  // 'O' << 8 is 0x4F43.
  constexpr std::uint16_t ibm = 0x4249, compaq = 'C' | 'O' << 8;
  // A page of 25 rows takes 4096 bytes, or 0x100 paragraphs, so page 2 starts at 0xBA00. A page of
  // 50 rows takes twice that, so there page 1 already does. The retrace wait is found only for a
  // colour screen without an EGA, with the first maker's letters and a model byte of 0xFF, 0xFE or
  // 0xFB; changing any one of these turns it off. A rows byte of 0 counts as 25 rows.
  const Case cases[] = {
      {"colour, page 0", false, 0, 25, false, true, 0xFC, ibm, 0x0607, 0xB800, 25, false, 0x0607},
      {"colour, page 2", false, 2, 25, false, true, 0xFC, ibm, 0x0607, 0xBA00, 25, false, 0x0607},
      {"50 rows, page 1", false, 1, 50, false, true, 0xFC, ibm, 0x0607, 0xBA00, 50, false, 0x0607},
      {"an old BIOS leaves the rows byte 0", false, 0, 25, true, false, 0xFC, ibm, 0x0607, 0xB800,
       25, false, 0x0607},
      {"a PC with a colour adapter", false, 0, 25, true, false, 0xFF, ibm, 0x0607, 0xB800, 25, true,
       0x0607},
      {"an XT", false, 0, 25, true, false, 0xFE, ibm, 0x0607, 0xB800, 25, true, 0x0607},
      {"a later XT", false, 0, 25, true, false, 0xFB, ibm, 0x0607, 0xB800, 25, true, 0x0607},
      {"an AT without EGA", false, 0, 25, true, false, 0xFC, ibm, 0x0607, 0xB800, 25, false,
       0x0607},
      {"a Compaq PC", false, 0, 25, true, false, 0xFF, compaq, 0x0607, 0xB800, 25, false, 0x0607},
      {"a PC with an EGA", false, 0, 25, false, true, 0xFF, ibm, 0x0607, 0xB800, 25, false, 0x0607},
      {"monochrome on a PC", true, 0, 25, true, false, 0xFF, ibm, 0x0B0C, 0xB000, 25, false,
       0x0B0C},
      {"monochrome, colour shape", true, 0, 25, true, false, 0xFF, ibm, 0x0607, 0xB000, 25, false,
       0x0B0C},
      {"monochrome, no shape", true, 0, 25, true, false, 0xFF, ibm, 0x0000, 0xB000, 25, false,
       0x0B0C},
      {"monochrome, start line 15", true, 0, 25, true, false, 0xFF, ibm, 0x0F0F, 0xB000, 25, false,
       0x0B0C},
      {"monochrome, a shape of its own", true, 0, 25, true, false, 0xFF, ibm, 0x050C, 0xB000, 25,
       false, 0x050C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResidentModel rig({.monochrome = c.monochrome});
    rig.services.video.set_text_mode(
        {.rows = c.rows, .active_page = c.page, .old_bios = c.old_bios});
    rig.services.video.set_ega_present(c.ega);
    rig.services.video.set_cursor_shape(c.shape);
    // Row 7 is in the high byte and column 9 in the low byte.
    rig.services.video.set_cursor_position(c.page, 0x0709);
    rig.model.poke8({0xFFFE, 0xF000}, c.model_byte);
    rig.model.poke16({0xFFEA, 0xF000}, c.rom_maker);

    // Everything above has to be in place by now, ROM bytes included.
    Video video(rig.model);
    video.set_up();
    EXPECT_EQ(video.state().segment, c.segment);
    EXPECT_EQ(video.state().rows, c.found_rows);
    EXPECT_EQ(video.state().retrace_wait, c.retrace_wait);
    EXPECT_EQ(video.state().page, c.page);
    EXPECT_EQ(video.state().columns, 80);
    EXPECT_EQ(video.state().crtc_port, c.monochrome ? 0x3B4 : 0x3D4);
    // On a monochrome screen the shapes 0x0607, 0x0000 and 0x0F0F are replaced by 0x0B0C, while
    // 0x050C is kept. On a colour screen 0x0607 stays.
    EXPECT_EQ(rig.services.video.cursor_shape(), c.shape_after);
    EXPECT_EQ(video.column(), 9);
    EXPECT_EQ(video.row(), 7);
  }
}

// A model with a colour screen whose cells all differ.
class VideoTest : public ::testing::Test {
 protected:
  // Attributes run through 1 to 7 and characters through 0 to 199, so a pair comes back after 1400
  // cells, which is 17 and a half rows. Cells closer together than that differ, and one that was
  // moved or overwritten is noticed.
  VideoTest() {
    for (std::uint16_t i = 0; i < 80 * 25; ++i)
      rig.model.poke16({std::uint16_t(2 * i), 0xB800},
                       std::uint16_t(0x0100 * (i % 7 + 1) | i % 200));
    video.set_up();
  }
  std::uint16_t cell(int column, int row) {
    return rig.model.peek16({std::uint16_t(2 * (row * 80 + column)), 0xB800});
  }

  ResidentModel rig;
  Video video{rig.model};
};

TEST_F(VideoTest, BoxesLinesAndFillsKeepOrMoveTheTextCursorAsTheySay) {
  const std::vector<std::uint8_t> before = rig.screen(0xB800);
  video.set_attribute(0x4E);
  video.set_cursor(10, 2);
  // A zero or negative size is accepted and draws nothing. A box needs at least two columns and
  // two rows, as its corners take up both.
  video.fill_block(0, 3, 'x');
  video.fill_block(3, -1, 'x');
  video.draw_box(1, 5, {'1', '2', '3', '4', 't', 'b', 'l', 'r'});
  video.draw_box(5, 1, {'1', '2', '3', '4', 't', 'b', 'l', 'r'});
  EXPECT_EQ(rig.screen(0xB800), before) << "empty blocks and boxes draw nothing";

  // The eight characters are the corners clockwise from the top left, then the top, bottom, left
  // and right edges.
  video.draw_box(4, 3, {'1', '2', '3', '4', 't', 'b', 'l', 'r'});
  EXPECT_EQ(video.column(), 10);
  EXPECT_EQ(video.row(), 2);
  const char* rows[] = {"1tt2", "l  r", "4bb3"};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const std::uint16_t got = cell(10 + c, 2 + r);
      if (rows[r][c] == ' ') {
        // The inside must keep its old cells, because the box draws only its frame.
        EXPECT_EQ(
            got, before[2 * ((2 + r) * 80 + 10 + c)] | before[2 * ((2 + r) * 80 + 10 + c) + 1] << 8)
            << "inside the frame";
      } else {
        EXPECT_EQ(got, 0x4E00 | std::uint8_t(rows[r][c])) << r << "," << c;
      }
    }

  video.set_cursor(0, 20);
  // The lines and the single cell leave the cursor just past what they drew: 0 + 5 = 5, then 6.
  // The vertical line fills rows 20 to 22 of column 6 and stops at row 23.
  video.horizontal_line(5, '-');
  EXPECT_EQ(video.column(), 5);
  video.put_cell('!');
  EXPECT_EQ(video.column(), 6);
  video.vertical_line(3, '|');
  EXPECT_EQ(video.row(), 23);
  EXPECT_EQ(cell(4, 20), 0x4E2D);
  EXPECT_EQ(cell(5, 20), 0x4E21);
  EXPECT_EQ(cell(6, 20), 0x4E7C);
  EXPECT_EQ(cell(6, 22), 0x4E7C);
  EXPECT_NE(cell(6, 23), 0x4E7C);

  video.set_cursor(70, 0);
  // The rectangle is given by its own position and not by the text cursor, which stays at 70, 0.
  // It covers columns 1 to 3 of rows 1 and 2 with blanks (0x20) in the current attribute.
  video.fill_rectangle(1, 1, 3, 2);
  EXPECT_EQ(video.column(), 70);
  EXPECT_EQ(video.row(), 0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(cell(c, r), 0x4E20);
  EXPECT_NE(cell(4, 1), 0x4E20);
  EXPECT_NE(cell(1, 3), 0x4E20);
}

TEST_F(VideoTest, SavedBlocksComeBackAsTheyWere) {
  const std::vector<std::uint8_t> before = rig.screen(0xB800);
  // One word for each cell, attribute included; the caller supplies the room.
  std::uint16_t saved[12 * 4];
  video.set_cursor(60, 20);
  video.save_block(12, 4, saved);
  video.fill_block(12, 4, '#');
  // Restoring works at the text cursor, so it must be back at the corner where the block was
  // saved.
  video.set_cursor(60, 20);
  video.restore_block(12, 4, saved);
  // This also shows that the fill stayed inside the block, since restoring would not undo a write
  // outside it.
  EXPECT_EQ(rig.screen(0xB800), before);
  EXPECT_EQ(saved[0], cell(60, 20));
  EXPECT_EQ(saved[12 * 4 - 1], cell(71, 23));
}

TEST_F(VideoTest, TheBiosScrollsTheRectangleAtTheTextCursor) {
  const std::vector<std::uint8_t> before = rig.screen(0xB800);
  // Reads a cell from the copy, so the expected values are those from before any scrolling.
  const auto old = [&](int column, int row) {
    return std::uint16_t(before[2 * (row * 80 + column)] | before[2 * (row * 80 + column) + 1]
                                                               << 8);
  };
  video.set_attribute(0x2A);
  video.set_cursor(3, 4);
  video.scroll_block(5, 3, 0);
  EXPECT_EQ(rig.screen(0xB800), before) << "0 lines moves nothing";
  video.scroll_block(5, 3, 1);  // rows 4..6, columns 3..7
  // A positive count moves rows up, and the row freed at the bottom is blank in the current
  // attribute.
  EXPECT_EQ(cell(3, 4), old(3, 5));
  EXPECT_EQ(cell(7, 5), old(7, 6));
  EXPECT_EQ(cell(3, 6), 0x2A20);
  EXPECT_EQ(cell(8, 4), old(8, 4)) << "outside the rectangle";
  EXPECT_EQ(cell(3, 7), old(3, 7));
  // Negative counts move rows down. Row 4 holds old row 5 after the first scroll, so two rows
  // further down that is what row 6 shows, with rows 4 and 5 blank.
  video.scroll_block(5, 3, -2);
  EXPECT_EQ(cell(3, 6), old(3, 5));
  EXPECT_EQ(cell(3, 4), 0x2A20);
  EXPECT_EQ(cell(3, 5), 0x2A20);
}

TEST(VideoCursor, ThePlacedCursorCountsThePageAndPushAndPopNest) {
  ResidentModel rig;
  rig.services.video.set_text_mode({.active_page = 3});
  rig.services.video.set_cursor_shape(0x0D0E);
  rig.services.video.set_cursor_position(3, 0x1005);
  Video video(rig.model);
  video.set_up();

  video.cursor_push();
  video.place_hardware_cursor(17, 9);
  // The controller counts cells from the start of video memory. Page 3 begins at 3 * 2048 = 6144,
  // so the location is 720 + 17 + 6144 = 6881.
  EXPECT_EQ(rig.model.crtc().cursor_location(), 9 * 80 + 17 + 3 * 4096 / 2);
  // The BIOS keeps one word per page, so page 3 is at offset 6. 0x0911 is row 9, column 17.
  EXPECT_EQ(rig.model.peek16({bda::cursor_positions + 6, bda::segment}), 0x0911);
  EXPECT_EQ(rig.model.peek16({bda::cursor_positions, bda::segment}), 0) << "page 0 is not moved";

  video.cursor_push();  // nested: saves nothing
  rig.services.video.set_cursor_shape(0x2000);
  video.place_hardware_cursor(1, 1);
  video.cursor_pop();  // inner: restores nothing
  EXPECT_EQ(rig.services.video.cursor_shape(), 0x2000);
  EXPECT_EQ(rig.services.video.cursor_position(3), 0x0101);
  // Only the outermost pop restores, and it brings back the shape and position from the first
  // push, not those set in between.
  video.cursor_pop();
  EXPECT_EQ(rig.services.video.cursor_shape(), 0x0D0E);
  EXPECT_EQ(rig.services.video.cursor_position(3), 0x1005);
  EXPECT_EQ(rig.model.crtc().cursor_location(), 16 * 80 + 5 + 3 * 4096 / 2);
  EXPECT_EQ(rig.model.crtc().cursor_shape(), 0x0D0E);
}

TEST(VideoAccessForms, TheRetraceWaitingFormDrawsWhatTheDirectOneDraws) {
  const auto draw = [](bool retrace) {
    ResidentModel rig;
    for (std::uint16_t i = 0; i < 80 * 25; ++i)
      rig.model.poke16({std::uint16_t(2 * i), 0xB800}, std::uint16_t(0x1700 | i % 251));
    Video video(rig.model);
    video.set_up();
    // This must follow the set-up, which chooses an access form of its own.
    video.use_retrace_wait(retrace);
    EXPECT_EQ(video.state().retrace_wait, retrace);
    std::uint16_t saved[6 * 3];
    video.set_cursor(2, 2);
    video.save_block(6, 3, saved);
    video.set_attribute(0x5B);
    video.draw_box(6, 3, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    video.set_cursor(40, 10);
    // Saving from one place and restoring at another makes the result depend on the form's reads
    // as well as its writes.
    video.restore_block(6, 3, saved);
    // Offset 160 is one row of 80 two-byte cells, so the two areas overlap and the order of
    // copying matters.
    video.access().copy_within_screen(0, 160, 80 * 24);
    return rig.screen(0xB800);
  };
  // Each call builds its own machine with the same starting screen, so a difference can come only
  // from the access form.
  EXPECT_EQ(draw(true), draw(false));
}

}  // namespace
}  // namespace qrv::resident
