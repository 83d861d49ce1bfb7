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

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/png.h"
#include "platform/winapi/surface.h"
#include "testing/child_process.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"
#include "win/command_line.h"

namespace qrv::win::testing {
namespace {

using namespace winapi;
using qrv::testing::ChildProcess;
using qrv::testing::on_path;
using qrv::testing::run_command;

const std::string qrvw = QRVW_PATH;

// The console as the tests read qrvw's standard output, a pipe: log lines,
// each behind a time stamp "YYYY-MM-DD HH:MM:SS ". The lines without their
// stamps; a line without one comes back marked.
std::string unstamped(const std::string& out) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::istringstream in(out);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    text += std::regex_search(line, m, stamp) ? m.suffix().str() : "(no time stamp) " + line;
    text += "\n";
  }
  return text;
}

TEST(QrvwProcess, HeadlessWithoutSetupShowsTheReasonAndTheBoxAndFails) {
  TempDir dir;
  ChildProcess child({qrvw, "--headless"}, dir.path());
  ASSERT_TRUE(child.started());
  const int status = child.wait_exit(60000);
  EXPECT_EQ(status, 1) << child.out() << child.err();
  EXPECT_EQ(unstamped(child.out()), "Setup file not found, please run SETUP.EXE first\n");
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
  EXPECT_EQ(unstamped(child.out()), "Setup file not found, please run SETUP.EXE first\n");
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
  EXPECT_EQ(unstamped(child.out()), "Wrong baudrate.\n");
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

// --- Stopping as a service manager stops it. --------------------------------

// Two stations on virtual modems over 127.0.0.1, each in its own directory,
// with a short stop timeout; A has a large upload for B queued.
struct StationPair {
  static constexpr int stop_timeout_s = 5;
  TempDir a_dir, b_dir;
  std::string upload;
  std::unique_ptr<ChildProcess> a, b;

  explicit StationPair(std::size_t upload_bytes) {
    SetupSpec setup;
    setup.rate = 38400;
    for (const TempDir* dir : {&a_dir, &b_dir}) {
      dir->write("setup", setup_file(setup));
      dir->write("phonebook", "");
    }
    upload = engine::testing::message_file(
        {.number = "2", .log_label = "BIG", .content = std::string(upload_bytes, 'u')});
    a = start(a_dir);
    b = start(b_dir);
  }
  static std::unique_ptr<ChildProcess> start(const TempDir& dir) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{
            qrvw, "--headless", "--stop-timeout=" + std::to_string(stop_timeout_s),
            "--com1=modem:listen=127.0.0.1:0,phonebook=phonebook,handshake-ms=2000"},
        dir.path());
  }
  static int listen_port(ChildProcess& station) {
    if (!station.wait_for_stderr("takes calls on port ", 30000)) return 0;
    const std::string& err = station.err();
    return std::stoi(err.substr(err.find("takes calls on port ") + 20));
  }
  // The phonebooks once both ports are known, then the upload.
  bool queue() {
    const int a_port = listen_port(*a), b_port = listen_port(*b);
    if (a_port == 0 || b_port == 0) return false;
    a_dir.write("phonebook", "2 = 127.0.0.1:" + std::to_string(b_port) + "\n");
    b_dir.write("phonebook", "1 = 127.0.0.1:" + std::to_string(a_port) + "\n");
    a_dir.write("O0000001", upload);
    return true;
  }
  std::string report() const {
    return "\nA out:\n" + a->out() + "A err:\n" + a->err() + "\nB out:\n" + b->out() + "B err:\n" +
           b->err();
  }
};

// A station sent a signal, and how its end went.
struct Stopping {
  ChildProcess& station;
  std::chrono::steady_clock::time_point signalled;
  Stopping(ChildProcess& s, int number) : station(s), signalled(std::chrono::steady_clock::now()) {
    station.signal(number);
  }
  // Waits for the end: the exit status, and the seconds from the signal
  // until the wait saw it (at most that long, when another wait came first).
  std::pair<int, double> end() {
    const int status = station.wait_exit(120000);
    return {status,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count()};
  }
};

