// The TCP exchange: telnet framing and the phonebook as tables, and the real
// qrv-modem executables calling each other on 127.0.0.1 through a phonebook,
// on pseudo-terminals and on the station port for DOSBox.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/real_loop.h"
#include "platform/loop/rng.h"
#include "platform/modem/phonebook.h"
#include "platform/modem/tcp_line.h"
#include "platform/modem/tcp_listen.h"
#include "platform/modem/telnet.h"
#include "testing/temp_dir.h"
#include "tests/platform/modem/dosbox_client.h"

namespace qrv::modem {
namespace {

// Covers both directions of the telnet framing: outgoing bytes go through encode, and incoming
// ones go through a Decoder that separates data from option requests.
TEST(Telnet, DoublesAndUndoublesIacAndRefusesOptions) {
  std::string out;
  for (std::uint8_t b : {0x41, 0xff, 0x00}) telnet::encode(b, out);
  // The explicit length keeps the final zero byte, which a plain conversion from the literal would
  // cut off. Three bytes go in and four come out, because 0xff is sent twice.
  EXPECT_EQ(out, std::string("\x41\xff\xff\x00", 4));

  // The literal is split before b, c and d because those letters are hex digits and would
  // otherwise be taken into the preceding \x escape. Traced: a; ff ff gives one 0xff; b; ff fd 01
  // is DO for option 1; c; ff fb 03 is WILL for option 3; ff fa 18 01 ff f0 is a subnegotiation
  // that yields neither data nor a reply; d.
  static const char raw[] =
      "a\xff\xff"
      "b\xff\xfd\x01"
      "c\xff\xfb\x03\xff\xfa\x18\x01\xff\xf0"
      "d";
  // The length leaves out the terminating NUL, which the decoder would otherwise see as a sixth
  // data byte.
  const std::string in(raw, sizeof raw - 1);
  telnet::Decoder decoder;
  std::string data, reply;
  for (char c : in) {
    // Feeding one byte per call makes the decoder carry its state across calls, as it must when a
    // sequence is cut between two network reads. An empty result means that the byte belonged to a
    // telnet command or was the first half of a doubled 0xff.
    if (auto b = decoder.take(static_cast<std::uint8_t>(c), reply)) data += static_cast<char>(*b);
  }
  EXPECT_EQ(data,
            "a\xff"
            "bcd");
  // DO 1 is answered with WONT 1 (ff fc 01) and WILL 3 with DONT 3 (ff fe 03), in the order in
  // which the requests came.
  EXPECT_EQ(reply, std::string("\xff\xfc\x01\xff\xfe\x03", 6));
}

TEST(Phonebook, ParsesNumbersAndAddresses) {
  Phonebook book;
  // One text carries the tolerated variations: a comment, a blank line, spaces and tabs round the
  // equals sign, a CRLF ending, and a last line with no newline.
  EXPECT_EQ(parse_phonebook("# stations\n"
                            "  0123 = 127.0.0.1:2300\n"
                            "\n"
                            "555=[::1]:23\r\n"
                            "0123 = 10.0.0.1:1\n"
                            "9\t=\tstation.example:65535",
                            book),
            "");
  // Four entries give three numbers, since the second 0123 replaces the first. Numbers are text
  // keys, so the leading zero of 0123 counts.
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book.at("0123"), "10.0.0.1:1");
  EXPECT_EQ(book.at("555"), "[::1]:23");
  EXPECT_EQ(book.at("9"), "station.example:65535");
}

// A bad line is named, and the file is not used at all: the line may have
// been meant to change a number that the rest of the file holds.
TEST(Phonebook, ABadLineIsNamedAndNothingIsUsed) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 = a:1\nbad line\n", "line 2: \"bad line\" is not \"number = host:port\""},
      {" = 1.2.3.4:5\n", "line 1: no number before \"=\""},
      {"# x\n\n7 =\n", "line 3: no address after \"=\""},
      {"7 = 1.2.3.4\n", "line 1: \"1.2.3.4\" is not host:port with a port from 1 to 65535"},
      {"7 = 1.2.3.4:70000\n",
       "line 1: \"1.2.3.4:70000\" is not host:port with a port from 1 to 65535"},
      {"7 = host:0\n", "line 1: \"host:0\" is not host:port with a port from 1 to 65535"},
      {"7 = host:telnet\n", "line 1: \"host:telnet\" is not host:port with a port from 1 to 65535"},
      {"7 = []:23\n", "line 1: \"[]:23\" is not host:port with a port from 1 to 65535"},
  };
  for (const auto& c : cases) {
    Phonebook book;
    EXPECT_EQ(parse_phonebook(c.text, book), c.error) << c.text;
    // The first case has a good entry ahead of the bad line, so this also checks that entries
    // parsed before the error are dropped.
    EXPECT_TRUE(book.empty()) << c.text;
  }
}

