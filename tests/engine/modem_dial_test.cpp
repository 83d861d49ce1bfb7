// Dialling: the result rules as tables, and dial_number against scripted
// modem replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/modem_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

using Code = Engine::DialResult;

struct ClassifyCase {
  std::string reply;
  bool fax_call;
  Code code;
};

// The table's order decides, not the position in the text: "BUSY CONNECT 2400" is a connect
// although BUSY comes first. "CONNECT FAX 9600" on a data call matches nothing, because FAX stands
// between CONNECT and the rate.
TEST(DialRules, RepliesAreClassifiedInTheTableOrder) {
  const ClassifyCase cases[] = {
      {"\r\nCONNECT 14400\r\n", false, Code::connect_14400},
      {"\r\nCONNECT 9600/ARQ\r\n", false, Code::connect_9600},
      {"CONNECT 7200", false, Code::connect_7200},
      {"CONNECT 4800", false, Code::connect_4800},
      {"CONNECT 2400/REL", false, Code::connect_2400},
      {"CONNECT 1200", false, Code::connect_1200},
      // A substring test: 12000 holds 1200.
      {"\r\nCONNECT 12000\r\n", false, Code::connect_1200},
      {"CONNECT 300", false, Code::connect_300},
      {"\r\nCONNECT\r\n", false, Code::connect_300},
      {"CONNECT", false, Code::connect_300},
      // A rate outside the table: "CONNECT " is followed by a blank.
      {"\r\nCONNECT 19200\r\n", false, Code::unknown},
      {"\r\nCONNECT 38400\r\n", false, Code::unknown},
      {"\r\nNO CARRIER\r\n", false, Code::no_carrier},
      {"\r\nNO DIALTONE\r\n", false, Code::no_dialtone},
      {"\r\nNO DIAL TONE\r\n", false, Code::no_dialtone},
      {"\r\nLOCKED\r\n", false, Code::locked},
      {"\r\nBUSY\r\n", false, Code::busy},
      {"\r\nOK\r\n", false, Code::unknown},
      {"\r\nNO ANSWER\r\n", false, Code::unknown},
      {"", false, Code::unknown},
      // Earlier rows win over later ones.
      {"CONNECT 9600 BUSY", false, Code::connect_9600},
      {"NO CARRIER BUSY", false, Code::no_carrier},
      {"NO DIAL TONE LOCKED", false, Code::no_dialtone},
      {"BUSY CONNECT 2400", false, Code::connect_2400},
      // Fax connects count only on a fax call.
      {"\r\nCONNECT FAX 9600\r\n", true, Code::fax_9600},
      {"CONNECT FAX 7200", true, Code::fax_7200},
      {"CONNECT FAX 4800", true, Code::fax_4800},
      {"CONNECT FAX 2400", true, Code::fax_2400},
      {"CONNECT FAX 9600", false, Code::unknown},
      {"CONNECT FAX 14400", true, Code::unknown},
      {"\r\nOK\r\n", true, Code::unknown},
      {"CONNECT 9600", true, Code::connect_9600},
      {"BUSY", true, Code::busy},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(Engine::classify_dial_reply(c.reply.c_str(), c.fax_call), c.code)
        << "reply \"" << c.reply << "\" fax " << c.fax_call;
  }
}

