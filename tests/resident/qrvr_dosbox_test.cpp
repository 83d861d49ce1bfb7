// QRVR.EXE in real DOS (DOSBox): installation, a second start, removal, the
// setup's refusals, and the installed copy's modem start-up against the
// project's virtual modem, at the shell's prompt and under a foreground
// program that waits for a line in DOS function 0Ah. DOSAID.EXE
// (testing/dosbox/dos_aid.cpp) gives the free memory, the foreground program,
// a typist at the prompt and the private stack's high-water mark.
//
// DOSBox's shell never calls INT 28h at its prompt and leaves InDOS 0 there;
// QRVR's task then runs from the timer alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pc/dos_image.h"
#include "testing/dosbox/dosbox.h"
#include "tests/resident/dosbox_output.h"
#include "tests/resident/window_layout.h"
#include "tools/qrv-setup/setup_image.h"

namespace qrv::testing {
namespace {

std::string setup_file(void (*change)(tools::SetupValues&) = nullptr) {
  tools::SetupValues values;
  values.port = "1";
  values.rate = "9600";
  values.init_text = "X4 S0=0";
  if (change) change(values);
  std::vector<std::uint8_t> image;
  const std::string refused = tools::build_setup_image(values, image);
  EXPECT_EQ(refused, "");
  return std::string(image.begin(), image.end());
}

// The screen's rows that hold text, each trimmed, in order.
std::vector<std::string> text_rows(const TextScreen& screen) {
  std::vector<std::string> rows;
  for (int row = 0; row < screen.rows; ++row)
    if (!screen.row_text(row).empty()) rows.push_back(screen.row_text(row));
  return rows;
}

// What QRVR leaves behind when it goes resident (the installer's code and
// texts, below and above the kept parts) holds nothing else: the move of the
// data overwrites it. A text the linker merged with the program's other
// strings, or a resident function linked among the installer's, would show
// here.
TEST(QrvrImage, WhatIsLeftBehindAtInstallationIsTheInstallerAlone) {
  std::ifstream in(dos_executable("qrvr.elf"), std::ios::binary);
  const std::vector<std::uint8_t> elf{std::istreambuf_iterator<char>(in), {}};
  std::vector<pc::DosSymbol> symbols;
  std::string error;
  ASSERT_TRUE(pc::read_dos_symbols(elf, symbols, error)) << error;
  pc::DosImage image;
  ASSERT_TRUE(pc::read_dos_elf(elf, image, error)) << error;
  const std::int64_t code_kept = pc::dos_symbol_value(symbols, "__transient_code_start");
  const std::int64_t data_kept = pc::dos_symbol_value(symbols, "__resident_data_start");
  ASSERT_GT(code_kept, 0);
  ASSERT_GT(data_kept, 0);

  const auto installers = [](const std::string& name) {
    for (const char* part : {"Installer", "installer", "parse_command_line", "detection_ranges",
                             "_GLOBAL__N_15lowerEc", "banner_title", "message_", "copyright_word"})
      if (name.find(part) != std::string::npos) return true;
    return false;
  };
  std::vector<bool> covered(std::size_t(data_kept), false);
  for (const pc::DosSymbol& s : symbols) {
    if (s.size == 0) continue;
    const bool left_behind = s.in_code ? s.value >= code_kept : s.value < data_kept;
    if (!left_behind) continue;
    EXPECT_TRUE(installers(s.name)) << s.name << " is left behind";
    if (!s.in_code)
      for (std::uint32_t i = s.value; i < s.value + s.size && i < covered.size(); ++i)
        covered[i] = true;
  }
  for (std::size_t i = 0; i < covered.size() && i < image.data.size(); ++i) {
    if (!covered[i]) {
      EXPECT_EQ(image.data[i], 0) << "data at " << i << " belongs to no symbol";
    }
  }
}

TEST(QrvrInDosBox, InstallsRefusesASecondStartRemovesItselfAndRefusesEachBadSetup) {
  DosBox box;
  box.copy_in(dos_executable("QRVR.EXE"));
  box.copy_in(dos_executable("DOSAID.EXE"));
  box.write_file("SETUP.OK", setup_file());
  box.write_file("SETUP.OPT",
                 setup_file([](tools::SetupValues& v) { v.resident_options = "-n-x"; }));
  box.write_file("SETUP.PRT", setup_file([](tools::SetupValues& v) { v.port = "5"; }));
  box.write_file("SETUP.144", setup_file([](tools::SetupValues& v) { v.rate = "14400"; }));
  box.write_file("SETUP.576", setup_file([](tools::SetupValues& v) { v.rate = "57600"; }));
  box.write_file("SETUP.384", setup_file([](tools::SetupValues& v) { v.rate = "38400"; }));
  // A read-only file cannot be opened for reading and writing; DOSBox takes
  // that from the host's permissions, which root does not feel.
  const bool read_only_case = geteuid() != 0;
  if (read_only_case) {
    std::filesystem::create_directory(box.drive_c() / "RO");
    const auto file = box.drive_c() / "RO" / "SETUP";
    std::ofstream(file) << setup_file();
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
  }

  box.command("copy SETUP.OK SETUP > NUL");
  box.run_program("DOSAID FREE FREE0.TXT");
  const std::size_t install = box.run_program("QRVR.EXE");
  box.capture_screen("INSTALL.BIN");
  // A second program finds the installed copy (its private stack).
  box.run_program("DOSAID STACK STACK.TXT");
  box.command("cls");
  const std::size_t second = box.run_program("QRVR.EXE");
  box.capture_screen("SECOND.BIN");
  box.command("cls");
  const std::size_t remove = box.run_program("QRVR.EXE -r");
  box.capture_screen("REMOVE.BIN");
  box.run_program("DOSAID FREE FREE1.TXT");
  box.command("cls");
  const std::size_t none = box.run_program("QRVR.EXE x-R");
  box.capture_screen("NONE.BIN");

  struct Refusal {
    const char* setup;  // the file copied to SETUP, or null for none
    const char* screen;
    std::size_t program = 0;
  };
  std::vector<Refusal> refusals = {{"SETUP.OPT", "OPT.BIN"},
                                   {"SETUP.PRT", "PRT.BIN"},
                                   {"SETUP.144", "R144.BIN"},
                                   {"SETUP.576", "R576.BIN"},
                                   {nullptr, "NOSETUP.BIN"}};
  for (Refusal& r : refusals) {
    box.command("cls");
    if (r.setup)
      box.command(std::string("copy ") + r.setup + " SETUP > NUL");
    else
      box.command("del SETUP");
    r.program = box.run_program("QRVR.EXE");
    box.capture_screen(r.screen);
  }
  box.command("copy SETUP.384 SETUP > NUL");
  const std::size_t fast = box.run_program("QRVR.EXE");
  const std::size_t fast_removed = box.run_program("QRVR.EXE -R");
  if (read_only_case) {
    box.command("cls");
    box.command("cd RO");
    box.command("C:\\QRVR.EXE");
    box.command("if errorlevel 1 echo 1 > C:\\RORC.TXT");
    box.command("cd \\");
    box.capture_screen("RO.BIN");
  }

  const DosBoxResult result = box.run(std::chrono::seconds(120));
  const std::string log = dosbox_log(result);
  ASSERT_FALSE(result.timed_out) << log;
  ASSERT_FALSE(result.dosbox_failed) << log;
  const std::vector<int>& codes = result.exit_codes;
  EXPECT_EQ(codes[install], 0) << log;
  EXPECT_EQ(codes[second], 1);
  EXPECT_EQ(codes[remove], 1);
  EXPECT_EQ(codes[none], 1);
  EXPECT_EQ(codes[fast], 0) << "38400 bit/s is accepted";
  EXPECT_EQ(codes[fast_removed], 1);

  const std::vector<std::string> banner = text_rows(box.screen("INSTALL.BIN"));
  ASSERT_EQ(banner.size(), 2u) << box.screen("INSTALL.BIN").text();
  EXPECT_EQ(banner[0], "QRV Communication Manager");
  EXPECT_EQ(banner[1].substr(0, 13), "Copyright (C)");
  EXPECT_EQ(box.screen("INSTALL.BIN").row_text(1), banner[0]) << "after a line feed";
  EXPECT_EQ(lines_of(box.read_file("STACK.TXT"))[0].substr(0, 6), "stack ")
      << box.read_file("STACK.TXT");
  EXPECT_EQ(text_rows(box.screen("SECOND.BIN")),
            (std::vector<std::string>{"Error - Resident QRV already present.",
                                      "Enter QRVR -R to unload."}));
  EXPECT_EQ(text_rows(box.screen("REMOVE.BIN")),
            std::vector<std::string>{"Resident QRV has been removed from memory."});
  EXPECT_EQ(text_rows(box.screen("NONE.BIN")), std::vector<std::string>{"Program not loaded."});
  // The conventional memory is back as it was.
  EXPECT_EQ(box.read_file("FREE1.TXT"), box.read_file("FREE0.TXT"));
  EXPECT_NE(box.read_file("FREE0.TXT").find("paragraphs"), std::string::npos);

  const char* messages[] = {"Wrong option -x", "Wrong port number.", "Wrong baudrate.",
                            "Wrong baudrate.", "Setup file not found, please run SETUP.EXE first"};
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(refusals[i].screen);
    EXPECT_EQ(codes[refusals[i].program], 1);
    const std::vector<std::string> rows = text_rows(box.screen(refusals[i].screen));
    ASSERT_GE(rows.size(), 3u) << box.screen(refusals[i].screen).text();
    EXPECT_EQ(rows[2], messages[i]);
  }
  if (read_only_case) {
    EXPECT_TRUE(box.has_file("RORC.TXT"));
    EXPECT_EQ(text_rows(box.screen("RO.BIN")).back(),
              "Setup file not found, please run SETUP.EXE first");
  }
}

TEST(QrvrInDosBox, StartsItsModemAtThePromptAndUnderALineInputWithTheScreenPutBack) {
  DosBoxModem modem(QRV_MODEM_EXE, "qrv-dosbox-qrvr");
  ASSERT_TRUE(modem.ready) << modem.error();
  DosBox box;
  modem.attach(box);
  // A fixed speed, as a PC has one: with cycles=max DOSBox changes its speed
  // while it runs, and the delay loop calibrated at installation would be off.
  box.set("cpu", "cycles", "fixed 3000");
  box.write_file("SETUP", setup_file());
  box.copy_in(dos_executable("QRVR.EXE"));
  box.copy_in(dos_executable("DOSAID.EXE"));

  // At the shell's prompt: a typist that leaves it once the start-up's
  // window has gone (loaded first, so that QRVR's hooks lie over its own),
  // then QRVR and a shell that waits at its prompt meanwhile.
  box.run_program("DOSAID TYPE 100 exit");
  const std::size_t first = box.run_program("QRVR.EXE");
  box.command("COMMAND");
  box.capture_screen("PROMPT.BIN");
  const std::size_t removed = box.run_program("QRVR.EXE -R");
  box.command("cls");
  // Under a program waiting in DOS function 0Ah: its screen at its 60th
  // tick (the window shows) and once the window has gone after its 100th,
  // when it is given its line.
  const std::size_t second = box.run_program("QRVR.EXE");
  const std::size_t line = box.run_program("DOSAID LINE LINE 60 100 typed text");
  box.run_program("DOSAID STACK STACK.TXT");
  box.run_program("QRVR.EXE -R");

  const DosBoxResult result = box.run(std::chrono::seconds(120));
  modem.stop();
  const std::string log = dosbox_log(result);
  ASSERT_FALSE(result.timed_out) << log;
  EXPECT_EQ(result.exit_codes[first], 0) << log;
  EXPECT_EQ(result.exit_codes[removed], 1);
  EXPECT_EQ(result.exit_codes[second], 0);
  EXPECT_EQ(result.exit_codes[line], 0);

  // Two start-ups, each the whole dialogue.
  const std::vector<std::string> start_up = {"ATE0\r", "AT\r",         "ATZ\r",  "AT\r",
                                             "ATE0\r", "AT X4 S0=0\r", "ATE0\r", "AT\r"};
  std::vector<std::string> both = start_up;
  both.insert(both.end(), start_up.begin(), start_up.end());
  EXPECT_EQ(commands_in_trace(modem.trace()), both) << modem.trace();
  // The nested shell waited at its prompt until the typist left it.
  EXPECT_NE(box.screen("PROMPT.BIN").text().find("C:\\>exit"), std::string::npos)
      << box.screen("PROMPT.BIN").text();

  // The foreground program got its line; QRVR's console-input handler made
  // idle time for it all the while.
  const std::vector<std::string> report = lines_of(box.read_file("LINE.TXT"));
  ASSERT_EQ(report.size(), 1u) << box.read_file("LINE.TXT");
  EXPECT_EQ(report[0].substr(0, 16), "line typed text ") << report[0];
  EXPECT_EQ(report[0].find("idle 0 "), std::string::npos) << report[0];

  // The window over the foreground's screen, then that screen as it was.
  const TextScreen filled = filled_screen();
  const TextScreen during = box.screen("LINE1.BIN");
  ASSERT_TRUE(during.valid());
  EXPECT_EQ(during.row_text(4).substr(5, 40), tests::window_title);
  EXPECT_EQ(during.row_text(5).substr(5, 13), char(0xDB) + std::string("Modem reset."));
  EXPECT_EQ(during.row_text(11).substr(5, 40), tests::window_notice);
  for (int row = 0; row < 25; ++row) {
    if (row >= 3 && row <= 12) continue;
    EXPECT_EQ(during.row_text(row), filled.row_text(row)) << "outside the window, row " << row;
  }
  const TextScreen after = box.screen("LINE2.BIN");
  EXPECT_EQ(after.cells, filled.cells) << differences(after, filled);

  const std::vector<std::string> stack = lines_of(box.read_file("STACK.TXT"));
  ASSERT_FALSE(stack.empty());
  std::printf("private stack after a modem start-up: %s\n", stack[0].c_str());
}

}  // namespace
}  // namespace qrv::testing
