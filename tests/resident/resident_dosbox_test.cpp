// The resident station's window, files and primitives in real DOS: RESTEST.EXE
// (resident_test_dos.cpp) runs its cases in DOSBox, and these tests check the
// exit codes, the reports, the captured screens and the files left on C:.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/dosbox/dosbox.h"
#include "tests/resident/dosbox_output.h"
#include "tests/resident/resident_cases.h"
#include "tests/resident/window_layout.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::testing {
namespace {

TEST(ResidentInDosBox, TheWindowOverAForegroundScreenAndTheScreenRestoredByteForByte) {
  DosBox box;
  box.copy_in(dos_executable("RESTEST.EXE"));
  box.run_program("RESTEST.EXE FILL");
  box.capture_screen("BEFORE.BIN");
  box.run_program("RESTEST.EXE WINDOW");
  box.capture_screen("AFTER.BIN");
  box.run_program("RESTEST.EXE WINDOW RETRACE");
  box.capture_screen("AFTER2.BIN");
  const DosBoxResult result = box.run(std::chrono::seconds(60));
  const std::string log = dosbox_log(result);
  ASSERT_FALSE(result.timed_out) << log;
  EXPECT_EQ(result.exit_codes, (std::vector<int>{0, 0, 0}))
      << box.read_file("WINDOW.TXT") << box.read_file("WINDOWR.TXT") << log;

  const TextScreen filled = filled_screen();
  const TextScreen before = box.screen("BEFORE.BIN");
  EXPECT_EQ(before.cells, filled.cells) << differences(before, filled);

  // The 39th character of a line starts the next one at column 6; the
  // seventh line scrolled the first ("Modem reset.") out of the text area.
  const std::vector<std::string> text = {
      "0123456789abcdefghijklmnopqrstuvwxyzAB", "CDEFGHI", "CRxx", "a b", "line 5", "line 6"};
  TextScreen window = filled;
  window.cells = tests::cells_with_window(filled.cells, text);
  for (const char* name : {"WINDOW.BIN", "WINDOWR.BIN"}) {
    SCOPED_TRACE(name);
    const TextScreen got = box.screen(name);
    EXPECT_EQ(got.cells, window.cells) << differences(got, window);
  }
  for (const char* name : {"AFTER.BIN", "AFTER2.BIN"}) {
    SCOPED_TRACE(name);
    const TextScreen after = box.screen(name);
    EXPECT_EQ(after.cells, filled.cells) << differences(after, filled);
  }

  // The cursor: shape 0407h at row 20, column 17 before and after; inside
  // the window behind "line 6".
  const std::string cursor = "cursor before 0407 1411 inside 0A0C after 0407 1411";
  EXPECT_EQ(lines_of(box.read_file("WINDOW.TXT")), (std::vector<std::string>{"retrace 0", cursor}));
  EXPECT_EQ(lines_of(box.read_file("WINDOWR.TXT")),
            (std::vector<std::string>{"retrace 1", cursor}));
}

TEST(ResidentInDosBox, FilesWithTheirDosErrorCodesTheCurrentDirectoryAndTheSameResultsAsOnTheHost) {
  DosBox box;
  box.copy_in(dos_executable("RESTEST.EXE"));
  std::filesystem::create_directories(box.drive_c() / "DATA" / "O2");
  box.run_program("RESTEST.EXE FILES");
  box.run_program("RESTEST.EXE DIR");
  box.command("copy DIR.TXT ROOTDIR.TXT");
  box.command("cd DATA");
  // Its exit code would land in C:\DATA; the report goes to C:\ as always.
  box.command("C:\\RESTEST.EXE DIR");
  box.command("cd \\");
  box.run_program("RESTEST.EXE CASES");
  box.command("cls");
  box.run_program("RESTEST.EXE ASSERT");
  box.capture_screen("ASSERT.BIN");
  const DosBoxResult result = box.run(std::chrono::seconds(60));
  const std::string log = dosbox_log(result);
  ASSERT_FALSE(result.timed_out) << log;
  EXPECT_EQ(result.exit_codes, (std::vector<int>{0, 0, 0, 255}))
      << box.read_file("FILES.TXT") << log;

  // A failed engine assertion in a DOS program: the place, and exit code 255.
  const TextScreen stopped = box.screen("ASSERT.BIN");
  ASSERT_TRUE(stopped.valid());
  EXPECT_EQ(stopped.row_text(1), "QRV: internal error at engine/place.cpp line 321")
      << stopped.text();

  // DOS's own error codes: 2 file not found, 3 path not found, 5 access
  // denied, 6 invalid handle, 1 invalid function, 18 no more files.
  std::vector<std::string> files = lines_of(box.read_file("FILES.TXT"));
  // The names come in the directory's order: sorted here. OA1.TXT, XO1 and
  // the folder O2 do not match "O*.".
  std::vector<std::string> found;
  for (std::string& line : files) {
    if (!line.starts_with("found ")) continue;
    std::istringstream names(line.substr(6));
    for (std::string name; names >> name;) found.push_back(name);
    std::sort(found.begin(), found.end());
    line = "found";
  }
  EXPECT_EQ(found, (std::vector<std::string>{"O12345=0", "O1=0", "OA1=6"}));
  EXPECT_EQ(files, (std::vector<std::string>{
                       "create O1 error 0",
                       "write 300 error 0",
                       "commit 0 error 0",
                       "close 0 error 0",
                       "close again -1 error 6",
                       "open missing 2 error 2",
                       "open in a missing folder 3 error 3",
                       "open O1 error 0",
                       "read 100 error 0 same 1",
                       "seek 290 error 0",
                       "read at 290: 10 error 0 first 103",
                       "read at the end: 0 error 0",
                       "seek -10 from the end 290 error 0",
                       "seek +5 from there 295 error 0",
                       "read a closed handle -1 error 6",
                       "write to a file open for reading -1 error 5",
                       "found",
                       "after the last: 18 error 18",
                       "find none: 18 error 18",
                       "delete O1 0 error 0",
                       "delete O1 again -1 error 2",
                   }))
      << box.read_file("FILES.TXT");
  const std::filesystem::path data = box.drive_c() / "DATA";
  EXPECT_FALSE(std::filesystem::exists(data / "O1"));
  EXPECT_EQ(std::filesystem::file_size(data / "OA1"), 6u);

  EXPECT_EQ(lines_of(box.read_file("ROOTDIR.TXT")),
            (std::vector<std::string>{"drive C error 0 dir [\\] length 1",
                                      "drive Q: error 15 dir [\\] length 1"}));
  EXPECT_EQ(lines_of(box.read_file("DIR.TXT")),
            (std::vector<std::string>{"drive C error 0 dir [\\DATA\\] length 6",
                                      "drive Q: error 15 dir [\\] length 1"}));

  std::vector<std::string> expected;
  tests::resident_cases(
      [](void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
      },
      &expected);
  EXPECT_EQ(lines_of(box.read_file("CASES.TXT")), expected);
}

TEST(ResidentInDosBox, TheModemStartUpThroughCom1ToTheVirtualModem) {
  DosBoxModem modem(QRV_MODEM_EXE, "qrv-dosbox-modem");
  ASSERT_TRUE(modem.ready) << modem.error();

  DosBox box;
  modem.attach(box);
  // A fixed speed, as a PC has one: with cycles=max DOSBox changes its speed
  // while it runs, and the delay loop calibrated at the start would be off.
  box.set("cpu", "cycles", "fixed 3000");
  tools::SetupValues values;
  values.port = "1";
  values.rate = "9600";
  values.init_text = "X4 S0=0";
  std::vector<std::uint8_t> image;
  ASSERT_EQ(tools::build_setup_image(values, image), "");
  box.write_file("SETUP", std::string(image.begin(), image.end()));
  box.copy_in(dos_executable("RESTEST.EXE"));
  box.run_program("RESTEST.EXE MODEM");
  const DosBoxResult result = box.run(std::chrono::seconds(90));
  modem.stop();
  const std::string log = dosbox_log(result);
  const std::string report = box.read_file("MODEM.TXT");
  ASSERT_FALSE(result.timed_out) << report << log;
  EXPECT_EQ(result.exit_codes, std::vector<int>{0}) << report << log;

  // The dialogue as the modem saw it: the resident start-up's echo-off, the
  // speed check, the reset, the initialisation command.
  EXPECT_EQ(commands_in_trace(modem.trace()),
            (std::vector<std::string>{"ATE0\r", "AT\r", "ATZ\r", "AT\r", "ATE0\r", "AT X4 S0=0\r",
                                      "ATE0\r", "AT\r"}))
      << modem.trace();
  const std::vector<std::string> lines = lines_of(report);
  ASSERT_EQ(lines.size(), 3u) << report;
  EXPECT_EQ(lines[1], "outcome 0 lock 1");
  EXPECT_EQ(lines[2], "console Modem reset.|Modem setup.|Modem ready.|");
  // The window showed the start-up in real DOS.
  const TextScreen screen = box.screen("MODEM.BIN");
  ASSERT_TRUE(screen.valid());
  EXPECT_EQ(screen.row_text(4).substr(5), tests::window_title.substr(0, 39));
  EXPECT_EQ(screen.row_text(5).substr(5, 13), char(0xDB) + std::string("Modem reset."));
  EXPECT_EQ(screen.row_text(7).substr(6, 12), "Modem ready.");
}

}  // namespace
}  // namespace qrv::testing
