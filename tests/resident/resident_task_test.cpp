// The resident task of an installed QRVR on the host model of the PC, with
// the project's virtual modem on COM1: the modem start-up in the window on
// its first run, the queue scans of the later runs (new files at every 15th,
// all at the 65th), the start-up failure with its tones and the removal at
// the next INT 28h or, with a vector hooked over, dormancy; and "QRVR -R"
// while the task waits for DOS, which first lets it finish its scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/message_header.h"
#include "platform/line/memory_link.h"
#include "platform/pc/uart_registers.h"
#include "resident/header.h"
#include "resident/installer.h"
#include "tests/resident/station_rig.h"

namespace qrv::resident {
namespace {

using testing::ProgramEnd;

constexpr std::uint8_t hooked_vectors[] = {0x08, 0x0C, 0x28, 0x21};

struct ResidentTaskTest : ::testing::Test {
  ResidentTaskTest() { rig.write_setup(tests::StationRig::setup_values()); }

  // Installs QRVR; the vectors as they were before.
  std::vector<pc::FarPointer> install() {
    std::vector<pc::FarPointer> before;
    for (std::uint8_t n : hooked_vectors) before.push_back(rig.model.vector(n));
    installed_at = rig.bios_ticks();
    const ProgramEnd end = rig.run_qrvr("");
    EXPECT_EQ(end.kind, ProgramEnd::Kind::stayed_resident) << rig.screen_text();
    station = rig.images.back()->station;
    code_segment = rig.model.code_segment();
    return before;
  }
  std::vector<pc::FarPointer> vectors() {
    std::vector<pc::FarPointer> v;
    for (std::uint8_t n : hooked_vectors) v.push_back(rig.model.vector(n));
    return v;
  }
  // The window's text area, row by row.
  std::vector<std::string> window_text(const std::vector<std::uint8_t>& screen) {
    std::vector<std::string> rows;
    for (int row = 5; row <= 10; ++row) {
      std::string s;
      for (int column = 6; column <= 43; ++column) s += char(screen[2 * (row * 80 + column)]);
      s.erase(s.find_last_not_of(' ') + 1);
      rows.push_back(s);
    }
    return rows;
  }
  std::vector<std::uint8_t> screen() {
    std::vector<std::uint8_t> cells(80 * 25 * 2);
    for (std::size_t i = 0; i < cells.size(); ++i)
      cells[i] = rig.model.peek8({std::uint16_t(i), 0xB800});
    return cells;
  }
  // The screen as another machine of the world sees it at `at_us`, while
  // the station's task runs.
  void snapshot_at(loop::micros at_us, std::vector<std::uint8_t>& out) {
    rig.world.spawn("observer", [this, at_us, &out] {
      rig.world.wait(at_us, nullptr);
      out = screen();
    });
  }
  void idle_interrupt() {
    pc::Registers r;
    rig.model.interrupt(0x28, r);
  }