// One "NO" form anywhere outweighs a plain one, as the last row shows. Without that rule "NO
// DIALTONE" would be announced as a dial tone, since it contains the same word.
TEST(DialRules, ADialToneIsReportedUnlessTheReplySaysThereIsNone) {
  const struct {
    const char* reply;
    bool tone;
  } cases[] = {
      {"\r\nDIALTONE\r\n", true},
      {"DIAL TONE", true},
      {"\r\nNO DIALTONE\r\n", false},
      {"NO DIAL TONE", false},
      {"DIAL", false},
      {"RINGING", false},
      {"", false},
      {"NO DIALTONE DIALTONE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Engine::reply_reports_dial_tone(c.reply), c.tone) << c.reply;
}

TEST(DialRules, EachCodeHasItsReaction) {
  const struct {
    Code code;
    const char* line;
    // For data calls this is 115200 divided by the rate: 12 for 9600 and 384 for 300. The fax rows
    // all use 6, whatever rate the modem reported. Zero goes with the calls that didn't connect.
    std::int16_t divisor;
    // In these rows the window is the rate divided by 300 but not below 8, so 9600 gives 32 while
    // 2400, 1200 and 300 all give 8. The fax rows have 0, and a fax connect leaves link_window as
    // it was.
    std::int16_t window;
    std::int16_t connected;
  } cases[] = {
      {Code::connect_14400, "Connect QRV 14400.", 8, 48, 1},
      {Code::connect_9600, "Connect QRV 9600.", 12, 32, 1},
      {Code::connect_7200, "Connect QRV 7200.", 16, 24, 1},
      {Code::connect_4800, "Connect QRV 4800.", 24, 16, 1},
      {Code::connect_2400, "Connect QRV 2400.", 48, 8, 1},
      {Code::connect_1200, "Connect QRV 1200.", 96, 8, 1},
      {Code::connect_300, "Connect QRV 300.", 384, 8, 1},
      {Code::fax_2400, "Connect FAX 2400.", 6, 0, 1},
      {Code::fax_4800, "Connect FAX 4800.", 6, 0, 1},
      {Code::fax_7200, "Connect FAX 7200.", 6, 0, 1},
      {Code::fax_9600, "Connect FAX 9600.", 6, 0, 1},
      {Code::no_dialtone, "No dialtone.", 0, 0, 0},
      {Code::busy, "Busy.", 0, 0, 0},
      {Code::cancelled, "Canceled by user.", 0, 0, 0},
      {Code::locked, "Dial locked.", 0, 0, 0},
      {Code::no_carrier, nullptr, 0, 0, 0},
      {Code::unknown, nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.code));
    const Engine::DialReaction r = Engine::dial_reaction(c.code);
    // A code without a line of its own must give a null pointer and not an empty string. For
    // `unknown`, dial_number prints the reply itself instead; for `no_carrier` it prints nothing.
    if (c.line == nullptr) {
      EXPECT_EQ(r.console_line, nullptr);
    } else {
      ASSERT_NE(r.console_line, nullptr);
      EXPECT_STREQ(r.console_line, c.line);
    }
    EXPECT_EQ(r.divisor, c.divisor);
    EXPECT_EQ(r.window_frames, c.window);
    EXPECT_EQ(r.connected, c.connected);
  }
}

// A station with its modem settings and a queued file O1 for 0123456.
struct DialStation {
  // The defaults give a plain data call without a profile command. Tests set up anything else,
  // such as the fax class or the speed lock, on `s.engine` before calling dial().
  explicit DialStation(const std::string& kind = "DATA  ", std::int8_t selector = 0) {
    set_up_modem(s.engine);
    s.platform.write_host_file("O1", message_file("0123456", kind, selector));
  }
  // The modem of a line that hung up on the DTR drop.
  void script_hang_up() { s.platform.expect("ATH\r").send("\r\nOK\r\n", 2); }
  // The result is the return value: 0 for a connect, -1 for a call that failed and -2 for one that
  // was not tried. Whether it was a fax call comes back through `is_fax`.
  std::int16_t dial() { return s.engine.dial_number("O1", is_fax); }

  Station s;
  std::int16_t is_fax = 0;
};

// What the hangup prints when ATH is answered with OK. It follows the result line of a failed
// call, so the tests below add it to the end of their expected console text.
const std::string hung_up = "\nHangup\nHangup successful.\n";

struct ConnectCase {
  std::string reply;
  std::string line;
  std::int16_t divisor;
  std::int16_t window;
};

TEST(DialNumber, ConnectSetsSpeedAndWindowFromTheReply) {
  const ConnectCase cases[] = {
      {"\r\nCONNECT 14400\r\n", "Connect QRV 14400.", 8, 48},
      {"\r\nCONNECT 9600\r\n", "Connect QRV 9600.", 12, 32},
      {"\r\nCONNECT 7200\r\n", "Connect QRV 7200.", 16, 24},
      {"\r\nCONNECT 4800\r\n", "Connect QRV 4800.", 24, 16},
      {"\r\nCONNECT 2400/REL\r\n", "Connect QRV 2400.", 48, 8},
      {"\r\nCONNECT 12000\r\n", "Connect QRV 1200.", 96, 8},
      {"\r\nCONNECT\r\n", "Connect QRV 300.", 384, 8},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.reply);
    DialStation d;
    // 99 is not a window of any rate, so a call that left the old value alone would fail the check
    // below.
    d.s.engine.link_window = 99;
    // The command is "ATD", the dial prefix "0W" from the modem settings, the number from the file
    // and a CR.
    d.s.platform.expect("ATD0W0123456\r").send(c.reply, 40);
    EXPECT_EQ(d.dial(), 0);
    EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\n" + c.line + "\n");
    EXPECT_EQ(d.s.platform.speeds(), std::vector<std::int16_t>{c.divisor});
    EXPECT_EQ(d.s.engine.link_window, c.window);
    EXPECT_EQ(d.is_fax, 0);
    EXPECT_EQ(d.s.platform.sent_text(), "ATD0W0123456\r") << "no hangup after a connect";
    EXPECT_TRUE(d.s.platform.mismatches().empty());
  }
}