TEST(Phonebook, LoadingNamesTheFileAndWhyItCannotBeUsed) {
  const qrv::testing::TempDir temp("qrv-phonebook-test");
  const std::string& dir = temp.path();
  const std::string good = dir + "/good", bad = dir + "/bad", missing = dir + "/missing";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before it is loaded.
  std::ofstream(good) << "2 = 127.0.0.1:5002\n";
  std::ofstream(bad) << "2 = 127.0.0.1:5002\n3 127.0.0.1:5003\n";
  Phonebook book;
  EXPECT_EQ(load_phonebook(good, book), "");
  EXPECT_EQ(book.at("2"), "127.0.0.1:5002");
  // The book still holds the entry from the good file here. A failed load has to empty it, or a
  // caller would go on dialling from stale numbers.
  EXPECT_EQ(load_phonebook(bad, book),
            "phonebook " + bad + ", line 2: \"3 127.0.0.1:5003\" is not \"number = host:port\"");
  EXPECT_TRUE(book.empty());
  EXPECT_EQ(load_phonebook(missing, book), "phonebook " + missing + ": No such file or directory");
  // A directory can be opened for reading on Linux, so it needs a message of its own instead of an
  // error from open.
  EXPECT_EQ(load_phonebook(dir, book), "phonebook " + dir + ": not a file");
  // The modem's TCP line refuses to start on either.
  for (const std::string& path : {bad, missing}) {
    loop::RealLoop loop;
    TcpLineOptions options;
    options.phonebook_path = path;
    TcpLine line(loop, options);
    // The expected text comes from loading the same path again, which ties the line's message to
    // the loader's. The next check keeps two empty strings from passing as a match.
    EXPECT_EQ(line.error(), load_phonebook(path, book));
    EXPECT_NE(line.error(), "");
  }
}

TEST(Phonebook, AddressesAreHostAndAPortUpTo65535) {
  // The brackets only mark where an IPv6 host ends, since the host itself contains colons, and
  // they are not part of the result. The port stays text.
  const auto v6 = split_host_port("[::1]:23");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "23");
  const auto v4 = split_host_port("127.0.0.1:65535");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, "65535");
  // The list covers a missing port or host, numbers just above and far above the range, a sign, a
  // name, a trailing space, and a bracketed host without its colon or port. The last entry does
  // not fit in 32 bits, so an overflowing conversion would show up here.
  for (const char* bad : {"hostonly", "host:", ":23", "host:65536", "host:70000", "host:-1",
                          "host:http", "host:1 ", "[::1]23", "[::1]:", "host:999999999999"}) {
    EXPECT_FALSE(split_host_port(bad).has_value()) << bad;
  }
  // A listen port above 65535 is refused, not wrapped to another port.
  loop::RealLoop loop;
  // Cut to 16 bits, 70000 would become 4464, and the socket would quietly listen there. The range
  // in this message starts at 0, unlike that of the phonebook, because a listener may ask the
  // system to pick a port.
  TcpListenSocket listener(loop, "127.0.0.1:70000", [] {});
  EXPECT_EQ(listener.error(),
            "listen address \"127.0.0.1:70000\" is not host:port with a port from 0 to 65535");
  EXPECT_EQ(listener.port(), 0);
}

// Bytes are drawn from the whole range, 0xff included, so the data also exercises the telnet
// doubling. Tests that send both ways use a different seed per direction, so data that came back
// to its sender would not compare equal.
std::string random_bytes(std::uint64_t seed, std::size_t n) {
  loop::Rng rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng.below(256));
  return out;
}

// What a TcpLine tells its modem.
struct LineWatcher final : PhoneLineListener {
  explicit LineWatcher(loop::RealLoop& loop) : changed(loop, "line watcher") {}
  // Signals are kept in order of arrival, so a test can compare the whole sequence. Setting the
  // event wakes a test that waits in loop.wait.
  void on_line_signal(LineSignal signal) override {
    signals.push_back(signal);
    changed.set();
  }
  void on_line_byte(const line::LineArrival& arrival) override {
    bytes += static_cast<char>(arrival.byte);
    changed.set();
  }
  // This does not set the event: a test that sends bytes refills the line right here, from inside
  // the callback, and has nothing to wait for.
  void on_line_writable() override {
    if (on_writable) on_writable();
  }
  // Looks through all signals since the watcher was made, so one that arrived before the wait
  // began still counts. A test that needs a fresh signal has to use a fresh watcher.
  bool has(LineSignal signal) const {
    return std::find(signals.begin(), signals.end(), signal) != signals.end();
  }
  std::vector<LineSignal> signals;
  std::string bytes;
  std::function<void()> on_writable;
  loop::Event changed;
};

