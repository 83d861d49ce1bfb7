// The BIOS and DOS services of the host model of the PC (testing/pc
// pc_services.h) through their interrupts: DOS paths on drive C:, IOCTL on
// the standard handles, buffered console input that lets resident programs
// run, the Ctrl-Break switch, the keyboard buffer, and faults for what the
// station never calls.
#include "testing/pc/pc_services.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dosfs/dos_fs.h"
#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "testing/pc/pc_model.h"
#include "testing/temp_dir.h"

namespace qrv::testing {
namespace {

using pc::Registers;

// Members are built in this order and destroyed in reverse: drive_c takes its path from dir, model
// refers to world, and services refers to model and drive_c. Moving one above something it uses
// would hand over an object that does not exist yet.
class PcServicesTest : public ::testing::Test {
 protected:
  // Returns the registers as the interrupt left them. Segment registers keep their defaults, so a
  // service that takes a pointer in DS:DX needs a Registers filled in by hand, as the open calls
  // below do.
  Registers call(std::uint8_t number, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                 std::uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    model.interrupt(number, r);
    return r;
  }

  loop::VirtualWorld world;
  TempDir dir{"qrv-pc-services"};
  dosfs::DosFs drive_c{dir.path()};
  PcModel model{world};
  PcServices services{model, drive_c};
};

TEST_F(PcServicesTest, DosPathsAreFromTheRootOrTheCurrentDirectoryOfDriveC) {
  services.dos.set_current_dir("data\\sub");
  struct Case {
    const char* dos_path;
    bool valid;
    const char* drive_path;
  };
  // Relative paths start from DATA\SUB, which comes back in capitals although it was set in small
  // letters; the letters of the path itself are kept. From two levels down, "..\X" gives DATA\X,
  // while three ".." would climb above the root and are refused. A doubled backslash counts as
  // one.
  const Case cases[] = {
      {"C:\\DATA\\O1", true, "DATA\\O1"},
      {"c:\\x", true, "x"},
      {"O1", true, "DATA\\SUB\\O1"},
      {"C:O1", true, "DATA\\SUB\\O1"},
      {"\\O1", true, "O1"},
      {"..\\X", true, "DATA\\X"},
      {".\\Y", true, "DATA\\SUB\\Y"},
      {"\\..\\X", false, ""},
      {"..\\..\\..\\X", false, ""},
      {"D:\\X", false, ""},
      {"C:\\A\\\\B", true, "A\\B"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(services.dos.drive_path(c.dos_path, out), c.valid) << c.dos_path;
    if (c.valid) {
      EXPECT_EQ(out, c.drive_path) << c.dos_path;
    }
  }
  // Through INT 21h: a path into another drive is not found.
  static const char other[] = "D:\\X";
  const pc::FarPointer name = model.far_address(other);
  Registers r;
  // AH=3Dh opens a file, with AL=2 for reading and writing. Error 3 is "path not found", as
  // distinct from 2, "file not found".
  r.ax = 0x3D02;
  r.ds = name.segment;
  r.dx = name.offset;
  model.interrupt(0x21, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 3);
}

TEST_F(PcServicesTest, IoctlKnowsTheConsoleAndTheFiles) {
  Registers r = call(0x21, 0x4400, 0);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.dx, DosServicesModel::console_device_word);
  // Sends back the low byte just read with the raw bit added, so the other device bits stay as
  // they were. It is set through handle 1 and read through handle 0.
  r = call(0x21, 0x4401, 1, 0, std::uint16_t(r.dx & 0xFF) | DosServicesModel::raw_mode_bit);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(call(0x21, 0x4400, 0).dx & DosServicesModel::raw_mode_bit,
            DosServicesModel::raw_mode_bit)
      << "the console is in raw mode for every handle of it";
  EXPECT_EQ(call(0x21, 0x4406, 0).al(), 0x00) << "no key waiting";
  services.keyboard.press_character('k');
  EXPECT_EQ(call(0x21, 0x4406, 0).al(), 0xFF);

  dir.write("F", "x");
  static const char f[] = "F";
  const pc::FarPointer name = model.far_address(f);
  Registers open;
  open.ax = 0x3D00;
  open.ds = name.segment;
  open.dx = name.offset;
  model.interrupt(0x21, open);
  // After a success AX is the handle; after a failure it would be an error code, and the calls
  // below would use that as a handle.
  ASSERT_FALSE(open.carry());
  r = call(0x21, 0x4400, open.ax);
  EXPECT_EQ(r.dx & 0x80, 0) << "a file, not a device";
  r = call(0x21, 0x4401, open.ax, 0, 0x20);
  EXPECT_TRUE(r.carry());
  r = call(0x21, 0x4400, 17);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, 6) << "a handle that is not open";
  // Errors that a DOS program can handle come back in the carry flag; a subfunction outside the
  // model throws instead.
  EXPECT_THROW(call(0x21, 0x4402, 0), PcModelFault);
}

TEST_F(PcServicesTest, BufferedInputReadsALineAndCallsTheIdleInterruptWhileItWaits) {
  // Counts INT 28h calls.
  int idle_calls = 0;
  const pc::FarPointer previous = model.vector(0x28);
  // The handler gets a pointer to this local, so it must stay alive until the INT 21h call below
  // has returned.
  struct Idle {
    int* calls;
    pc::FarPointer previous;
  } idle{&idle_calls, previous};
  model.set_vector(0x28, model.bind_interrupt_entry(
                             0,
                             [](void* context, Registers&) {
                               auto& i = *static_cast<Idle*>(context);
                               ++*i.calls;
                               return pc::InterruptAction::chain_to(i.previous);
                             },
                             &idle));
  // The keys come half a second later.
  loop::Timer typing(world, [this] {
    for (char c : std::string("ab\bcdef\r")) services.keyboard.press_character(c);
  });
  typing.start_after(500'000);

  // The first byte is the room, Enter included, and the second receives the count without Enter.
  // Of the keys, "b" is erased by the backspace, "a", "c" and "d" fill the room, "e" and "f" are
  // dropped, and Enter ends the line.
  std::uint8_t buffer[2 + 4] = {4};  // 3 characters and the Enter key
  const pc::FarPointer at = model.far_address(buffer);
  Registers r;
  r.ax = 0x0A00;
  r.ds = at.segment;
  r.dx = at.offset;
  model.interrupt(0x21, r);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 2), 4), "acd\r")
      << "characters beyond the room are refused";
  // Half a second at about 18.2 ticks a second is nine ticks, so 8 leaves a little slack.
  EXPECT_GE(idle_calls, 8) << "about one call a tick while waiting";
  // The backspace is echoed as back, space, back, to wipe the character; the refused keys leave no
  // echo.
  EXPECT_EQ(services.dos.console_output(), "ab\b \bcd\r");
  EXPECT_EQ(model.in_dos(), 0) << "back out of DOS";

  call(0x21, 0x0200, 0, 0, 'Z');
  EXPECT_EQ(services.dos.console_output().back(), 'Z');
}

