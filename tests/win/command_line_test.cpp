// The qrvw command line: what the ports are by default and as given, and the
// refusals.
#include "win/command_line.h"

#include <gtest/gtest.h>

namespace qrv::win::testing {
namespace {

// Passes argument lists to parse_command_line and compares the CommandLine it returns field by
// field. A refusal comes back as text in `error`, which is empty on success, so the tests of
// accepted input check it before the other fields. The second argument tells whether a phonebook
// is there; it shapes the ports that no argument sets, and a port that is given takes nothing from
// it. The last test holds the usage text against a list of the options.
TEST(CommandLine, DefaultsAreVirtualModemsUsingThePhonebookWhenThere) {
  for (const bool phonebook : {false, true}) {
    const CommandLine c = parse_command_line({}, phonebook);
    EXPECT_TRUE(c.error.empty());
    for (const hosted::PortSpec& port : c.com) {
      EXPECT_EQ(port.kind, hosted::PortSpec::Kind::modem);
      EXPECT_TRUE(port.line.listen.empty()) << "no calls taken unless asked";
      EXPECT_EQ(port.line.phonebook_path, phonebook ? "phonebook" : "");
      EXPECT_EQ(port.modem.dialect.max_line_rate, 14400u);
    }
    EXPECT_FALSE(c.headless);
    EXPECT_EQ(c.screen_width, 640);
    EXPECT_EQ(c.screen_height, 480);
  }
}

TEST(CommandLine, PortsAndOptionsAsGiven) {
  // Sets all four ports and nearly every option at once, so that one option spoiling another would
  // show. The phonebook flag is true, yet COM1 must end up with "book", the name it was given.
  const CommandLine c = parse_command_line(
      {"--com1=modem:listen=127.0.0.1:5001,phonebook=book,rate=9600,handshake-ms=500,"
       "connect-suffix=/ARQ,progress,accept-unknown,no-answer-text,spaced-no-dial-tone,telnet,"
       "trace=-",
       "--com2=tty:/dev/ttyUSB0", "--com3=tty:/dev/ttyS1,crtscts", "--com4=none", "--headless",
       "--screen=800x600", "--minimized", "--display=:7", "--stop-timeout=75"},
      true);
  ASSERT_TRUE(c.error.empty()) << c.error;
  // COM numbers start at 1 and the array at 0, so --com1 is com[0] and --com4 is com[3].
  const hosted::PortSpec& m = c.com[0];
  EXPECT_EQ(m.kind, hosted::PortSpec::Kind::modem);
  EXPECT_EQ(m.line.listen, "127.0.0.1:5001");
  EXPECT_EQ(m.line.phonebook_path, "book");
  EXPECT_EQ(m.modem.dialect.max_line_rate, 9600u);
  // Given in milliseconds and kept in microseconds: 500 becomes 500000.
  EXPECT_EQ(m.modem.dialect.handshake_us, loop::ms_to_us(500));
  EXPECT_EQ(m.modem.dialect.connect_suffix, "/ARQ");
  EXPECT_TRUE(m.modem.dialect.progress_texts);
  EXPECT_TRUE(m.modem.dialect.accept_unknown_commands);
  EXPECT_TRUE(m.modem.dialect.report_no_answer);
  EXPECT_TRUE(m.modem.dialect.spaced_no_dial_tone);
  EXPECT_TRUE(m.line.telnet);
  EXPECT_EQ(m.trace_path, "-");
  EXPECT_EQ(c.com[1].kind, hosted::PortSpec::Kind::tty);
  EXPECT_EQ(c.com[1].device, "/dev/ttyUSB0");
  // Hardware handshake is off for a tty unless the word follows the device, as it does for COM3.
  EXPECT_FALSE(c.com[1].crtscts);
  EXPECT_TRUE(c.com[2].crtscts);
  EXPECT_EQ(c.com[3].kind, hosted::PortSpec::Kind::none);
  EXPECT_TRUE(c.headless);
  EXPECT_TRUE(c.minimized);
  EXPECT_EQ(c.display, ":7");
  EXPECT_EQ(c.screen_width, 800);
  EXPECT_EQ(c.screen_height, 600);
  EXPECT_EQ(c.stop_timeout_s, 75);
  // The default, read from a second parse because the first one was given 75.
  EXPECT_EQ(parse_command_line({}, true).stop_timeout_s, 60);
  // A port given anew is given whole: "modem" alone drops the default phonebook.
  EXPECT_TRUE(parse_command_line({"--com1=modem"}, true).com[0].line.phonebook_path.empty());
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
  // Many of these are near misses: ports 0 and 5 on either side of 1 to 4, "rtscts" for "crtscts",
  // a value given to the plain word "progress", and "listen" without the value it needs.
  for (const char* arg : {"--com0=none",
                          "--com5=none",
                          "--com1",
                          "--com1=",
                          "--com1=serial",
                          "--com1=tty:",
                          "--com1=tty:/dev/x,rtscts",
                          "--com1=modem:rate=12",
                          "--com1=modem:rate=fast",
                          "--com1=modem:listen",
                          "--com1=modem:progress=1",
                          "--com1=modem:bogus",
                          "--screen=640",
                          "--screen=10x10",
                          "--display=",
                          "-x",
                          "headless",
                          "--stop-timeout",
                          "--stop-timeout=0",
                          "--stop-timeout=3601",
                          "--stop-timeout=1m"}) {
    // Each argument is parsed alone, so the error can only come from it.
    EXPECT_FALSE(parse_command_line({arg}, false).error.empty()) << arg;
  }
}

TEST(CommandLine, HelpNamesEveryOption) {
  const std::string usage = usage_text();
  // This list is kept by hand: a new option has to be added here as well, or its absence from the
  // help goes unnoticed.
  for (const char* option :
       {"--comN",         "none",           "modem[:OPTIONS]", "listen=",
        "phonebook=",     "rate=",          "handshake-ms=",   "connect-suffix=",
        "progress",       "accept-unknown", "no-answer-text",  "spaced-no-dial-tone",
        "telnet",         "trace=",         "tty:DEVICE",      "crtscts",
        "--headless",     "--display",      "--screen",        "--minimized",
        "--stop-timeout", "--help",         "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace qrv::win::testing