  tests::StationRig rig;
  ResidentStation* station = nullptr;
  std::uint16_t code_segment = 0;
  std::uint32_t installed_at = 0;
};

TEST_F(ResidentTaskTest, TheFirstRunStartsTheModemInTheWindowAndLeavesTheScreenAsItWas) {
  rig.drive_c_dir.write("INCOMING.TMP", "half a file");
  install();
  const std::vector<std::uint8_t> before = screen();
  std::vector<std::uint8_t> during;
  snapshot_at(rig.world.now_us() + 3'000'000, during);
  EXPECT_EQ(station->startup_pending, 1);
  rig.foreground(9);
  EXPECT_EQ(station->startup_pending, 0);
  EXPECT_FALSE(rig.drive_c_dir.has("INCOMING.TMP")) << "what a reception cut short left";
  EXPECT_EQ(rig.modem_commands(),
            (std::vector<std::string>{"ATE0\r", "AT\r", "ATZ\r", "AT\r", "ATE0\r", "AT X4 S0=0\r",
                                      "ATE0\r", "AT\r"}));
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(window_text(during)[0], "Modem reset.");
  EXPECT_EQ(screen(), before) << "the window closed, the screen put back";
  EXPECT_EQ(station->engine.speed_lock(), 1);
  EXPECT_EQ(rig.model.com(1).rate_bps(), 9600u);
  EXPECT_EQ(rig.model.com(1).ier(), 0x05) << "reception on";
  // Armed again for 18 ticks after its first ordinary run.
  EXPECT_TRUE(station->activation.timer().armed);
  EXPECT_EQ(station->activation.timer().due, 18u);
  EXPECT_EQ(station->poll_count, 1);
}

TEST_F(ResidentTaskTest, ScansTheNewFilesEvery15RunsAndAllFilesAtThe65th) {
  // Only the full scan takes a file that has been tried before.
  rig.queue_file("O1", "555", 3, true);
  std::vector<std::pair<std::uint16_t, std::string>> searches;  // poll count, pattern
  rig.model.set_function(0x21, 0x4E, [&](pc::Registers& r) {
    searches.emplace_back(station->poll_count, rig.model.peek_string({r.dx, r.ds}));
    rig.services.dos.serve(r);
  });
  install();
  rig.foreground(10);
  ASSERT_EQ(station->startup_pending, 0);
  const std::size_t commands_after_start = rig.modem_commands().size();
  for (int run = 0; run < 100 && station->poll_count < 64; ++run) rig.foreground(18);
  EXPECT_EQ(rig.modem_commands().size(), commands_after_start) << "new-files scans dial nothing";
  rig.foreground(60);  // the 65th run dials and fails
  for (int run = 0; run < 30 && station->poll_count < 15; ++run) rig.foreground(18);

  std::vector<std::uint16_t> scan_runs;
  for (const auto& [count, pattern] : searches)
    if (pattern == "C:\\O*.") scan_runs.push_back(count);
  // The full scan comes with the count already started again.
  EXPECT_EQ(scan_runs, (std::vector<std::uint16_t>{15, 30, 45, 60, 0, 15})) << searches.size();
  const std::vector<std::string> commands = rig.modem_commands();
  EXPECT_TRUE(std::any_of(commands.begin() + long(commands_after_start), commands.end(),
                          [](const std::string& c) { return c.find("ATD") == 0; }))
      << "the full scan dialled the file tried before";
  EXPECT_EQ(rig.attempt_state("O1"), engine::MessageHeader::tried_flag | 2) << "one attempt spent";
}

// A line whose far end holds CTS and DSR up and never answers.
struct SilentModem {
  explicit SilentModem(tests::StationRig& r) : rig(r), link(r.world, {}, loop::Rng(3)) {
    rig.model.attach_com(1, &link.a());
    link.b().set_dtr(true);
    link.b().set_rts(true);
  }
  ~SilentModem() { rig.model.attach_com(1, nullptr); }
  tests::StationRig& rig;
  line::MemoryLink link;
};

TEST_F(ResidentTaskTest, AFailedStartUpSoundsFiveTonesAndTheNextIdleInterruptRemovesTheStation) {
  SilentModem silent(rig);
  const std::vector<pc::FarPointer> before = install();
  const std::uint16_t psp = rig.model.psp_segment();
  const std::vector<std::uint8_t> screen_before = screen();
  std::vector<std::uint8_t> during;
  snapshot_at(rig.world.now_us() + 16'000'000, during);
  rig.foreground(400);
  ASSERT_FALSE(during.empty());
  EXPECT_EQ(window_text(during)[2], "Modem reset failed.");

  std::vector<testing::Tone> tones;
  for (const testing::Tone& t : rig.model.timer().tones())
    if (std::abs(t.frequency_hz() - 1000) < 5) tones.push_back(t);
  ASSERT_EQ(tones.size(), 5u);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_NEAR(double(tones[i].length_us), 50'000, 1'000);
    if (i > 0) {
      EXPECT_NEAR(double(tones[i].start_us - tones[i - 1].start_us), 500'000, 2'000);
    }
  }
  EXPECT_EQ(screen(), screen_before) << "the window closed";
  EXPECT_EQ(rig.model.com(1).mcr(), 0) << "DTR dropped";
  EXPECT_EQ(rig.model.com(1).ier(), 0);
  EXPECT_EQ(station->activation.control_flags(), control::removal_requested);
  EXPECT_EQ(vectors()[0].segment, code_segment) << "still hooked until an INT 28h";

  idle_interrupt();
  EXPECT_EQ(vectors(), before);
  EXPECT_EQ(HeaderView(rig.model, code_segment).marker(), header_marker_removed);
  EXPECT_EQ(rig.services.process.freed_blocks().back(), psp);
  EXPECT_EQ(station->activation.control_flags(), 0);
}

TEST_F(ResidentTaskTest, AFailedStartUpWithAVectorHookedOverLeavesTheStationDormant) {
  SilentModem silent(rig);
  const std::vector<pc::FarPointer> before = install();
  // A program loaded after QRVR hooks INT 21h and chains to it.
  rig.model.start_program(0x5000);
  const pc::FarPointer qrvr_dos = rig.model.vector(0x21);
  static pc::FarPointer chain_target;
  chain_target = qrvr_dos;
  rig.model.set_vector(
      0x21,
      rig.model.bind_interrupt_entry(
          7, [](void*, pc::Registers&) { return pc::InterruptAction::chain_to(chain_target); },
          nullptr));
  const std::vector<pc::FarPointer> hooked = vectors();
  rig.foreground(400);
  EXPECT_EQ(window_text(screen())[2], "Modem reset failed.") << "the window stays";
  idle_interrupt();
  rig.foreground(40);
  EXPECT_EQ(vectors(), hooked) << "nothing put back";
  EXPECT_TRUE(HeaderView(rig.model, code_segment).is_installed_copy());
  EXPECT_EQ(station->activation.control_flags(), 0);
  EXPECT_FALSE(station->activation.timer().armed) << "never runs again";
  EXPECT_EQ(station->startup_pending, 1);
}

TEST_F(ResidentTaskTest, RemovalWhileTheTaskWaitsForDosLetsItFinishItsScanFirst) {
  rig.queue_file("O1", "555", 3, false);
  const std::vector<pc::FarPointer> before = install();
  rig.run_until_the_scan_waits_for_dos(*station);
  ASSERT_TRUE(station->activation.task_suspended());
  const std::size_t commands_before = rig.modem_commands().size();

  rig.model.set_in_dos(0);
  const ProgramEnd end = rig.run_qrvr("-R");
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(rig.screen_text().find("Resident QRV has been removed from memory."), std::string::npos)
      << rig.screen_text();
  const std::vector<std::string> commands = rig.modem_commands();
  ASSERT_GT(commands.size(), commands_before);
  EXPECT_EQ(commands[commands_before].substr(0, 3), "AT\r") << "the scan's speed check";
  EXPECT_EQ(rig.attempt_state("O1"), engine::MessageHeader::tried_flag | 2) << "the call failed";
  EXPECT_EQ(vectors(), before);
  EXPECT_EQ(HeaderView(rig.model, code_segment).marker(), header_marker_removed);
}

}  // namespace
}  // namespace qrv::resident