// A TCP peer that reads whatever has come each time its socket is readable,
// and notes how much it had at each read.
struct ReadingPeer {
  // Port 0 lets the system choose a free port, which the test then reads from listen.port().
  explicit ReadingPeer(loop::RealLoop& loop)
      : loop_(loop), listen(loop, "127.0.0.1:0", [this] { accept(); }), changed(loop, "peer") {}
  ~ReadingPeer() {
    // The watch goes before the descriptor is closed, so the loop is never left watching a number
    // that is closed or has been reused.
    watch.reset();
    if (fd >= 0) close(fd);
  }
  void accept() {
    fd = listen.accept();
    watch = std::make_unique<loop::FdWatch>(loop_, fd, loop::FdWatch::readable, [this](unsigned) {
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
        // Stores the running total, not the size of this read, so that the pacing test can compare
        // each entry directly with what the line may have sent by that time.
        reads.push_back({loop_.now_us(), data.size()});
      } else {
        // At the end of the stream a socket stays readable for good. Dropping the interest keeps
        // the loop from calling this handler over and over.
        watch->set_interest(0);
      }
      changed.set();
    });
  }
  struct Read {
    loop::micros at_us;
    std::size_t total_bytes;
  };
  loop::RealLoop& loop_;
  TcpListenSocket listen;
  int fd = -1;
  std::unique_ptr<loop::FdWatch> watch;
  std::string data;
  std::vector<Read> reads;
  loop::Event changed;
};

// The bytes a modem hands the TCP line leave at the line rate, counted from
// the first byte, and never ahead of it; those that fall due together leave
// in one write, so the far side reads about once per step of the loop's
// device grid instead of once per byte.
TEST(TcpLine, PacedBytesLeaveTogetherAndNeverAheadOfTheLine) {
  loop::RealLoop loop;
  ReadingPeer peer(loop);
  TcpLine line(loop, {});
  LineWatcher watcher(loop);
  line.set_listener(&watcher);
  // At ten bits per byte this is 11520 bytes per second, so the 2000 bytes below need about 0.17
  // s.
  constexpr std::uint32_t rate = 115200;
  ASSERT_TRUE(line.off_hook(OffHook::dial, rate));
  line.dial({.number = "127.0.0.1:" + std::to_string(peer.listen.port()), .is_address = true});
  // One deadline covers both the connecting and the transfer.
  const loop::micros give_up_us = loop.now_us() + loop::s_to_us(20);
  while (!watcher.has(LineSignal::far_answered) && loop.now_us() < give_up_us) {
    // The event is cleared after the condition was checked and before the wait, so a signal
    // already dealt with does not end the wait again.
    watcher.changed.clear();
    loop.wait(give_up_us, &watcher.changed);
  }
  ASSERT_TRUE(watcher.has(LineSignal::far_answered));

  const std::string data = random_bytes(3, 2000);
  std::size_t handed = 0;
  // Hands over bytes while the line accepts them and remembers its place in handed. It runs once
  // directly to start the transfer, and after that from on_line_writable while the loop waits.
  const auto feed = [&] {
    while (handed < data.size() && line.transmit_idle()) {
      line.transmit(static_cast<std::uint8_t>(data[handed++]));
    }
  };
  watcher.on_writable = feed;
  // Taken before the first byte is handed over, so the line cannot have begun counting earlier and
  // the limit below cannot be too strict.
  const loop::micros start_us = loop.now_us();
  feed();
  while (peer.data.size() < data.size() && loop.now_us() < give_up_us) {
    peer.changed.clear();
    loop.wait(give_up_us, &peer.changed);
  }
  const loop::micros took_us = loop.now_us() - start_us;
  // Compared inside ASSERT_TRUE so that a failure does not print 2000 random bytes.
  ASSERT_TRUE(peer.data == data);
  for (const ReadingPeer::Read& r : peer.reads) {
    // Bits per second over ten gives bytes per second. A read 10 000 us after the start may have
    // at most 115.2 + 1, that is 116 bytes in total; the extra one allows for the first byte
    // leaving at once.
    const double due_bytes = static_cast<double>(r.at_us - start_us) * rate / 10 / 1e6;
    EXPECT_LE(static_cast<double>(r.total_bytes), due_bytes + 1) << "at " << r.at_us - start_us;
  }
  // One read per grid step is the expected pattern, with three more for the edges of the transfer.
  // Bytes written singly could bring up to 2000 reads.
  EXPECT_LE(peer.reads.size(),
            static_cast<std::size_t>(took_us / loop::RealLoop::device_grid_us) + 3)
      << "in " << took_us << " us";
}