// The lock holds back just the change of the port rate. The window still comes from the reported
// connect, 16 for 4800, because it depends on the speed between the modems and not on that of the
// port.
TEST(DialNumber, SpeedLockKeepsThePortRateButTheWindowFollowsTheConnect) {
  DialStation d;
  d.s.engine.com_set_speed_lock(1);
  d.s.platform.expect("ATD0W0123456\r").send("\r\nCONNECT 4800\r\n", 40);
  EXPECT_EQ(d.dial(), 0);
  EXPECT_TRUE(d.s.platform.speeds().empty());
  EXPECT_EQ(d.s.engine.link_window, 16);
}

TEST(DialNumber, DialToneAndRingsArePrintedBeforeTheResult) {
  DialStation d;
  // Each delay counts from the reply before it, so the connect comes about 390 ticks after the
  // command. A dial tone or a ring is printed and the wait goes on; any other reply ends the loop.
  d.s.platform.expect("ATD0W0123456\r")
      .send("\r\nDIALTONE\r\n", 20)
      .send("\r\nRINGING\r\n", 60)
      .send("\r\nRINGING\r\n", 110)
      .send("\r\nCONNECT 9600\r\n", 200);
  EXPECT_EQ(d.dial(), 0);
  EXPECT_EQ(d.s.platform.console(),
            "\nDialing QRV 0123456.\nDialtone.\nRinging.\nRinging.\nConnect QRV 9600.\n");
  EXPECT_EQ(d.s.engine.link_window, 32);
}

// `console` holds just the lines between the dialling line and the hangup, which are the same for
// each row and are added in the test.
struct FailedCallCase {
  const char* name;
  std::vector<std::string> replies;
  std::string console;
};

