// The console-input handler of an installed QRVR on the host model of the
// PC: the calls it serves, the line read through handle 0 (at most 127
// characters and CR, LF as far as the count allows) with INT 28h called all
// the while, the calls it passes on unchanged, and a foreground program
// waiting in DOS's own line input while the resident task runs from the
// idle calls DOS makes meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resident/handlers.h"
#include "tests/resident/station_rig.h"

namespace qrv::resident {
namespace {

using testing::ProgramEnd;

TEST(ConsoleInput, TheCallsItServes) {
  const struct {
    std::uint8_t ah, al;
    std::uint16_t bx;
    bool served;
    std::uint8_t function;
  } cases[] = {
      {0x01, 0, 0, true, 0x01},     {0x07, 0, 0, true, 0x07},     {0x08, 0, 0, true, 0x08},
      {0x0A, 0, 0, true, 0x0A},     {0x0C, 0x01, 0, true, 0x01},  {0x0C, 0x07, 0, true, 0x07},
      {0x0C, 0x08, 0, true, 0x08},  {0x0C, 0x0A, 0, true, 0x0A},  {0x0C, 0x00, 0, false, 0x00},
      {0x0C, 0x06, 0, false, 0x06}, {0x3F, 0, 0, true, 0x3F},     {0x3F, 0, 6, true, 0x3F},
      {0x3F, 0, 7, false, 0x3F},    {0x06, 0xFF, 0, false, 0x06}, {0x0B, 0, 0, false, 0x0B},
      {0x40, 0, 1, false, 0x40},    {0x02, 0, 0, false, 0x02},
  };
  for (const auto& c : cases) {
    std::uint8_t function = 0;
    EXPECT_EQ(console_input::served(c.ah, c.al, c.bx, function), c.served)
        << std::hex << int(c.ah) << " " << int(c.al) << " " << c.bx;
    if (c.served) {
      EXPECT_EQ(function, c.function);
    }
  }
}

struct ConsoleInputTest : ::testing::Test {
  ConsoleInputTest() {
    rig.write_setup(tests::StationRig::setup_values());
    // Under the station's idle hook: counts the idle calls that reach it.
    rig.model.set_service(0x28, [this](pc::Registers&) { ++idle_calls; });
    rig.model.set_function(0x21, 0x44, [this](pc::Registers& r) {
      ++ioctl_calls;
      rig.services.dos.serve(r);
    });
    EXPECT_EQ(rig.run_qrvr("").kind, ProgramEnd::Kind::stayed_resident);
    station = rig.images.back()->station;
  }
  // Types `text` from `after_us` on, as fast as the BIOS buffer takes it.
  void type(const std::string& text, loop::micros after_us = 100'000) {
    rig.world.spawn("typist", [this, text, after_us] {
      rig.world.wait(rig.world.now_us() + after_us, nullptr);
      for (char c : text) {
        while (!rig.services.keyboard.press_character(c))
          rig.world.wait(rig.world.now_us() + 20'000, nullptr);
        rig.world.wait(rig.world.now_us() + 5'000, nullptr);
      }
    });
  }
  // INT 21h function 3Fh on handle 0 for `count` bytes.
  std::string read_console(std::uint16_t count, std::uint16_t& ax, bool& carry) {
    std::vector<std::uint8_t> buffer(count + 16, 0xEE);
    const pc::FarPointer at = rig.model.far_address(buffer.data());
    pc::Registers r;
    r.ax = 0x3F00;
    r.bx = 0;
    r.cx = count;
    r.ds = at.segment;
    r.dx = at.offset;
    rig.model.interrupt(0x21, r);
    ax = r.ax;
    carry = r.carry();
    EXPECT_EQ(buffer[r.ax], 0xEE) << "nothing stored past the count";
    return std::string(buffer.begin(), buffer.begin() + (r.carry() ? 0 : r.ax));
  }

  // INT 21h function 0Ah for at most 9 characters.
  std::string line_input() {
    std::vector<std::uint8_t> line(12, 0);
    line[0] = 10;
    const pc::FarPointer at = rig.model.far_address(line.data());
    pc::Registers r;
    r.ax = 0x0A00;
    r.ds = at.segment;
    r.dx = at.offset;
    rig.model.interrupt(0x21, r);
    return std::string(line.begin() + 2, line.begin() + 2 + line[1]);
  }

  tests::StationRig rig;
  ResidentStation* station = nullptr;
  int idle_calls = 0;
  int ioctl_calls = 0;
};

TEST_F(ConsoleInputTest, AReadOfTwoHundredBytesGivesAtMost127CharactersAndCrLf) {
  type(std::string(150, 'x') + "\r", 2'000'000);
  const int idle_before = idle_calls;
  std::uint16_t ax = 0;
  bool carry = true;
  const std::string got = read_console(200, ax, carry);
  EXPECT_FALSE(carry);
  EXPECT_EQ(ax, 129);
  EXPECT_EQ(got, std::string(127, 'x') + "\r\n");
  EXPECT_GT(idle_calls - idle_before, 20) << "INT 28h all the while";
  EXPECT_EQ(rig.services.dos.console_output().substr(rig.services.dos.console_output().size() - 2),
            "\r\n")
      << "DOS echoed the CR, the handler the LF";
  EXPECT_EQ(rig.services.dos.console_device(), 0x80D3) << "cooked again";
  EXPECT_EQ(station->startup_pending, 0) << "the station started its modem meanwhile";
}

TEST_F(ConsoleInputTest, ShortReadsGetTheLineEndsAsFarAsTheyFit) {
  const struct {
    const char* typed;
    std::uint16_t count;
    const char* got;
  } cases[] = {
      {"abcdefgh\r", 5, "abcde"}, {"ab\r", 3, "ab\r"}, {"ab\r", 4, "ab\r\n"},
      {"ab\r", 10, "ab\r\n"},     {"\r", 2, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    std::uint16_t ax = 0;
    bool carry = true;
    EXPECT_EQ(read_console(c.count, ax, carry), c.got);
    EXPECT_FALSE(carry);
    rig.foreground(2);
  }
}

TEST_F(ConsoleInputTest, OtherCallsAndCallsFromInsideDosGoOnUnchanged) {
  // A file on handle 5 is read by DOS as it is.
  rig.drive_c_dir.write("DATA.TXT", "file text");
  pc::Registers open;
  const std::string name = "DATA.TXT";
  open.ax = 0x3D00;
  const pc::FarPointer name_at = rig.model.far_address(name.c_str());
  open.ds = name_at.segment;
  open.dx = name_at.offset;
  rig.model.interrupt(0x21, open);
  ASSERT_FALSE(open.carry());
  std::vector<std::uint8_t> buffer(32);
  const pc::FarPointer at = rig.model.far_address(buffer.data());
  pc::Registers read;
  read.ax = 0x3F00;
  read.bx = open.ax;
  read.cx = 32;
  read.ds = at.segment;
  read.dx = at.offset;
  const int idle_before = idle_calls;
  rig.model.interrupt(0x21, read);
  EXPECT_EQ(read.ax, 9);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 9), "file text");
  EXPECT_EQ(idle_calls, idle_before);

  // Called from inside DOS: straight on, without a look at the device.
  rig.model.set_in_dos(1);
  type("line\r", 0);
  rig.foreground(3);
  const int ioctl_before = ioctl_calls;
  EXPECT_EQ(line_input(), "line");
  EXPECT_EQ(ioctl_calls, ioctl_before);
  rig.model.set_in_dos(0);
}

TEST_F(ConsoleInputTest, DosLineInputRunsTheWaitingTaskFromItsIdleCalls) {
  rig.queue_file("O1", "555", 3, false);
  // The scan falls due while the foreground program is inside DOS, which
  // then waits for a line: the task waits, and runs from INT 28h.
  rig.run_until_the_scan_waits_for_dos(*station);
  ASSERT_TRUE(station->activation.task_suspended());
  const std::size_t commands_before = rig.modem_commands().size();
  type("done\r", 20'000'000);
  EXPECT_EQ(line_input(), "done");
  rig.model.set_in_dos(0);
  EXPECT_FALSE(station->activation.task_suspended());
  EXPECT_GT(rig.modem_commands().size(), commands_before) << "the scan's call";
  EXPECT_EQ(rig.attempt_state("O1"), engine::MessageHeader::tried_flag | 2);
}

}  // namespace
}  // namespace qrv::resident
