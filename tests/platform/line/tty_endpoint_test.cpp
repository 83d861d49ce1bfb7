#include "platform/line/tty_endpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/line/uucp_lock.h"
#include "platform/loop/real_loop.h"
#include "testing/temp_dir.h"

namespace qrv::line {
namespace {

using loop::micros;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh lock directory per test, so tests never touch the machine's own
// locks and may run in parallel.
class LockDir : public qrv::testing::TempDir {
 public:
  LockDir() : TempDir("qrv-line-lock") {}
};

TEST(UucpLockText, FormatAndParse) {
  EXPECT_EQ(lock_file_text(1234), "      1234\n");
  EXPECT_EQ(lock_file_text(2147483647), "2147483647\n");
  struct Case {
    const char* text;
    pid_t pid;
  };
  const Case cases[] = {
      {"      1234\n", 1234}, {"1234\n", 1234}, {"1234", 1234},       {"", -1},
      {"   \n", -1},          {"12a4\n", -1},   {"0000000000\n", -1}, {"-5\n", -1},
      {"99999999999\n", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_lock_file_text(c.text), c.pid) << '"' << c.text << '"';
}

TEST(UucpLock, HeldLockRefusesAndStaleLockIsTakenOver) {
  LockDir dir;
  const std::string device = "/dev/ttyQRV7";
  const std::string lock_path = dir.path() + "/LCK..ttyQRV7";
  {
    UucpLock first;
    ASSERT_EQ(first.acquire(dir.path(), device), "");
    EXPECT_EQ(first.path(), lock_path);
    EXPECT_EQ(read_text(lock_path), lock_file_text(getpid()));

    UucpLock second;
    const std::string error = second.acquire(dir.path(), device);
    EXPECT_NE(error.find("in use by process " + std::to_string(getpid())), std::string::npos)
        << error;
    EXPECT_FALSE(second.held());
    EXPECT_EQ(read_text(lock_path), lock_file_text(getpid())) << "the refused lock leaves it be";
  }
  EXPECT_FALSE(std::filesystem::exists(lock_path)) << "released with its owner";

  // A lock left by a process that is gone.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::ofstream(lock_path) << lock_file_text(child);
  UucpLock taker;
  ASSERT_EQ(taker.acquire(dir.path(), device), "");
  EXPECT_EQ(read_text(lock_path), lock_file_text(getpid()));

  // A lock file that names no process is not ours to remove.
  taker.release();
  std::ofstream(lock_path) << "garbage\n";
  UucpLock refused;
  EXPECT_NE(refused.acquire(dir.path(), device), "");
  EXPECT_EQ(read_text(lock_path), "garbage\n");
  // No temporary files stay behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(TtyRates, UnsupportedRatesRoundDown) {
  struct Case {
    std::uint32_t asked, got;
  };
  const Case cases[] = {{300, 300},     {50, 300},      {1200, 1200},     {14400, 9600},
                        {38400, 38400}, {57600, 57600}, {115200, 115200}, {230400, 115200}};
  for (const Case& c : cases) EXPECT_EQ(supported_tty_rate(c.asked), c.got) << c.asked;
}

TEST(TtyRates, EachRateHasItsOwnTermiosSpeedAndBack) {
  const std::pair<std::uint32_t, speed_t> known[] = {
      {300, B300}, {600, B600}, {9600, B9600}, {57600, B57600}, {115200, B115200}};
  for (const auto& [rate, speed] : known) EXPECT_EQ(termios_speed(rate), speed) << rate;
  std::set<unsigned> speeds;
  for (std::uint32_t rate : tty_rates) {
    const unsigned speed = termios_speed(rate);
    EXPECT_TRUE(speeds.insert(speed).second) << rate << " shares its speed with another rate";
    EXPECT_EQ(termios_speed_rate(speed), rate);
  }
  // What is not in the table is taken as 115200 bit/s both ways.
  EXPECT_EQ(termios_speed(14400), B115200);
  EXPECT_EQ(termios_speed_rate(B50), 115200u);
  EXPECT_EQ(termios_speed_rate(B230400), 115200u);
}

// A pseudo-terminal pair: the endpoint opens the slave, the test plays the far
// end on the master through the same real-time loop.
class TtyEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave_keep, name, nullptr, nullptr), 0) << std::strerror(errno);
    device = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Keep our own descriptor of the slave closed: the endpoint opens it by
    // name, as it would open /dev/ttyS0.
    close(slave_keep);
    slave_keep = -1;
  }
  void TearDown() override {
    if (master >= 0) close(master);
  }

  TtyOptions options(std::uint32_t rate = 9600) const {
    return TtyOptions{.device = device, .bits_per_second = rate, .lock_dir = locks.path()};
  }

  // Reads from the master until `n` bytes have come or the deadline passes.
  std::vector<std::uint8_t> read_master(std::size_t n) {
    std::vector<std::uint8_t> got;
    loop::Event ready(real, "pty master readable");
    loop::FdWatch watch(real, master, loop::FdWatch::readable, [&](unsigned) {
      std::uint8_t buffer[512];
      ssize_t k;
      while ((k = read(master, buffer, sizeof buffer)) > 0)
        got.insert(got.end(), buffer, buffer + k);
      ready.set();
    });
    const micros give_up_us = real.now_us() + loop::s_to_us(10);
    while (got.size() < n && real.now_us() < give_up_us) {
      ready.clear();
      real.wait(give_up_us, &ready);
    }
    return got;
  }

  // Takes bytes from the endpoint until `n` have come or the deadline passes.
  static std::vector<std::uint8_t> read_endpoint(loop::RealLoop& real, Endpoint& e, std::size_t n) {
    std::vector<std::uint8_t> got;
    const micros give_up_us = real.now_us() + loop::s_to_us(10);
    while (got.size() < n && real.now_us() < give_up_us) {
      real.wait(give_up_us, &e.readable());
      std::uint8_t buffer[256];
      const std::size_t k = e.receive(buffer);
      got.insert(got.end(), buffer, buffer + k);
    }
    return got;
  }

  loop::RealLoop real;
  LockDir locks;
  int master = -1;
  int slave_keep = -1;
  std::string device;
};