TEST(DialNumber, EveryFailedCallEndsWithItsLineAndAHangup) {
  const FailedCallCase cases[] = {
      {"busy after three rings",
       {"\r\nRINGING\r\n", "\r\nRINGING\r\n", "\r\nRINGING\r\n", "\r\nBUSY\r\n"},
       "Ringing.\nRinging.\nRinging.\nBusy.\n"},
      {"no dial tone, not taken as a dial tone", {"\r\nNO DIAL TONE\r\n"}, "No dialtone.\n"},
      {"NO DIALTONE", {"\r\nNO DIALTONE\r\n"}, "No dialtone.\n"},
      {"locked", {"\r\nLOCKED\r\n"}, "Dial locked.\n"},
      {"no carrier prints nothing of its own",
       {"\r\nDIALTONE\r\n", "\r\nNO CARRIER\r\n"},
       "Dialtone.\n"},
      {"a rate outside the table",
       {"\r\nCONNECT 19200\r\n"},
       "Unknown Response:\n\r\nCONNECT 19200\r\n\n"},
  };
  for (const FailedCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    DialStation d;
    // A failed call must leave the window and the port rate alone. 24 is set beforehand so that a
    // reset to some default would be noticed.
    d.s.engine.link_window = 24;
    d.s.platform.expect("ATD0W0123456\r");
    for (const std::string& reply : c.replies) d.s.platform.send(reply, 30);
    // The script is worked through in order, so the hangup has to be added after the dial command
    // and its replies.
    d.script_hang_up();
    EXPECT_EQ(d.dial(), -1);
    EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\n" + c.console + hung_up);
    EXPECT_EQ(d.s.platform.sent_text(), "ATD0W0123456\rATH\r");
    EXPECT_TRUE(d.s.platform.speeds().empty());
    EXPECT_EQ(d.s.engine.link_window, 24);
    EXPECT_TRUE(d.s.platform.script_done());
  }
}

// An idle limit that runs out gives an empty reply, which matches no row and is handled as
// unknown: the heading is printed with an empty line below it. The call then ends with a hangup
// like any other failed one.
TEST(DialNumber, SilentModemTimesOutAsUnknownAfterTheIdleLimit) {
  DialStation d;
  d.s.platform.expect("ATD0W0123456\r");
  d.script_hang_up();
  EXPECT_EQ(d.dial(), -1);
  EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\nUnknown Response:\n\n" + hung_up);
  const std::vector<SentCommand> sent = split_commands(d.s.platform.sent());
  ASSERT_EQ(command_texts(sent), (std::vector<std::string>{"ATD0W0123456\r", "ATH\r"}));
  // 2160 polls, then DTR low for 36 ticks, a drain of a quiet line (2), 9
  // ticks with DTR high and one tick of pacing.
  EXPECT_EQ(sent[1].first_tick - sent[0].last_tick, 2160 + 36 + 2 + 9 + 1);
  // DTR goes low and then high again before ATH is sent.
  EXPECT_EQ(d.s.platform.dtr_changes(), (std::vector<std::int16_t>{0, 1}));
}

TEST(DialNumber, EachLineOfTheModemIsAReplyOfItsOwn) {
  DialStation d;
  // The modem's lines come 3 ticks apart, longer than the 2-tick gap: the
  // dial tone is one reply, the connect the next.
  d.s.platform.expect("ATD0W0123456\r").send("\r\nDIALTONE\r\n", 5).send("\r\nCONNECT 2400\r\n", 3);
  EXPECT_EQ(d.dial(), 0);
  EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\nDialtone.\nConnect QRV 2400.\n");
}

