// QRVR's transient program: the command line and the ranges of the search
// for an installed copy (tables), and on the host model of the PC the whole
// program: installation (banner, setup, base_dir, the port, the four hooks,
// the header, the resident size), a second start, removal with "-R" and its
// refusals, and the setup's refusals.
#include "resident/installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pc/resident_header.h"
#include "resident/header.h"
#include "tests/resident/station_rig.h"

namespace qrv::resident {
namespace {

using testing::ProgramEnd;

// The cases hold three rules: text in front of the first dash is skipped, a second dash is not
// looked at, and case does not matter. So " x-R" removes, while " -x -R" installs, because the
// letter behind the first dash is x. After a c the whole word decides between the notice and
// other_c_word.
TEST(CommandLine, OnlyTheFirstDashAndTheLetterBehindItCount) {
  const struct {
    const char* tail;
    CommandLine action;
  } cases[] = {
      {"", CommandLine::install},
      {" ", CommandLine::install},
      {" nothing", CommandLine::install},
      {" -R", CommandLine::remove},
      {" -r", CommandLine::remove},
      {" -Rest", CommandLine::remove},
      {" x-R", CommandLine::remove},
      {"-r", CommandLine::remove},
      {" -x -R", CommandLine::install},
      {" -copyright", CommandLine::copyright_notice},
      {" -COPYRIGHT", CommandLine::copyright_notice},
      {" -CopyRight now", CommandLine::copyright_notice},
      {" -c", CommandLine::other_c_word},
      {" -copy", CommandLine::other_c_word},
      {" -cr", CommandLine::other_c_word},
      {" - R", CommandLine::install},
      {" -", CommandLine::install},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_command_line(c.tail), c.action) << "[" << c.tail << "]";
}

// Ranges run downwards, from the higher segment to the lower. The one below the program starts
// 0x22 paragraphs under its code segment: 0x1010 - 0x22 = 0x0FEE. For 0x0081 that gives 0x005F,
// under the lower bound 0x0060, so the range is dropped. At 0xC022 the start reaches 0xC000; the
// program then counts as loaded high, and upper memory is searched first.
TEST(DetectionRanges, BelowTheProgramThenUpperMemoryOrTheOtherWayRound) {
  const struct {
    std::uint16_t code_segment;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges;
  } cases[] = {
      {0x1010, {{0x0FEE, 0x0060}, {0xEFDF, 0xC001}}},
      // Where DOSBox puts the first program (PSP 0192h).
      {0x01A2, {{0x0180, 0x0060}, {0xEFDF, 0xC001}}},
      {0x0082, {{0x0060, 0x0060}, {0xEFDF, 0xC001}}},
      {0x0081, {{0xEFDF, 0xC001}}},
      {0xC021, {{0xBFFF, 0x0060}, {0xEFDF, 0xC001}}},
      {0xC022, {{0xC000, 0xC001}, {0x8000, 0x0060}}},
      {0xD123, {{0xD101, 0xC001}, {0x8000, 0x0060}}},
  };
  for (const auto& c : cases) {
    ScanRange ranges[2];
    const std::uint8_t n = detection_ranges(c.code_segment, ranges);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
    // Entries from n on are not read, since detection_ranges may fill one entry of the two.
    // Comparing whole vectors afterwards checks the count along with the bounds.
    for (std::uint8_t i = 0; i < n; ++i) got.emplace_back(ranges[i].from, ranges[i].to);
    EXPECT_EQ(got, c.ranges) << std::hex << c.code_segment;
  }
}

// GoogleTest builds a new fixture for each test, so no copy installed by one test is present in
// the next. Snapshots from vectors() follow the order of hooked, so equal indexes in two snapshots
// mean the same interrupt.
struct InstallerTest : ::testing::Test {
  // The vectors the station hooks, before and after.
  std::vector<pc::FarPointer> vectors() {
    std::vector<pc::FarPointer> v;
    for (std::uint8_t n : hooked) v.push_back(rig.model.vector(n));
    return v;
  }
  // 0x0C is the interrupt of IRQ 4 (8 + 4), which COM1 uses. The list therefore fits a setup with
  // port 1; port 2 takes 0x0B instead.
  static constexpr std::uint8_t hooked[] = {0x08, 0x0C, 0x28, 0x21};
  tests::StationRig rig;
};

TEST_F(InstallerTest, InstallsPrintsTheBannerHooksFourVectorsAndStaysResident) {
  // The setup lies in a subdirectory that is also the current one, so base_dir below has to come
  // from DOS's current directory and cannot pass as a bare root.
  rig.write_setup(tests::StationRig::setup_values(), "DATA");
  rig.services.dos.set_current_dir("DATA");
  const std::vector<pc::FarPointer> before = vectors();
  const std::uint16_t psp = rig.model.psp_segment();
  const std::uint16_t code = rig.model.code_segment();
  // The word at 2Ch of the PSP is the environment's segment. It has to be read before the run,
  // because installation frees that block and zeroes the word.
  const std::uint16_t environment = rig.model.peek16({0x2C, psp});

  const ProgramEnd end = rig.run_qrvr("");
  // This has to be an ASSERT: the lines below dereference the image and its station, and their
  // checks mean nothing unless the program stayed.
  ASSERT_EQ(end.kind, ProgramEnd::Kind::stayed_resident) << rig.screen_text();
  EXPECT_EQ(end.exit_code, 0);
  const tests::QrvrImage& image = *rig.images[0];
  // The expected size is computed from the image's layout and not written as a number, so it
  // follows changes in the size of the resident code and data.
  EXPECT_EQ(end.resident_paragraphs,
            pc::resident_paragraphs(image.layout.code_paragraphs, image.layout.data_from,
                                    image.layout.data_to));

  EXPECT_EQ(rig.row_text(1), "QRV Communication Manager") << rig.screen_text();
  EXPECT_EQ(rig.row_text(2), installer_notice);
  // The BIOS keeps the cursor of page 0 at 0040:0050, column in the low byte and row in the high
  // byte. 0x1700 is thus row 23, column 0, on a screen whose rows count from 0 to 24.
  EXPECT_EQ(rig.row_text(3), "");
  // The hardware cursor on the second-to-last row, where DOS goes on.
  EXPECT_EQ(rig.model.peek16({0x50, 0x40}), 0x1700);

  ResidentStation& station = *image.station;
  EXPECT_STREQ(station.engine.base_dir, "C:\\DATA\\");
  EXPECT_EQ(station.engine.setup_info.bit_rate, 9600);
  // COM1's registers start at 0x3F8 and the interrupt identification register is the third, hence
  // 0x3FA. The mask 0x10 is the CTS bit of the modem status register.
  EXPECT_EQ(station.port_record.iir_port, 0x3FA);
  EXPECT_EQ(station.port_record.cts_mask, 0x10);

  const std::vector<pc::FarPointer> after = vectors();
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(int(hooked[i]));
    EXPECT_EQ(after[i].segment, code) << "the station's entry";
    // The old vector has to be kept with its hook: the handler chains to it, and removal needs it
    // to put the vector back.
    EXPECT_EQ(station.hooks.find(hooked[i])->previous, before[i]);
  }
  HeaderView header(rig.model, code);
  EXPECT_TRUE(header.is_installed_copy());
  EXPECT_EQ(header.found_number(), 100);
  EXPECT_EQ(header.psp_segment(), psp);
  EXPECT_EQ(header.data_segment(), rig.model.data_segment());
  EXPECT_EQ(header.activity_state(), activity::idle);
  // The way in from outside: the header gives the data segment and the directory's offset, and the
  // directory gives the head of the hook list. Both are offsets, so they have meaning only
  // together with that segment.
  EXPECT_EQ(header.directory_offset(), rig.model.far_address(&station.directory).offset);
  EXPECT_EQ(station.directory.hook_list_head, rig.model.far_address(station.hooks.head()).offset);
  EXPECT_EQ(rig.model.peek_string({0x5C, psp}), psp_signature);
  // Armed for its first run; the environment freed.
  EXPECT_TRUE(station.activation.timer().armed);
  EXPECT_EQ(station.activation.timer().due, 9u);
  EXPECT_EQ(rig.model.peek16({0x2C, psp}), 0);
  EXPECT_EQ(rig.services.process.freed_blocks(), std::vector<std::uint16_t>{environment});
  EXPECT_FALSE(rig.services.dos.extended_break_check());
}

TEST_F(InstallerTest, ASecondStartFindsTheCopyAndChangesNothing) {
  rig.write_setup(tests::StationRig::setup_values());
  ASSERT_EQ(rig.run_qrvr("").kind, ProgramEnd::Kind::stayed_resident);
  // Taken before the second start, since code_segment() then answers for the newly started
  // program, as the last check of this test relies on.
  const std::uint16_t first_code = rig.model.code_segment();
  const std::vector<pc::FarPointer> installed = vectors();

  const ProgramEnd second = rig.run_qrvr("");
  EXPECT_EQ(second.kind, ProgramEnd::Kind::exited);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(rig.screen_text().find("\nError - Resident QRV already present.\n"
                                   "Enter QRVR -R to unload.\n"),
            std::string::npos)
      << rig.screen_text();
  EXPECT_EQ(vectors(), installed);
  EXPECT_TRUE(HeaderView(rig.model, first_code).is_installed_copy());
  EXPECT_EQ(HeaderView(rig.model, rig.model.code_segment()).marker(), 0)
      << "a start that does not stay erases its own marker";
}

TEST_F(InstallerTest, RemovalShutsThePortPutsTheVectorsBackAndFreesTheMemory) {
  rig.write_setup(tests::StationRig::setup_values());
  const std::vector<pc::FarPointer> before = vectors();
  ASSERT_EQ(rig.run_qrvr("").kind, ProgramEnd::Kind::stayed_resident);
  const std::uint16_t copy_psp = rig.model.psp_segment();
  const std::uint16_t copy_code = rig.model.code_segment();
  // A set bit in the interrupt controller's mask at port 0x21 blocks its line. Bit 4 is cleared
  // here so that the masked IRQ 4 found below must be the work of the removal.
  rig.model.out8(0x21, std::uint8_t(rig.model.in8(0x21) & ~0x10));  // IRQ 4 unmasked

  const ProgramEnd end = rig.run_qrvr(" -r");
  EXPECT_EQ(end.kind, ProgramEnd::Kind::exited);
  // A successful removal also ends with exit code 1, like the refusals, so the code cannot tell
  // them apart; the screen text and the vectors do.
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(rig.screen_text().find("\nResident QRV has been removed from memory.\n"),
            std::string::npos)
      << rig.screen_text();
  EXPECT_EQ(vectors(), before);
  EXPECT_EQ(HeaderView(rig.model, copy_code).marker(), header_marker_removed);
  EXPECT_EQ(rig.model.com(1).ier(), 0);
  EXPECT_EQ(rig.model.com(1).mcr(), 0) << "DTR dropped";
  EXPECT_EQ(rig.model.in8(0x21) & 0x10, 0x10) << "IRQ 4 masked";
  // Its files closed as its own, its block freed.
  EXPECT_EQ(rig.services.process.psp_changes(),
            (std::vector<std::uint16_t>{copy_psp, rig.model.psp_segment()}));
  const std::vector<std::uint16_t>& freed = rig.services.process.freed_blocks();
  // A search and not a comparison of the whole list, because other blocks, such as the
  // environment, are freed as well.
  EXPECT_NE(std::find(freed.begin(), freed.end(), copy_psp), freed.end());
  // A DOS memory block is preceded by a one-paragraph control block, whose word at offset 1 names
  // the owner; 0 marks the block as free.
  EXPECT_EQ(rig.model.peek16({1, std::uint16_t(copy_psp - 1)}), 0) << "the block's owner";

  // And a copy that is gone is not found again.
  const ProgramEnd again = rig.run_qrvr("x-R");
  EXPECT_EQ(again.exit_code, 1);
  // Row 23 and not row 0 as on a fresh screen: installation left the cursor near the bottom, so
  // later output scrolls and the last finished line ends up there.
  EXPECT_EQ(rig.row_text(23), "Program not loaded.") << rig.screen_text();
}

TEST_F(InstallerTest, WithoutACopyMinusRSaysSoAndTheCWordsEndAtOnce) {
  rig.write_setup(tests::StationRig::setup_values());
  const std::vector<pc::FarPointer> before = vectors();
  ProgramEnd end = rig.run_qrvr(" -R");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(rig.row_text(0), "Program not loaded.") << rig.screen_text();

  end = rig.run_qrvr(" -Copyright");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(rig.row_text(1), installer_notice) << rig.screen_text();
  // Taken after the notice was printed, so that the next start, with a different c word, can be
  // shown to add nothing to the screen.
  const std::string screen = rig.screen_text();

  end = rig.run_qrvr(" -cold");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(rig.screen_text(), screen) << "nothing printed";
  EXPECT_EQ(vectors(), before);
  EXPECT_EQ(HeaderView(rig.model, rig.model.code_segment()).marker(), 0);
}

TEST_F(InstallerTest, RemovalIsRefusedWhileTheCopyWorksOrAfterAProgramHookedOverIt) {
  rig.write_setup(tests::StationRig::setup_values());
  ASSERT_EQ(rig.run_qrvr("").kind, ProgramEnd::Kind::stayed_resident);
  // Bound to the installed copy's segment now; the removals below are programs of their own and
  // change what code_segment() returns.
  HeaderView copy(rig.model, rig.model.code_segment());
  const std::vector<pc::FarPointer> installed = vectors();

  // Its task waits for DOS (the INT 28h of the removal finds nothing to
  // resume: the flag of the header alone says so).
  copy.set_activity_state(activity::suspended);
  ProgramEnd end = rig.run_qrvr(" -R");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(rig.screen_text().find("Resident QRV is at work and cannot be removed now"),
            std::string::npos)
      << rig.screen_text();
  EXPECT_EQ(vectors(), installed);
  EXPECT_TRUE(copy.is_installed_copy());
  // Back to idle, so that the second refusal can come from the foreign hook alone.
  copy.set_activity_state(activity::idle);

  // A program loaded later takes INT 28h (and passes it on).
  rig.model.start_program(0x7000);
  // Static because the handler below is a lambda without captures, passed as a plain function. The
  // old vector must be read before set_vector, or the handler would chain to itself.
  static pc::FarPointer chain_target;
  chain_target = rig.model.vector(0x28);
  rig.model.set_vector(
      0x28,
      rig.model.bind_interrupt_entry(
          7, [](void*, pc::Registers&) { return pc::InterruptAction::chain_to(chain_target); },
          nullptr));
  const std::vector<pc::FarPointer> taken = vectors();
  end = rig.run_qrvr(" -R");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(rig.screen_text().find("a program loaded after it has taken"), std::string::npos);
  // One foreign vector of the four is enough to refuse the whole removal: the other three are not
  // put back either.
  EXPECT_EQ(vectors(), taken);
  EXPECT_TRUE(copy.is_installed_copy());
  // Bits 0 and 1 are DTR and RTS. Both still set means that the refusal came before the port was
  // shut down.
  EXPECT_EQ(rig.model.com(1).mcr() & 0x03, 0x03) << "the port as it was";
}

// A case edits the rig's working default values, so a refusal comes from the one changed field.
// With present false no file is written, and change has no effect.
struct SetupCase {
  const char* what;
  void (*change)(tools::SetupValues&);
  bool present;
  const char* message;  // on the screen; null: installed
};

TEST(InstallerSetup, EachRefusalHasItsMessageAndNothingIsHooked) {
  const SetupCase cases[] = {
      {"no setup file", [](tools::SetupValues&) {}, false,
       "Setup file not found, please run SETUP.EXE first"},
      {"an option QRVR does not know", [](tools::SetupValues& v) { v.resident_options = "-n -x"; },
       true, "Wrong option -x"},
      {"-f is QRVW's only", [](tools::SetupValues& v) { v.resident_options = "-f1"; }, true,
       "Wrong option -f"},
      {"port 5", [](tools::SetupValues& v) { v.port = "5"; }, true, "Wrong port number."},
      {"14400 bit/s", [](tools::SetupValues& v) { v.rate = "14400"; }, true, "Wrong baudrate."},
      {"57600 bit/s", [](tools::SetupValues& v) { v.rate = "57600"; }, true, "Wrong baudrate."},
      {"38400 bit/s", [](tools::SetupValues& v) { v.rate = "38400"; }, true, nullptr},
      {"every option", [](tools::SetupValues& v) { v.resident_options = "-a-B-d-n-w"; }, true,
       nullptr},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig per case: a copy installed by an accepted setup would otherwise make the next
    // start end with the message that QRV is already present.
    tests::StationRig rig;
    tools::SetupValues values = tests::StationRig::setup_values();
    c.change(values);
    if (c.present) rig.write_setup(values);
    const pc::FarPointer timer_before = rig.model.vector(0x08);
    const ProgramEnd end = rig.run_qrvr("");
    if (c.message == nullptr) {
      EXPECT_EQ(end.kind, ProgramEnd::Kind::stayed_resident) << rig.screen_text();
      continue;
    }
    EXPECT_EQ(end.kind, ProgramEnd::Kind::exited);
    EXPECT_EQ(end.exit_code, 1);
    // The line feeds on both sides make the message match as a whole line, so "Wrong option -f"
    // for the setting "-f1" must come without the 1.
    EXPECT_NE(rig.screen_text().find(std::string("\n") + c.message + "\n"), std::string::npos)
        << rig.screen_text();
    EXPECT_EQ(rig.model.vector(0x08), timer_before);
    EXPECT_EQ(rig.model.vector(0x0C), rig.model.service_address(0x0C));
    EXPECT_EQ(rig.model.com(1).mcr(), 0) << "the port untouched";
  }
}

TEST(InstallerSetup, TheOptionsAndTheRingCountOfTheResidentStation) {
  tests::StationRig rig;
  tools::SetupValues values = tests::StationRig::setup_values();
  values.port = "2";
  values.resident_options = "-b -d -a";
  values.ring_count = "3";
  rig.write_setup(values);
  ASSERT_EQ(rig.run_qrvr("").kind, ProgramEnd::Kind::stayed_resident) << rig.screen_text();
  const ResidentStation& station = *rig.images[0]->station;
  EXPECT_EQ(station.engine.setup_info.ring_count, 3);
  EXPECT_STREQ(station.engine.setup_info.answer_command, "ATDPR\r");
  EXPECT_EQ(station.engine.setup_info.trace_option, 1);
  EXPECT_EQ(station.port_record.iir_port, 0x2FA);
  EXPECT_EQ(station.port_record.irq, 3);
  EXPECT_EQ(station.port_record.cts_mask, 0) << "option b: no wait for CTS";
  // COM2 uses IRQ 3, whose interrupt is 8 + 3 = 0x0B: the hooked vector follows the port chosen in
  // the setup.
  EXPECT_EQ(rig.model.vector(0x0B).segment, rig.model.code_segment());
}

}  // namespace
}  // namespace qrv::resident