std::vector<std::uint8_t> every_byte_value() {
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return bytes;
}

TEST_F(TtyEndpointTest, MovesEveryByteValueBothWaysAtEveryRate) {
  TtyOpenResult opened = open_tty(real, options());
  ASSERT_TRUE(opened.endpoint) << opened.error;
  TtyEndpoint& tty = *opened.endpoint;
  const auto data = every_byte_value();
  for (std::uint32_t rate : {300u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u}) {
    SCOPED_TRACE(rate);
    tty.set_rate(rate);
    EXPECT_EQ(tty.rate(), rate);
    termios t{};
    ASSERT_EQ(tcgetattr(tty.fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), cfgetispeed(&t));
    EXPECT_EQ(supported_tty_rate(rate), rate);
    // The device really is at that rate, raw 8N1.
    const speed_t expected = rate == 300     ? B300
                             : rate == 1200  ? B1200
                             : rate == 2400  ? B2400
                             : rate == 4800  ? B4800
                             : rate == 9600  ? B9600
                             : rate == 19200 ? B19200
                                             : B38400;
    EXPECT_EQ(cfgetospeed(&t), expected);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Endpoint to far end: every byte value, untouched (no CR/LF mapping,
    // no signals, no XON/XOFF).
    ASSERT_EQ(tty.send(data), data.size());
    EXPECT_EQ(read_master(data.size()), data);

    // Far end to endpoint.
    ASSERT_EQ(write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(read_endpoint(real, tty, data.size()), data);
    EXPECT_FALSE(tty.readable().is_set());
  }
}

TEST_F(TtyEndpointTest, LargeTransferThroughSmallBuffers) {
  TtyOptions o = options(38400);
  o.transmit_buffer_bytes = 100;
  o.receive_buffer_bytes = 64;
  TtyOpenResult opened = open_tty(real, o);
  ASSERT_TRUE(opened.endpoint) << opened.error;
  TtyEndpoint& tty = *opened.endpoint;
  std::vector<std::uint8_t> data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);

  // Send all of it without reading the far end for a while, so the kernel
  // buffer fills and the endpoint's own buffer takes the rest.
  std::size_t sent = 0;
  std::vector<std::uint8_t> got;
  loop::FdWatch watch(real, master, loop::FdWatch::readable, [&](unsigned) {
    std::uint8_t buffer[512];
    ssize_t k;
    while ((k = read(master, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + k);
  });
  const micros give_up_us = real.now_us() + loop::s_to_us(20);
  while ((sent < data.size() || got.size() < data.size()) && real.now_us() < give_up_us) {
    sent += tty.send(std::span(data).subspan(sent));
    if (sent < data.size()) {
      EXPECT_LE(tty.send_room(), 100u);
      // Our buffer; a pseudo-terminal's kernel queue shows as nothing.
      EXPECT_EQ(tty.send_pending(), 100u - tty.send_room());
      real.wait(give_up_us, &tty.writable());
    } else {
      real.wait(real.now_us() + loop::ms_to_us(10), nullptr);
    }
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(tty.send_pending(), 0u);

  // The other way: the endpoint's 64-byte receive buffer stops reading and the
  // kernel holds the rest until it is taken.
  std::size_t written = 0;
  std::vector<std::uint8_t> received;
  while (received.size() < 2000 && real.now_us() < give_up_us) {
    const ssize_t k = write(master, data.data() + written, 2000 - written);
    if (k > 0) written += static_cast<std::size_t>(k);
    real.wait(give_up_us, &tty.readable());
    EXPECT_LE(tty.received_count(), 64u);
    std::uint8_t buffer[32];
    const std::size_t n = tty.receive(buffer);
    received.insert(received.end(), buffer, buffer + n);
  }
  EXPECT_EQ(received, std::vector<std::uint8_t>(data.begin(), data.begin() + 2000));
}

TEST_F(TtyEndpointTest, PtyHasNoModemLinesAndSaysSo) {
  TtyOpenResult opened = open_tty(real, options());
  ASSERT_TRUE(opened.endpoint) << opened.error;
  TtyEndpoint& tty = *opened.endpoint;
  EXPECT_FALSE(tty.has_modem_lines());
  EXPECT_NE(tty.notice().find("modem-control"), std::string::npos) << tty.notice();
  EXPECT_NE(tty.notice().find(device), std::string::npos) << tty.notice();
  // The notice is one sentence, not repeated for every call.
  tty.set_dtr(false);
  tty.set_dtr(true);
  tty.set_rts(false);
  const std::string notice = tty.notice();
  EXPECT_EQ(notice.find("modem-control"), notice.rfind("modem-control"));
  EXPECT_EQ(tty.modem_lines(), (ModemLines{.cts = true, .dsr = true, .dcd = true, .ri = false}));
  EXPECT_EQ(tty.take_errors(), 0);
  EXPECT_EQ(tty.describe(), "tty " + device);
}

TEST_F(TtyEndpointTest, HardwareFlowControlIsSetAtOpen) {
  TtyOptions o = options();
  o.hardware_flow_control = true;
  TtyOpenResult opened = open_tty(real, o);
  ASSERT_TRUE(opened.endpoint) << opened.error;
  TtyEndpoint& tty = *opened.endpoint;
  termios t{};
  ASSERT_EQ(tcgetattr(tty.fd(), &t), 0);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

TEST_F(TtyEndpointTest, SecondOpenIsRefusedUntilTheFirstCloses) {
  TtyOpenResult first = open_tty(real, options());
  ASSERT_TRUE(first.endpoint) << first.error;
  const std::string lock_path = first.endpoint->lock_path();
  EXPECT_EQ(read_text(lock_path), lock_file_text(getpid()));

  TtyOpenResult second = open_tty(real, options());
  EXPECT_FALSE(second.endpoint);
  EXPECT_NE(second.error.find("in use"), std::string::npos) << second.error;
  EXPECT_NE(second.error.find(device), std::string::npos) << second.error;

  // Another program that ignores lock files still cannot open the device:
  // it is held exclusively. (A process with CAP_SYS_ADMIN passes TIOCEXCL, so
  // the child gives up root first.)
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd < 0 && errno == EBUSY ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the device was not held exclusively";

  first.endpoint.reset();
  EXPECT_FALSE(std::filesystem::exists(lock_path));
  TtyOpenResult third = open_tty(real, options());
  EXPECT_TRUE(third.endpoint) << third.error;
}

TEST_F(TtyEndpointTest, DeviceIsOnePortWhicheverPathNamesIt) {
  // The device, a link to it, and a link to the link.
  qrv::testing::TempDir links("qrv-line-links");
  const std::string link = links.file("ttyLINK");
  const std::string link_to_link = links.file("ttyLINK2");
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(link.c_str(), link_to_link.c_str()), 0);
  const std::string lock_path = locks.path() + "/LCK.." + device.substr(device.rfind('/') + 1);

  TtyOpenResult first = open_tty(real, options());
  ASSERT_TRUE(first.endpoint) << first.error;
  for (const std::string& path : {link, link_to_link}) {
    TtyOptions o = options();
    o.device = path;
    TtyOpenResult again = open_tty(real, o);
    EXPECT_FALSE(again.endpoint) << path;
    EXPECT_NE(again.error.find("in use"), std::string::npos) << again.error;
    EXPECT_NE(again.error.find(path), std::string::npos) << again.error;
    EXPECT_NE(again.error.find(device), std::string::npos) << again.error;
    // A program with another lock directory (or none) finds the device held
    // all the same, root included.
    LockDir other_locks;
    o.lock_dir = other_locks.path();
    TtyOpenResult unlocked = open_tty(real, o);
    EXPECT_FALSE(unlocked.endpoint) << path;
    EXPECT_NE(unlocked.error.find("in use"), std::string::npos) << unlocked.error;
    EXPECT_TRUE(std::filesystem::is_empty(other_locks.path())) << "a refused open leaves no lock";
  }
  EXPECT_EQ(read_text(lock_path), lock_file_text(getpid())) << "the first holder keeps its lock";
  // The refused opens left the holder's port as it was: it still moves bytes.
  const std::uint8_t byte = 0x5A;
  ASSERT_EQ(first.endpoint->send({&byte, 1}), 1u);
  EXPECT_EQ(read_master(1), std::vector<std::uint8_t>{byte});

  first.endpoint.reset();
  TtyOptions o = options();
  o.device = link_to_link;
  TtyOpenResult through_links = open_tty(real, o);
  ASSERT_TRUE(through_links.endpoint) << through_links.error;
  EXPECT_EQ(through_links.endpoint->lock_path(), lock_path) << "the lock is named by the device";
}

TEST_F(TtyEndpointTest, OpenErrorsAreTexts) {
  TtyOptions o = options();
  o.device = "/dev/qrv-no-such-port";
  TtyOpenResult missing = open_tty(real, o);
  EXPECT_FALSE(missing.endpoint);
  EXPECT_NE(missing.error.find("/dev/qrv-no-such-port"), std::string::npos) << missing.error;
  EXPECT_FALSE(std::filesystem::exists(locks.path() + "/LCK..qrv-no-such-port"))
      << "a failed open leaves no lock";

  o.device = "/dev/null";
  TtyOpenResult not_tty = open_tty(real, o);
  EXPECT_FALSE(not_tty.endpoint);
  EXPECT_NE(not_tty.error.find("not a terminal"), std::string::npos) << not_tty.error;

  o.device.clear();
  EXPECT_FALSE(open_tty(real, o).endpoint);
}

TEST_F(TtyEndpointTest, FarEndClosingIsAHangUp) {
  TtyOpenResult opened = open_tty(real, options());
  ASSERT_TRUE(opened.endpoint) << opened.error;
  TtyEndpoint& tty = *opened.endpoint;
  close(master);
  master = -1;
  EXPECT_TRUE(real.wait(real.now_us() + loop::s_to_us(10), &tty.lines_changed()));
  EXPECT_TRUE(tty.hung_up());
  EXPECT_FALSE(tty.modem_lines().dcd);
  // The loop does not spin on the dead descriptor: a short wait just ends.
  EXPECT_FALSE(real.wait(real.now_us() + loop::ms_to_us(20), &tty.readable()));
}

}  // namespace
}  // namespace qrv::line