// A dial that leads nowhere gives the modem NO CARRIER and the operator the
// reason, through the line's notice listener.
TEST(TcpLine, FailedDialsTellWhy) {
  const qrv::testing::TempDir temp("qrv-phonebook-test");
  const std::string& dir = temp.path();
  const std::string book = dir + "/phonebook";
  loop::RealLoop loop;
  std::uint16_t closed_port = 0;
  {
    // Opening a listener and letting it go out of scope yields a port on which nothing listens any
    // more, so that connecting to it is refused at once.
    TcpListenSocket gone(loop, "127.0.0.1:0", [] {});
    closed_port = gone.port();
  }
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  std::ofstream(book) << "2 = " << closed << "\n";

  TcpLineOptions options;
  options.phonebook_path = book;
  TcpLine line(loop, options);
  ASSERT_EQ(line.error(), "");
  TcpLine without_phonebook(loop, {});
  std::vector<std::string> notices;
  // Both lines report into the same vector, which works because dial empties it first and uses one
  // line at a time.
  for (TcpLine* l : {&line, &without_phonebook}) {
    l->set_notice_listener([&](const std::string& text) { notices.push_back(text); });
  }
  // Dials, waits for the line to report failure, hangs up and returns the operator's notice. With
  // no notice or several it returns their count instead, so the comparison fails with a telling
  // text.
  const auto dial = [&](TcpLine& l, const std::string& number) {
    LineWatcher watcher(loop);
    l.set_listener(&watcher);
    notices.clear();
    EXPECT_TRUE(l.off_hook(OffHook::dial, 14400));
    l.dial({.number = number, .is_address = number.find(':') != std::string::npos});
    const loop::micros give_up_us = loop.now_us() + loop::s_to_us(20);
    while (!watcher.has(LineSignal::unobtainable) && loop.now_us() < give_up_us) {
      watcher.changed.clear();
      loop.wait(give_up_us, &watcher.changed);
    }
    EXPECT_TRUE(watcher.has(LineSignal::unobtainable)) << number;
    l.on_hook();
    // The watcher lives only as long as this call, so the line must let go of it before the
    // return.
    l.set_listener(nullptr);
    return notices.size() == 1 ? notices[0] : "notices: " + std::to_string(notices.size());
  };
  EXPECT_EQ(dial(line, "9"), "dialling 9: the number is not in phonebook " + book);
  EXPECT_EQ(dial(line, "2"), "dialling 2 (" + closed + "): Connection refused");
  EXPECT_EQ(dial(line, closed), "dialling " + closed + ": Connection refused");
  EXPECT_EQ(dial(line, "127.0.0.1:99999"),
            "dialling 127.0.0.1:99999: \"127.0.0.1:99999\" is not host:port with a port from 1 "
            "to 65535");
  EXPECT_EQ(dial(without_phonebook, "2"),
            "dialling 2: there is no phonebook, so only host:port can be dialled");
  // The file is read again at every dial.
  std::ofstream(book) << "2 " << closed << "\n";
  EXPECT_EQ(dial(line, "2"), "dialling 2: phonebook " + book + ", line 1: \"2 " + closed +
                                 "\" is not \"number = host:port\"");
  // With the file gone, the dial has to fail on the missing file and not fall back on entries read
  // earlier.
  unlink(book.c_str());
  EXPECT_EQ(dial(line, "2"), "dialling 2: phonebook " + book + ": No such file or directory");
}