// ESC must work in each of the waits, not just in the first. The blank is there because a Hayes
// modem gives up a call it is still setting up when a character arrives. The hangup then follows
// as after any failed call.
TEST(DialNumber, EscapeDuringAWaitSendsABlankAndCancels) {
  const struct {
    const char* name;
    std::vector<std::string> replies;
    std::string console;
  } cases[] = {
      {"waiting for the first reply", {}, ""},
      {"waiting after a dial tone", {"\r\nDIALTONE\r\n"}, "Dialtone.\n"},
      {"waiting after a ring", {"\r\nRINGING\r\n"}, "Ringing.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialStation d;
    d.s.platform.expect("ATD0W0123456\r");
    for (const std::string& reply : c.replies) d.s.platform.send(reply, 10);
    // No answer is scripted for the blank, so the ATH that follows can't depend on one.
    d.s.platform.expect(" ");
    d.script_hang_up();
    // The ATD command takes 13 ticks; ESC comes well after the replies.
    d.s.platform.key_at(100, key_escape);
    EXPECT_EQ(d.dial(), -1);
    EXPECT_EQ(d.s.platform.console(),
              "\nDialing QRV 0123456.\n" + c.console + "Canceled by user.\n" + hung_up);
    const std::vector<SentCommand> sent = split_commands(d.s.platform.sent());
    ASSERT_EQ(command_texts(sent), (std::vector<std::string>{"ATD0W0123456\r", " ", "ATH\r"}));
    // The blank goes out on the very tick of the key press. Paced sending would have waited one
    // tick and given 101.
    EXPECT_EQ(sent[1].first_tick, 100) << "the blank follows the key at once";
    EXPECT_TRUE(d.s.platform.mismatches().empty());
  }
}

TEST(DialNumber, EscapeOnceAReplyHasBegunDoesNotCancel) {
  DialStation d;
  // The reply's bytes come 2 ticks apart, and ESC is pressed in between.
  d.s.platform.expect("ATD0W0123456\r").send("CONNECT 9600\r\n", 10, 2);
  d.s.platform.key_at(30, key_escape);
  EXPECT_EQ(d.dial(), 0);
  EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\nConnect QRV 9600.\n");
}

TEST(DialNumber, FaxKindDialsWithSemicolonAndWithoutDataModeOrProfile) {
  // Selector 1 and fax class 2 would each put a command in front of a data call. Setting both
  // shows that a fax call skips them: the sent text holds nothing but the dial command and ATH.
  DialStation d("FAX   ", 1);
  d.s.engine.setup_info.fax_class = 2;
  // A Hayes modem returns to command mode after a dial string ending in ";"
  // and says OK: no row matches, so the call fails as an unknown reply.
  d.s.platform.expect("ATD0W0123456;\r").send("\r\nOK\r\n", 40);
  d.script_hang_up();
  EXPECT_EQ(d.dial(), -1);
  EXPECT_EQ(d.is_fax, 1);
  EXPECT_EQ(d.s.platform.console(),
            "\nDialing FAX 0123456.\nUnknown Response:\n\r\nOK\r\n\n" + hung_up);
  EXPECT_EQ(d.s.platform.sent_text(), "ATD0W0123456;\rATH\r");
}

TEST(DialNumber, FaxModemReportingAFaxConnectConnectsAtThePortRateForFax) {
  DialStation d("FAX   ");
  // The window of a fax reaction is 0, which means no change and not a window of zero, so the 16
  // set here must survive the connect.
  d.s.engine.link_window = 16;
  d.s.platform.expect("ATD0W0123456;\r").send("\r\nCONNECT FAX 9600\r\n", 40);
  EXPECT_EQ(d.dial(), 0);
  EXPECT_EQ(d.s.platform.console(), "\nDialing FAX 0123456.\nConnect FAX 9600.\n");
  EXPECT_EQ(d.s.platform.speeds(), std::vector<std::int16_t>{6});
  EXPECT_EQ(d.s.engine.link_window, 16);
}

// All six bytes must match, in upper case and padded with blanks. Zero bytes in place of the
// blanks, another character in the last place or small letters each make it a data call, dialled
// without the semicolon.
TEST(DialNumber, KindsThatAreNotExactlyFaxAreDataCalls) {
  for (const std::string& kind :
       {std::string("FAX\0\0\0", 6), std::string("FAX  X"), std::string("fax   ")}) {
    SCOPED_TRACE(kind);
    DialStation d(kind);
    d.s.platform.expect("ATD0W0123456\r").send("\r\nCONNECT 9600\r\n", 40);
    EXPECT_EQ(d.dial(), 0);
    EXPECT_EQ(d.is_fax, 0);
    EXPECT_EQ(d.s.platform.console(), "\nDialing QRV 0123456.\nConnect QRV 9600.\n");
  }
}

// A refusal is reported but doesn't stop the call. The dialling line is printed in two parts
// around this command, which is why the failure message lands between "Dialing " and "QRV
// 0123456.".
TEST(DialNumber, FaxClassSetSendsDataModeFirstAndGoesOnWhenRefused) {
  const struct {
    const char* name;
    std::string reply;
    std::string console;
  } cases[] = {
      {"accepted", "\r\nOK\r\n", "\nDialing QRV 0123456.\nConnect QRV 9600.\n"},
      {"refused", "\r\nERROR\r\n",
       "\nDialing Set Data Mode failed.\nQRV 0123456.\nConnect QRV 9600.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialStation d;
    d.s.engine.setup_info.fax_class = 1;
    d.s.platform.expect("AT +FCLASS=0\r").send(c.reply, 4);
    d.s.platform.expect("ATD0W0123456\r").send("\r\nCONNECT 9600\r\n", 40);
    EXPECT_EQ(d.dial(), 0);
    EXPECT_EQ(d.s.platform.console(), c.console);
    const std::vector<SentCommand> sent = split_commands(d.s.platform.sent());
    ASSERT_EQ(sent.size(), 2u);
    // Its reply ends after 9 ticks of silence.
    EXPECT_EQ(sent[1].first_tick - sent[0].last_tick, 4 + 9 + 1);
  }
}

// The selector counts from 1. Selector 4 sends nothing although there is a fourth command, which
// restore_profile uses. Zero and negative values also mean no command, so both ends of the range
// have to be checked before it is used as an index.
TEST(DialNumber, ProfileSelectorPicksOneOfTheFirstThreeCommands) {
  const struct {
    std::int8_t selector;
    std::string command;  // empty: none
  } cases[] = {
      {1, "AT&F1\r"}, {2, "AT&F2\r"}, {3, "AT&F3\r"}, {0, ""}, {4, ""}, {-1, ""}, {-128, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.selector));
    DialStation d("DATA  ", c.selector);
    if (!c.command.empty()) d.s.platform.expect(c.command).send("\r\nOK\r\n", 3);
    d.s.platform.expect("ATD0W0123456\r").send("\r\nCONNECT 9600\r\n", 40);
    EXPECT_EQ(d.dial(), 0);
    EXPECT_EQ(d.s.platform.sent_text(), c.command + "ATD0W0123456\r");
    EXPECT_TRUE(d.s.platform.mismatches().empty());
  }
}

// -2 tells the caller that no call was made, in contrast to -1 after a failed one. There is
// nothing to hang up either, so no ATH is sent and no time passes.
TEST(DialNumber, UnreadableFileSendsNothing) {
  Station s;
  set_up_modem(s.engine);
  std::int16_t is_fax = 0;
  EXPECT_EQ(s.engine.dial_number("O9", is_fax), -2);
  EXPECT_EQ(s.platform.console(), "File not found\n");
  EXPECT_TRUE(s.platform.sent().empty());
  EXPECT_EQ(s.platform.now_ticks(), 0);
}

// A number written by another program may hold control characters: a CR and
// modem commands behind it would reach the modem as commands of their own.
// Such a number is not dialled at all, whatever comes after the control
// character: nothing at all goes to the modem. A zero byte ends the number
// (the bytes behind it are never looked at), as it ends it in the send log.
TEST(DialNumber, NumberWithControlCharactersIsNotDialled) {
  const std::string refused[] = {
      std::string("2\rATH\rATZ"),
      std::string("0123\t456"),
      std::string("\x1b"
                  "0123"),
      std::string("0123\n"),
  };
  for (const std::string& number : refused) {
    SCOPED_TRACE(::testing::PrintToString(number));
    Station s;
    set_up_modem(s.engine);
    // Selector 1 would send a profile command before the dial command. Nothing may be sent here,
    // so the number has to be checked before that step.
    s.platform.write_host_file("O1", message_file(number, "DATA  ", 1));
    std::int16_t is_fax = 0;
    EXPECT_EQ(s.engine.dial_number("O1", is_fax), -2);
    EXPECT_EQ(s.platform.console(), "Bad number, not dialled: O1\n");
    EXPECT_TRUE(s.platform.sent().empty()) << s.platform.sent_text();
  }
  Station s;
  set_up_modem(s.engine);
  // The count of 9 keeps the zero byte and the five characters behind it. The part before the zero
  // is a valid number, so "0123" is dialled, and the CR behind it does not cause a refusal.
  s.platform.write_host_file("O1", message_file(std::string("0123\0\rATZ", 9), "DATA  "));
  s.platform.expect("ATD0W0123\r").send("\r\nBUSY\r\n", 40);
  s.platform.expect("ATH\r").send("OK", 2);
  std::int16_t is_fax = 0;
  EXPECT_EQ(s.engine.dial_number("O1", is_fax), -1);
  EXPECT_TRUE(s.platform.mismatches().empty());
  EXPECT_TRUE(s.platform.script_done());
}

// This is the longest dial command in these tests: "ATD", a prefix of 10 characters, 20 digits,
// the semicolon and the CR make 35. A buffer too small for it would lose the end, and with it the
// CR that makes the modem act.
TEST(DialNumber, NumberFillingItsFieldAndAFullPrefixAreDialledWhole) {
  Station s;
  set_up_modem(s.engine, "9,T0123456");
  s.platform.write_host_file("O1", message_file("01234567890123456789", "FAX   "));
  s.platform.expect("ATD9,T012345601234567890123456789;\r").send("\r\nBUSY\r\n", 40);
  s.platform.expect("ATH\r").send("OK", 2);
  std::int16_t is_fax = 0;
  EXPECT_EQ(s.engine.dial_number("O1", is_fax), -1);
  EXPECT_EQ(s.platform.console(), "\nDialing FAX 01234567890123456789.\nBusy.\n" + hung_up);
  EXPECT_TRUE(s.platform.mismatches().empty());
}

// "OK" is looked for as a substring, so an echoed command in front does no harm. The wait is 36
// ticks for the first byte and 9 ticks of silence after the last. In the last row the buffer is
// full before the whole "OK" is in, so the call fails at tick 3 without waiting for silence.
TEST(AtCommand, OkAnywhereInTheReplyPasses) {
  const struct {
    const char* name;
    std::string reply;
    std::int16_t result;
    std::int64_t ticks_after_command;
  } cases[] = {
      {"OK", "\r\nOK\r\n", 0, 3 + 9},
      {"echo and OK", "ATH\r\r\nOK\r\n", 0, 3 + 9},
      {"ERROR", "\r\nERROR\r\n", -1, 3 + 9},
      {"silent", "", -1, 36},
      {"OK behind 40 characters", std::string(40, '.') + "OK", -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.platform.expect("ATH\r");
    if (!c.reply.empty()) s.platform.send(c.reply, 3);
    EXPECT_EQ(s.engine.at_command("H"), c.result);
    EXPECT_EQ(s.platform.sent_text(), "ATH\r");
    // Counting from the last byte sent leaves the pacing of the command out of the figure.
    EXPECT_EQ(s.platform.now_ticks() - s.platform.sent().back().tick, c.ticks_after_command);
  }
}

// The restore command is a setting like the three profiles that a file can choose, but it is sent
// by this call alone and not through a selector.
TEST(RestoreProfile, SendsTheFourthProfileCommand) {
  Station s;
  set_up_modem(s.engine);
  s.platform.expect("ATZ\r").send("OK", 3);
  s.engine.restore_profile();
  EXPECT_EQ(s.platform.sent_text(), "ATZ\r");
  EXPECT_TRUE(s.platform.script_done());
}

}  // namespace
}  // namespace qrv::engine::testing