TEST_F(PcServicesTest, TheCtrlBreakSwitchAndTheDrive) {
  EXPECT_EQ(call(0x21, 0x3300).dl(), 1);
  call(0x21, 0x3301, 0, 0, 0);
  EXPECT_FALSE(services.dos.extended_break_check());
  EXPECT_EQ(call(0x21, 0x3300).dl(), 0);
  // DOS counts drives from 0 for A:, so 2 is C:.
  EXPECT_EQ(call(0x21, 0x1900).al(), 2) << "drive C:";
}

TEST_F(PcServicesTest, TheKeyboardBufferHolds15KeysAndAnEmptyReadIsAFault) {
  // The keys run from 1E61h to 1E6Fh, all different, so the reads below also prove the order.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(call(0x16, 0x0500, 0, std::uint16_t(0x1E61 + i)).al(), 0);
  EXPECT_EQ(call(0x16, 0x0500, 0, 0x1E7A).al(), 1) << "full";
  EXPECT_EQ(services.keyboard.waiting(), 15);
  // AH=01h only looks: the zero flag is clear when a key waits, and the key stays in the buffer
  // for the AH=00h reads.
  Registers r = call(0x16, 0x0100);
  EXPECT_FALSE(r.flags & pc::flag_bits::zero);
  EXPECT_EQ(r.ax, 0x1E61);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(call(0x16, 0x0000).ax, 0x1E61 + i);
  EXPECT_TRUE(call(0x16, 0x0100).flags & pc::flag_bits::zero);
  EXPECT_THROW(call(0x16, 0x0000), PcModelFault);
}

TEST_F(PcServicesTest, VideoFunctionsTheStationDoesNotCallAreFaults) {
  services.video.set_ega_present(false);
  // A BX that comes back unchanged is how a program learns that there is no EGA, hence the
  // recognisable value passed in.
  EXPECT_EQ(call(0x10, 0x1200, 0xFF10).bx, 0xFF10) << "no EGA: BX as it was";
  services.video.set_ega_present(true);
  EXPECT_EQ(call(0x10, 0x1200, 0xFF10).bx, 0x0003);
  call(0x10, 0x0E07);
  EXPECT_EQ(services.video.bells(), 1u);
  // Teletype output accepts the bell character, 07h, but a printable one such as 41h is a fault.
  EXPECT_THROW(call(0x10, 0x0E41), PcModelFault);
  EXPECT_THROW(call(0x10, 0x0000), PcModelFault);
  EXPECT_THROW(call(0x21, 0x3900), PcModelFault);
}

}  // namespace
}  // namespace qrv::testing