// A ringing line that its modem takes off hook to dial (both ends dialled
// each other at about the same moment): the caller is told "BUSY" and the
// connection closes, the modem hears the rings stop and the caller go, and
// it has its dial tone. Taken off hook to answer, a ringing line connects.
TEST(TcpLine, DiallingOutOfARingingLineSendsTheCallerBusy) {
  loop::RealLoop loop;
  TcpLineOptions options;
  options.listen = "127.0.0.1:0";
  TcpLine line(loop, options);
  ASSERT_EQ(line.error(), "");
  // Both rounds use the same line, so the second also shows that a line which turned a caller away
  // can ring and answer again after on_hook.
  for (const OffHook purpose : {OffHook::dial, OffHook::answer}) {
    SCOPED_TRACE(purpose == OffHook::dial ? "to dial" : "to answer");
    LineWatcher watcher(loop);
    line.set_listener(&watcher);
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(line.listen_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking connect returns although the loop is not running: the kernel completes the
    // handshake for a listening socket before the program accepts it.
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << errno;
    const auto wait_for = [&](LineSignal signal) {
      const loop::micros give_up_us = loop.now_us() + loop::s_to_us(5);
      while (!watcher.has(signal) && loop.now_us() < give_up_us) {
        watcher.changed.clear();
        loop.wait(give_up_us, &watcher.changed);
      }
      return watcher.has(signal);
    };
    ASSERT_TRUE(wait_for(LineSignal::ring_on));
    EXPECT_TRUE(line.off_hook(purpose, 14400));
    if (purpose == OffHook::dial) {
      EXPECT_TRUE(wait_for(LineSignal::caller_gone));
      // The comparison is exact, so an extra signal, or the caller reported gone before the rings
      // stop, fails the test.
      EXPECT_EQ(watcher.signals, (std::vector<LineSignal>{LineSignal::ring_on, LineSignal::ring_off,
                                                          LineSignal::caller_gone}));
      EXPECT_EQ(line.line_rate(), 0u);
      // Everything the caller gets, up to the close.
      std::string got;
      char buffer[64];
      // These reads block, and the loop does not turn meanwhile. The text and the close must
      // therefore have left the line by the time caller_gone is seen; the close makes read return
      // 0 and ends the loop.
      for (ssize_t n; (n = read(caller, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
      EXPECT_EQ(got, "BUSY\r\n");
    } else {
      // The rate is in force as soon as off_hook returns, without another wait.
      EXPECT_EQ(line.line_rate(), 14400u);
    }
    close(caller);
    line.on_hook();
    // The watcher ends with this round, so the line is detached from it first.
    line.set_listener(nullptr);
  }
}

// One qrv-modem process and the terminal side of its pseudo-terminal.
class ModemProcess {
 public:
  // Starts the modem with its standard output on a pipe, reads the lines in which it announces its
  // terminal and ports, and then opens the terminal. When it returns, the ports asked for are
  // known, unless the process ended early.
  ModemProcess(const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      std::string exe = QRV_MODEM_EXE;
      argv.push_back(exe.data());
      // execv takes pointers to writable characters, so the arguments are copied; the copies stay
      // in place while argv points into them.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // _exit leaves without running the exit handlers or flushing the stdio buffers that the
      // child inherited from the test program.
      _exit(127);
    }
    // Without this close the parent would hold the pipe open itself, and fgets would wait for ever
    // if the modem ended before announcing anything.
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    const auto has = [&](const char* option) {
      return std::find(args.begin(), args.end(), option) != args.end();
    };
    const bool dosbox = has("--dosbox-listen");
    const bool listens = has("--listen");
    char line[256];
    while (std::fgets(line, sizeof line, stdout_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text.rfind("pty ", 0) == 0) pty_path_ = text.substr(4);
      if (text.rfind("listening ", 0) == 0) port_ = std::stoi(text.substr(10));
      // The prefixes are matched at the start of the line, so "dosbox listening 40001" sets
      // dosbox_port_ and is not taken for the "listening " line of the call port.
      if (text.rfind("dosbox listening ", 0) == 0) dosbox_port_ = std::stoi(text.substr(17));
      const bool station_side = dosbox ? dosbox_port_ != 0 : !pty_path_.empty();
      // Stops once the station side is known and, if the modem listens, its port too. Reading on
      // would block, because a running modem keeps its output open.
      if (station_side && (!listens || port_ != 0)) break;
    }
    // In this mode there is no terminal and fd_ stays -1, so type, expect and read_some are of no
    // use; the test talks to dosbox_port() instead.
    if (dosbox) return;
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK lets
    // read_some stop when nothing is left.
    fd_ = open(pty_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << pty_path_;
    termios t{};
    tcgetattr(fd_, &t);
    // Without raw mode the terminal would echo, translate carriage returns and hold input back
    // until a line ends, and binary data would not pass unchanged.
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~ModemProcess() {
    if (fd_ >= 0) close(fd_);
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the process means that whatever it cleans up at its end, such as its link, is
    // done when the destructor returns. The pipe is closed after that, so late output does not
    // meet a closed reader.
    waitpid(pid_, &status, 0);
    if (stdout_ != nullptr) std::fclose(stdout_);
  }

  void type(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits until the text appears and removes it together with everything before it, so that
  // successive calls match replies in order. If the input holds "OK" and then "RING", expecting
  // "OK" leaves "RING" for the next call. On a timeout the input stays as it was.
  bool expect(const std::string& text, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Reading comes before the deadline check, so text that has already arrived is found even
      // when the time is up.
      read_some();
      const std::size_t at = input_.find(text);
      if (at != std::string::npos) {
        input_.erase(0, at + text.size());
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  void read_some() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // On a non-blocking descriptor an empty terminal also gives a negative result, so this is
      // the normal way out and not only the end of the stream.
      if (n <= 0) return;
      input_.append(buffer, static_cast<std::size_t>(n));
      ++reads_;
    }
  }
  // Reads that found something.
  std::size_t reads() const { return reads_; }

  void pause_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::uint16_t dosbox_port() const { return static_cast<std::uint16_t>(dosbox_port_); }
  std::string& input() { return input_; }

 private:
  pid_t pid_ = -1;
  std::FILE* stdout_ = nullptr;
  std::string pty_path_;
  int port_ = 0;
  int dosbox_port_ = 0;
  int fd_ = -1;
  std::string input_;
  std::size_t reads_ = 0;
};

// What a qrv-modem run that ends by itself left: its status and its output.
struct ModemRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs qrv-modem to its end (killed after 5 s: a run that has not ended by
// then took a command line it should have refused).
ModemRun run_qrv_modem(const std::vector<std::string>& args) {
  // Standard output and standard error get separate pipes, because the tests check which of the
  // two a message went to.
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<std::string> copy = args;
    std::string exe = QRV_MODEM_EXE;
    std::vector<char*> argv{exe.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's write ends closed, the end of the child shows as end of file on both pipes,
  // which is what finishes the loop below.
  close(out[1]);
  close(err[1]);
  ModemRun run;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Both pipes are watched together: reading one to its end first could leave the child stuck on a
  // full buffer in the other.
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "qrv-modem did not end";
      break;
    }
    poll(p, 2, static_cast<int>(left.count()));
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p[i].fd);
        // poll skips negative descriptors, so -1 takes a finished pipe out of the set and also
        // serves as the loop condition.
        p[i].fd = -1;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Descriptors are left open here only after a timeout.
  for (const pollfd& f : p) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by a signal, including the kill above, gives -1, which equals none of the statuses
  // that the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A wrong command line is one line on standard error and status 2; what the
// modem cannot start with is one line and status 1; --help is the usage on
// standard output.
TEST(QrvModemProcesses, CommandLinesRefusedWithTheReason) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--rate", "abc"}, 2, "--rate: \"abc\" is not a number from 300 to 115200 (try --help)"},
      {{"--rate", "14400x"},
       2,
       "--rate: \"14400x\" is not a number from 300 to 115200 (try --help)"},
      {{"--rate=200"}, 2, "--rate: \"200\" is not a number from 300 to 115200 (try --help)"},
      {{"--handshake-ms", "abc"},
       2,
       "--handshake-ms: \"abc\" is not a number from 0 to 60000 (try --help)"},
      {{"--handshake-ms", "99999999999"},
       2,
       "--handshake-ms: \"99999999999\" is not a number from 0 to 60000 (try --help)"},
      {{"--rate"}, 2, "option --rate needs a value (try --help)"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate (try --help)"},
      {{"--telnet=yes"}, 2, "unknown option --telnet=yes (try --help)"},
      {{"--rate", "9600", "--rate", "2400"}, 2, "option --rate is given twice (try --help)"},
      {{"stray"}, 2, "unexpected argument \"stray\" (try --help)"},
      {{"--dosbox-listen", "127.0.0.1:0", "--link", "/tmp/x"},
       2,
       "--link names a pseudo-terminal, and --dosbox-listen has none (try --help)"},
      {{"--listen", "127.0.0.1:70000"},
       1,
       "listen address \"127.0.0.1:70000\" is not host:port with a port from 0 to 65535"},
      {{"--phonebook", "/nonexistent/phonebook"},
       1,
       "phonebook /nonexistent/phonebook: No such file or directory"},
  };
  for (const auto& c : cases) {
    const ModemRun run = run_qrv_modem(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    // Comparing the whole text also proves that nothing else, such as the usage, is printed along
    // with the reason.
    EXPECT_EQ(run.err, "qrv-modem: " + c.err + "\n") << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
  }
  const ModemRun help = run_qrv_modem({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: qrv-modem [options]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("  --handshake-ms MS"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

// --link onto the link of a modem that runs is refused and the link stays;
// a modem removes at its end only the link it made.
TEST(QrvModemProcesses, LinkOfARunningModemIsLeftToIt) {
  const qrv::testing::TempDir temp("qrv-modem-test");
  const std::string& dir = temp.path();
  const std::string link = dir + "/ttyMODEM";
  const auto target = [&] {
    char buffer[256];
    // readlink does not terminate its result, so the returned length is used. A link that does not
    // exist gives an empty string.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  };
  {
    // The block's end stops this modem and waits for it, so the check after the block sees the
    // state it left behind.
    ModemProcess first({"--link", link});
    const std::string first_target = target();
    ASSERT_EQ(first_target.rfind("/dev/pts/", 0), 0u) << first_target;
    const ModemRun second = run_qrv_modem({"--link", link});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "qrv-modem: --link: " + link + " is a link to " + first_target +
                              ", which is there (is another modem running?); remove the link "
                              "if nothing uses it\n");
    EXPECT_EQ(target(), first_target);
  }
  EXPECT_EQ(target(), "") << "the first modem removes its link at its end";
  {
    ModemProcess first({"--link", link});
    ASSERT_EQ(unlink(link.c_str()), 0);
    // The link is swapped while the modem runs, so at its end it finds a link of the same name
    // that points elsewhere.
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  }
  EXPECT_EQ(target(), "/dev/null") << "a link the modem did not make stays";
}

// Two qrv-modem processes call each other through the phonebook and carry
// 100 000 random bytes each way unchanged; a third caller meets BUSY.
TEST(QrvModemProcesses, CallThroughPhonebookCarriesDataAndBusy) {
  const qrv::testing::TempDir temp("qrv-modem-test");
  const std::string& dir = temp.path();
  const std::string rate = "115200";
  // This modem has to start first, because the port it was given goes into the phonebook that the
  // caller reads.
  ModemProcess b({"--listen", "127.0.0.1:0", "--rate", rate, "--handshake-ms", "500"});
  ASSERT_NE(b.port(), 0);
  const std::string book = dir + "/phonebook";
  std::ofstream(book) << "# test\n200 = 127.0.0.1:" << b.port() << "\n";
  ModemProcess a(
      {"--phonebook", book, "--rate", rate, "--handshake-ms", "500", "--link", dir + "/modem-a"});
  b.pause_ms(300);  // the modems see their terminals opened within 100 ms

  // Turns off the echo, so that what is read later holds the modem's replies and not the typed
  // commands.
  b.type("ATE0\r");
  ASSERT_TRUE(b.expect("\r\nOK\r\n", 2000));
  a.type("ATE0\r");
  ASSERT_TRUE(a.expect("\r\nOK\r\n", 2000));
  a.type("ATD200\r");
  ASSERT_TRUE(b.expect("\r\nRING\r\n", 5000));
  b.type("ATA\r");
  ASSERT_TRUE(a.expect("\r\nCONNECT 115200\r\n", 5000));
  ASSERT_TRUE(b.expect("\r\nCONNECT 115200\r\n", 5000));

  {
    // The third modem calls while the first two are connected, and its block ends it before the
    // transfer is timed.
    ModemProcess c({"--phonebook", book, "--handshake-ms", "500"});
    c.pause_ms(300);
    c.type("ATE0\r");
    ASSERT_TRUE(c.expect("\r\nOK\r\n", 2000));
    c.type("ATD200\r");
    EXPECT_TRUE(c.expect("\r\nBUSY\r\n", 10000));
  }

  const std::size_t count = 100000;
  const std::string from_a = random_bytes(1, count);
  const std::string from_b = random_bytes(2, count);
  // Clears what is left of the dialogue, since the loop below counts bytes and the comparisons
  // need the data alone.
  a.input().clear();
  b.input().clear();
  const std::size_t reads_before_a = a.reads(), reads_before_b = b.reads();
  std::size_t sent_a = 0, sent_b = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto give_up = start + std::chrono::seconds(60);
  // Sends and receives in both directions at once from one thread. Writing everything before
  // reading could fill the buffers on the way and stall the transfer.
  while (
      (sent_a < count || sent_b < count || a.input().size() < count || b.input().size() < count) &&
      std::chrono::steady_clock::now() < give_up) {
    pollfd p[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    // Room to write is asked for only while data remains; otherwise poll would return at once each
    // time and the loop would spin.
    if (sent_a < count) p[0].events |= POLLOUT;
    if (sent_b < count) p[1].events |= POLLOUT;
    poll(p, 2, 1000);
    if ((p[0].revents & POLLOUT) != 0) {
      // The descriptor is non-blocking, so a write may take less than the 4096 bytes offered. Only
      // what was taken is counted, and an error leaves the position for another try.
      const ssize_t n =
          write(a.fd(), from_a.data() + sent_a, std::min<std::size_t>(4096, count - sent_a));
      if (n > 0) sent_a += static_cast<std::size_t>(n);
    }
    if ((p[1].revents & POLLOUT) != 0) {
      const ssize_t n =
          write(b.fd(), from_b.data() + sent_b, std::min<std::size_t>(4096, count - sent_b));
      if (n > 0) sent_b += static_cast<std::size_t>(n);
    }
    a.read_some();
    b.read_some();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The line time is 100 000 bytes at ten bits each over 115200 bit/s, about 8.68 s.
  std::printf("100000 bytes each way at %s bit/s took %.2f s (line time %.2f s)\n", rate.c_str(),
              seconds, count * 10.0 / 115200);
  ASSERT_EQ(a.input().size(), count);
  ASSERT_EQ(b.input().size(), count);
  EXPECT_TRUE(a.input() == from_b);
  EXPECT_TRUE(b.input() == from_a);
  // Pacing can only make the transfer slower, never faster, than the line:
  // a lower bound that no slow machine can break.
  EXPECT_GE(seconds, count * 10.0 / 115200 * 0.99);
  // What comes from the line in one go reaches the terminal in one write: the
  // terminal has something to read about once per step of the device grid
  // (the sending modem's pacing), not once per byte.
  const double grid_steps = seconds * 1e6 / static_cast<double>(loop::RealLoop::device_grid_us);
  // Reads made during the dialogue are subtracted. The factor of two and the 20 extra reads leave
  // room for uneven scheduling, while one read per byte would come to 100 000.
  EXPECT_LE(static_cast<double>(a.reads() - reads_before_a), 2 * grid_steps + 20);
  EXPECT_LE(static_cast<double>(b.reads() - reads_before_b), 2 * grid_steps + 20);

  a.input().clear();
  // The escape sequence counts only after about a second of silence on the sending side; typed
  // sooner, the three characters would go to the far end as data.
  a.pause_ms(1100);
  a.type("+++");
  // The modem also waits for silence after the sequence before it answers, hence the longer
  // timeout.
  ASSERT_TRUE(a.expect("\r\nOK\r\n", 3000));
  a.type("ATH\r");
  ASSERT_TRUE(a.expect("\r\nOK\r\n", 3000));
  EXPECT_TRUE(b.expect("\r\nNO CARRIER\r\n", 5000));
}

// qrv-modem --dosbox-listen: a client that behaves like DOSBox's COM port
// dials, through the phonebook, a qrv-modem on a pseudo-terminal; bytes of
// every value pass both ways, and the client's DTR drop ends the call.
TEST(QrvModemProcesses, DosboxPortDialsThroughPhonebookAndHangsUpOnDtr) {
  const qrv::testing::TempDir temp("qrv-modem-test");
  const std::string& dir = temp.path();
  ModemProcess b({"--listen", "127.0.0.1:0", "--handshake-ms", "500"});
  ASSERT_NE(b.port(), 0);
  const std::string book = dir + "/phonebook";
  std::ofstream(book) << "200 = 127.0.0.1:" << b.port() << "\n";
  ModemProcess a({"--dosbox-listen", "127.0.0.1:0", "--phonebook", book, "--handshake-ms", "500"});
  ASSERT_NE(a.dosbox_port(), 0);
  b.pause_ms(300);  // b sees its terminal opened within 100 ms

  loop::RealLoop loop;
  DosboxClient dosbox(loop, a.dosbox_port());
  constexpr loop::micros reply_us = loop::s_to_us(5);
  // The client waits for the modem's lines before it raises its own and starts typing.
  ASSERT_TRUE(dosbox.expect_lines(3, reply_us)) << "CTS and DSR on";
  dosbox.set_lines(true, true);
  dosbox.type("ATE0\r");
  ASSERT_TRUE(dosbox.expect("\r\nOK\r\n", reply_us));
  b.type("ATE0\r");
  ASSERT_TRUE(b.expect("\r\nOK\r\n", 2000));
  dosbox.type("ATD200\r");
  ASSERT_TRUE(b.expect("\r\nRING\r\n", 5000));
  b.type("ATA\r");
  // Neither modem is given --rate, so the call connects at 14400.
  ASSERT_TRUE(dosbox.expect("\r\nCONNECT 14400\r\n", reply_us));
  ASSERT_TRUE(b.expect("\r\nCONNECT 14400\r\n", 5000));

  std::string every;
  for (int v = 0; v < 256; ++v) every += static_cast<char>(v);
  // The reversed order makes the two directions differ, so bytes returned to their sender would
  // not pass. The set contains a single plus sign, so it cannot form the escape sequence.
  const std::string back(every.rbegin(), every.rend());
  dosbox.data().clear();
  b.input().clear();
  dosbox.type(every);
  b.type(back);
  ASSERT_TRUE(dosbox.expect_count(back.size(), reply_us));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The terminal is read without blocking, so the loop sleeps briefly between tries instead of
  // spinning until the data is complete or five seconds have passed.
  while (b.input().size() < every.size() && std::chrono::steady_clock::now() < until) {
    b.read_some();
    b.pause_ms(20);
  }
  EXPECT_TRUE(b.input() == every);
  EXPECT_TRUE(dosbox.data() == back);

  // The first argument is DTR; the second line stays on, so the hang-up can be put down to DTR
  // alone.
  dosbox.set_lines(false, true);
  EXPECT_TRUE(dosbox.expect("\r\nNO CARRIER\r\n", reply_us));
  EXPECT_TRUE(b.expect("\r\nNO CARRIER\r\n", 5000));
}

}  // namespace
}  // namespace qrv::modem
