// The real qrvw executable, as a user starts it: headless without a setup
// file, its help, and under a private X server during a call, where a
// screenshot of its window is taken with xwd, checked and kept.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winapi/png.h"
#include "platform/winapi/surface.h"
#include "testing/child_process.h"
#include "testing/station_rig.h"

namespace qrv::win::testing {
namespace {

using namespace winapi;
using qrv::testing::ChildProcess;
using qrv::testing::on_path;
using qrv::testing::run_command;

const std::string qrvw = QRVW_PATH;

TEST(QrvwProcess, HeadlessWithoutSetupShowsTheReasonAndTheBoxAndFails) {
  TempDir dir;
  ChildProcess child({qrvw, "--headless"}, dir.path());
  ASSERT_TRUE(child.started());
  const int status = child.wait_exit(60000);
  EXPECT_EQ(status, 1) << child.out() << child.err();
  EXPECT_EQ(child.out(), "Setup file not found, please run SETUP.EXE first\n");
  EXPECT_EQ(child.err(), "qrvw: there is no setup file in " +
                             std::filesystem::canonical(dir.path()).string() +
                             "; write one with qrv-setup write --port N --rate BPS (qrv-setup "
                             "--help)\nError: Error in SETUP file\n");
}

// A station that runs as a service has a user of its own, which owns the
// station directory but not the setup file (root wrote it). Run as root, the
// test starts the station as the user nobody with setpriv; otherwise it takes
// write permission away from the setup file.
constexpr unsigned station_uid = 65534;

std::vector<std::string> as_station_user(const TempDir& dir, std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  EXPECT_EQ(::chown(dir.path().c_str(), station_uid, station_uid), 0);
  const std::string id = std::to_string(station_uid);
  argv.insert(argv.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return argv;
}

TEST(QrvwProcess, SetupFileThatTheStationMayOnlyReadIsEnough) {
  if (::geteuid() == 0 && !on_path("setpriv")) GTEST_SKIP() << "setpriv is needed as root";
  TempDir dir;
  dir.write("setup", setup_file({}));
  ASSERT_EQ(::chmod(dir.file("setup").c_str(), 0444), 0);
  ChildProcess child(as_station_user(dir, {qrvw, "--headless"}), dir.path());
  ASSERT_TRUE(child.wait_for_stdout("Modem ready.", 60000)) << child.out() << child.err();
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(60000), 0) << child.out() << child.err();
  EXPECT_EQ(child.out().find("Setup file not found"), std::string::npos) << child.out();
}

TEST(QrvwProcess, SetupFileThatCannotBeReadSaysWhyOnStandardError) {
  if (::geteuid() == 0 && !on_path("setpriv")) GTEST_SKIP() << "setpriv is needed as root";
  TempDir dir;
  dir.write("SETUP", setup_file({}));
  ASSERT_EQ(::chmod(dir.file("SETUP").c_str(), 0), 0);
  ChildProcess child(as_station_user(dir, {qrvw, "--headless"}), dir.path());
  EXPECT_EQ(child.wait_exit(60000), 1) << child.out() << child.err();
  EXPECT_EQ(child.out(), "Setup file not found, please run SETUP.EXE first\n");
  EXPECT_EQ(child.err(), "qrvw: cannot read the setup file " +
                             std::filesystem::canonical(dir.path()).string() +
                             "/SETUP: Permission denied; the station's user must be able to read "
                             "it\nError: Error in SETUP file\n");
}

TEST(QrvwProcess, RefusedSetupFileNamesTheFileAndTheTool) {
  TempDir dir;
  SetupSpec setup;
  setup.rate = 14400;
  dir.write("setup", setup_file(setup));
  ChildProcess child({qrvw, "--headless"}, dir.path());
  EXPECT_EQ(child.wait_exit(60000), 1) << child.out() << child.err();
  EXPECT_EQ(child.out(), "Wrong baudrate.\n");
  EXPECT_EQ(child.err(), "qrvw: the setup file " + std::filesystem::canonical(dir.path()).string() +
                             "/setup was refused for the reason on the console; qrv-setup show "
                             "shows how the stations read it\nError: Error in SETUP file\n");
}

TEST(QrvwProcess, HelpShowsTheOptionsAndWhatThePortsAre) {
  TempDir dir;
  {
    ChildProcess child({qrvw, "--help"}, dir.path());
    EXPECT_EQ(child.wait_exit(30000), 0);
    for (const char* text :
         {"--com1", "modem[:OPTIONS]", "listen=HOST:PORT", "tty:DEVICE", "--headless",
          "Com1: virtual modem, taking no calls, no phonebook", "Com4: virtual modem"}) {
      EXPECT_NE(child.out().find(text), std::string::npos) << text << "\n" << child.out();
    }
  }
  dir.write("phonebook", "200 = 127.0.0.1:5002\n");
  ChildProcess child({qrvw, "--help", "--com2=none", "--com3=tty:/dev/ttyS9,crtscts",
                      "--com4=modem:listen=127.0.0.1:5001,rate=9600"},
                     dir.path());
  EXPECT_EQ(child.wait_exit(30000), 0);
  for (const char* text :
       {"Com1: virtual modem, taking no calls, phonebook phonebook, up to 14400 bit/s",
        "Com2: none", "Com3: tty /dev/ttyS9 (crtscts)",
        "Com4: virtual modem, listening on 127.0.0.1:5001, no phonebook, up to 9600 bit/s"}) {
    EXPECT_NE(child.out().find(text), std::string::npos) << text << "\n" << child.out();
  }
}

TEST(QrvwProcess, WrongCommandLineIsRefused) {
  TempDir dir;
  for (const char* arg :
       {"--com5=none", "--com1=modem:speed=9", "--com1=serial", "--frobnicate", "--screen=big"}) {
    ChildProcess child({qrvw, arg}, dir.path());
    EXPECT_EQ(child.wait_exit(30000), 2) << arg;
    EXPECT_NE(child.err().find("try --help"), std::string::npos) << arg << ": " << child.err();
  }
}

TEST(QrvwProcess, PortThatIsNotThereEndsTheProgramWithItsBox) {
  TempDir dir;
  SetupSpec setup;
  setup.port = 2;
  dir.write("setup", setup_file(setup));
  ChildProcess child({qrvw, "--headless", "--com2=none"}, dir.path());
  EXPECT_EQ(child.wait_exit(60000), 1);
  EXPECT_EQ(child.err(), "Error: Communication Port not ready\n");
}

TEST(QrvwProcess, SecondStationInTheSameDirectoryIsRefusedAndACrashDoesNotBlockTheRestart) {
  TempDir dir;
  dir.write("setup", setup_file({}));
  // The lock is taken before the first console line.
  ChildProcess first({qrvw, "--headless"}, dir.path());
  ASSERT_TRUE(first.wait_for_stdout("Modem reset.", 60000)) << first.out() << first.err();

  ChildProcess second({qrvw, "--headless"}, dir.path());
  EXPECT_EQ(second.wait_exit(30000), 1) << second.out() << second.err();
  EXPECT_NE(second.err().find("qrvw: another station (process "), std::string::npos)
      << second.err();
  EXPECT_NE(second.err().find("takes one station at a time"), std::string::npos) << second.err();
  EXPECT_EQ(second.out(), "") << "refused before the port and the modem";

  // A station killed outright leaves its lock file, but no lock.
  first.signal(SIGKILL);
  first.wait_exit(30000);
  ASSERT_TRUE(dir.has("qrvw.lock"));
  ChildProcess restarted({qrvw, "--headless"}, dir.path());
  EXPECT_TRUE(restarted.wait_for_stdout("Modem reset.", 60000))
      << restarted.out() << restarted.err();
  restarted.signal(SIGKILL);
  restarted.wait_exit(30000);
}

// --- The window under Xvfb. -------------------------------------------------

std::uint32_t be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

int shift_of(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// An xwd dump (ZPixmap, 24 or 32 bits a pixel) as a surface; empty when the
// file is not one.
Surface read_xwd(const std::string& bytes) {
  if (bytes.size() < 100) return Surface();
  const std::uint32_t header_size = be32(bytes, 0), format = be32(bytes, 8),
                      width = be32(bytes, 16), height = be32(bytes, 20),
                      byte_order = be32(bytes, 28), bits_per_pixel = be32(bytes, 44),
                      bytes_per_line = be32(bytes, 48), red_mask = be32(bytes, 56),
                      green_mask = be32(bytes, 60), blue_mask = be32(bytes, 64),
                      colors = be32(bytes, 76);
  if (format != 2 || bits_per_pixel != 32 || width == 0 || width > 8192 || height > 8192) {
    return Surface();
  }
  const std::size_t data = header_size + std::size_t{colors} * 12;
  if (bytes.size() < data + std::size_t{bytes_per_line} * height) return Surface();
  Surface s(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = data + std::size_t{y} * bytes_per_line + std::size_t{x} * 4;
      std::uint32_t p = 0;
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t byte = std::uint8_t(bytes[at + static_cast<std::size_t>(i)]);
        p |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
      }
      const auto channel = [p](std::uint32_t mask) {
        return static_cast<BYTE>((p & mask) >> shift_of(mask));
      };
      s.set_pixel(static_cast<int>(x), static_cast<int>(y),
                  RGB(channel(red_mask), channel(green_mask), channel(blue_mask)));
    }
  }
  return s;
}

struct ScreenshotCheck {
  int blue = 0;
  int title_ink = 0;    // dark pixels of the title line
  int console_ink = 0;  // white pixels below the notice line
  bool good() const { return blue > 0 && title_ink > 20 && console_ink > 40; }
};

ScreenshotCheck check_screenshot(const Surface& s) {
  ScreenshotCheck c;
  c.blue = s.count(s.bounds(), RGB(0, 0, 255));
  for (int y = 20; y < 36 && y < s.height(); ++y) {
    for (int x = 0; x < s.width(); ++x) {
      const COLORREF p = s.pixel(x, y);
      if (GetRValue(p) < 96 && GetGValue(p) < 96 && GetBValue(p) < 96) ++c.title_ink;
    }
  }
  c.console_ink = s.count(RECT{0, 64, s.width(), s.height()}, RGB(255, 255, 255));
  return c;
}

TEST(QrvwDisplay, WindowDuringACallShowsTheBlueAreaTheTitleAndWhiteConsoleText) {
  if (!on_path("Xvfb") || !on_path("xwd")) GTEST_SKIP() << "Xvfb and xwd are needed";
  TempDir dir;
  ChildProcess xvfb(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"},
      dir.path(), {}, 3);
  ASSERT_TRUE(xvfb.started());
  const std::string number = xvfb.read_extra_line(30000);
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display: " << xvfb.err();
  const std::string display = ":" + number;

  dir.write("setup", setup_file({}));
  ChildProcess station({qrvw, "--com1=modem:listen=127.0.0.1:0"}, dir.path(),
                       {"DISPLAY=" + display});
  ASSERT_TRUE(station.wait_for_stderr("takes calls on port ", 30000)) << station.err();
  const std::string err = station.err();
  const int port = std::stoi(err.substr(err.find("takes calls on port ") + 20));
  ASSERT_TRUE(station.wait_for_stdout("Modem ready.", 60000)) << station.out() << station.err();

  // Call the station: a TCP connection to its modem's line rings it.
  const int caller = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(station.wait_for_stdout("Connect QRV", 60000)) << station.out() << station.err();

  // The window is restored for the call; take its picture until it shows
  // what was drawn (the server may still be catching up).
  const std::string xwd_path = dir.path() + "/window.xwd";
  Surface shot;
  ScreenshotCheck check;
  for (int attempt = 0; attempt < 50 && !check.good(); ++attempt) {
    if (attempt > 0) ::usleep(200000);
    if (run_command({"xwd", "-silent", "-display", display, "-name", "QRVW", "-out", xwd_path}) !=
        0) {
      continue;
    }
    std::ifstream in(xwd_path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    shot = read_xwd(bytes.str());
    check = check_screenshot(shot);
  }
  const std::string png_path = std::string(QRVW_ARTIFACT_DIR) + "/qrvw_call.png";
  ASSERT_GT(shot.width(), 0) << "no window dump";
  ASSERT_TRUE(write_png(png_path, shot));
  std::printf("screenshot of the window during a call: %s\n", png_path.c_str());
  ::testing::Test::RecordProperty("screenshot", png_path);

  EXPECT_EQ(shot.width(), 530 - 106 - 8) << "the client area of the 640 x 480 window";
  EXPECT_EQ(shot.height(), 384 - 96 - 8 - 19);
  EXPECT_GT(check.blue, shot.width() * shot.height() / 2) << "mostly blue";
  EXPECT_GT(check.title_ink, 20) << "the title line";
  EXPECT_GT(check.console_ink, 40) << "white console text";
  EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() - 1), RGB(0, 0, 255));

  ::close(caller);
  station.signal(SIGTERM);
  EXPECT_EQ(station.wait_exit(120000), 0) << station.out() << station.err();
  EXPECT_NE(station.out().find("Ring."), std::string::npos) << station.out();
  xvfb.signal(SIGTERM);
  xvfb.wait_exit(10000);
}

}  // namespace
}  // namespace qrv::win::testing