// A stop that comes during a transfer waits for the call, and once the stop
// timeout has passed cancels the transfer as the ESC key does, with the
// protocol's own cancel and the call's hangup: the station ends soon after
// the timeout with status 0. SIGTERM stops the sender, which keeps its queued
// message as it was (the call cut short by the stop costs no attempt); SIGHUP
// the receiver, which keeps no part of the message. Both pairs at once.
TEST(QrvwProcess, StopDuringATransferEndsWithinTheBoundAndLosesNothing) {
#ifdef QRV_SANITIZE
  // The stop's logic runs under the sanitizers on virtual time
  // (service_test.cpp); this test is for the real signals and times, and its
  // minute and more of real time is spent once, in the plain build.
  GTEST_SKIP() << "run in the plain build";
#endif
  // 200 000 bytes: 1565 blocks, about two minutes at 14400 bit/s.
  StationPair sender_stops(200000), receiver_stops(200000);
  ASSERT_TRUE(sender_stops.queue()) << sender_stops.report();
  ASSERT_TRUE(receiver_stops.queue()) << receiver_stops.report();
  // The first new-files scan comes 15 s after the start-up.
  ASSERT_TRUE(sender_stops.a->wait_for_stdout(" 48\n", 90000)) << sender_stops.report();
  Stopping sender(*sender_stops.a, SIGTERM);
  ASSERT_TRUE(receiver_stops.b->wait_for_stdout(" 48\n", 90000)) << receiver_stops.report();
  Stopping receiver(*receiver_stops.b, SIGHUP);
  const auto [sender_status, sender_s] = sender.end();
  const auto [receiver_status, receiver_s] = receiver.end();

  const int bound_s = StationPair::stop_timeout_s;
  EXPECT_EQ(sender_status, 0) << sender_stops.report();
  EXPECT_GE(sender_s, bound_s - 0.5) << "it waited for the call";
  EXPECT_LT(sender_s, bound_s + stop_hard_margin_s) << sender_stops.report();
  EXPECT_EQ(receiver_status, 0) << receiver_stops.report();
  EXPECT_GE(receiver_s, bound_s - 0.5);
  EXPECT_LT(receiver_s, bound_s + stop_hard_margin_s) << receiver_stops.report();
  std::printf("stopped after %.1f s (sender, SIGTERM) and %.1f s (receiver, SIGHUP)\n", sender_s,
              receiver_s);

  for (const auto& [pair, name] :
       {std::pair{&sender_stops.a, "SIGTERM"}, std::pair{&receiver_stops.b, "SIGHUP"}}) {
    ChildProcess& stopped = **pair;
    EXPECT_NE(stopped.err().find(std::string("qrvw: ") + name +
                                 ": stopping once the call in progress has ended (cancelling it "
                                 "if it goes on for more than 5 s)\n"),
              std::string::npos)
        << stopped.err();
    EXPECT_NE(
        stopped.err().find("qrvw: cancelling the call in progress: the stop was asked 5 s ago\n"),
        std::string::npos)
        << stopped.err();
    EXPECT_NE(unstamped(stopped.out()).find("\nTransfer canceled from keyboard.\n"),
              std::string::npos)
        << stopped.out();
  }
  // The sender's message stays queued exactly as it was; the receiver kept
  // no part of it.
  EXPECT_EQ(sender_stops.a_dir.read("O0000001"), sender_stops.upload);
  EXPECT_FALSE(receiver_stops.b_dir.has("I0000"));
  EXPECT_FALSE(receiver_stops.b_dir.has("INCOMING.TMP"));
  EXPECT_TRUE(receiver_stops.a_dir.has("O0000001")) << "the sender keeps its message";

  // The other stations, idle or about to be: they stop as soon as their call
  // is over.
  Stopping others[] = {{*sender_stops.b, SIGINT}, {*receiver_stops.a, SIGINT}};
  for (Stopping& other : others) {
    const auto [status, seconds] = other.end();
    EXPECT_EQ(status, 0) << other.station.out() << other.station.err();
    EXPECT_LT(seconds, bound_s + stop_hard_margin_s);
    EXPECT_NE(other.station.err().find("qrvw: SIGINT: stopping"), std::string::npos)
        << other.station.err();
  }
  EXPECT_FALSE(sender_stops.b_dir.has("I0000"));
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
