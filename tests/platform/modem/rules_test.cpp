// The modem's pure rules and its command-mode dialogue, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/loop/virtual_world.h"
#include "platform/modem/escape.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/interpreter.h"
#include "platform/modem/modes.h"
#include "platform/modem/virtual_exchange.h"

namespace qrv::modem {
namespace {

// A modem in command mode on an unpaced port: every byte typed is handled at
// once, so a whole dialogue needs no time to pass.
struct CommandFixture {
  // The options are built in a lambda run in place, because the modem takes them at construction
  // and `dialect` comes from the caller. Members are initialised in the order of their
  // declaration, world, exchange, modem, and each of the later ones is built from those before it;
  // moving `modem` up would hand it an unbuilt exchange.
  explicit CommandFixture(Dialect dialect = {})
      : exchange(world, loop::Rng(7)), modem(world, exchange.add_line("1"), [&] {
          HayesModemOptions options;
          options.dialect = dialect;
          options.pace_port = false;
          return options;
        }()) {
    modem.set_dtr(true);
    modem.set_rts(true);
  }
  // Types the text and returns what came back, echo and results in one string. send() may take
  // fewer bytes than it is offered, so the loop goes on from `sent`, and the output is read empty
  // after each part so that it does not pile up. The modem keeps its state between calls. send()
  // has to take a byte sooner or later, or the loop does not end.
  std::string type(const std::string& text) {
    std::string out;
    std::size_t sent = 0;
    std::uint8_t buffer[256];
    while (sent < text.size()) {
      sent += modem.send(
          {reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent});
      while (std::size_t n = modem.receive(buffer)) {
        out.append(reinterpret_cast<char*>(buffer), n);
      }
    }
    return out;
  }
  loop::VirtualWorld world;
  VirtualExchange exchange;
  HayesModem modem;
};

// One dialogue with a fresh modem. `typed` holds the line ends too, and `expected` is the whole
// output, so a missing or extra byte of echo fails the row as much as a wrong result.
struct ConformanceCase {
  const char* name;
  bool accept_unknown;
  std::string typed;
  std::string expected;
};

const std::string ok = "\r\nOK\r\n";
const std::string error = "\r\nERROR\r\n";

TEST(ModemConformance, TableOfDialogues) {
  // A line with ATE0 is still echoed itself; from then on the results stand alone. In the S3 and
  // S4 row the first line ends with a carriage return, but its result already uses the new
  // characters: 42 is * and 43 is +, so OK comes as *+OK*+, and the next line has to end with *.
  // A/ acts without a line end. ATS8 selects the register that = and ? then use, hence 005.
  const std::vector<ConformanceCase> cases = {
      {"echo and verbose result", false, "AT\r", "AT\r" + ok},
      {"lower-case prefix", false, "at\r", "at\r" + ok},
      {"mixed-case prefix is no command", false, "aT\rAt\r", "aT\rAt\r"},
      {"echo off takes effect after its own line", false, "ATE0\rAT\r", "ATE0\r" + ok + ok},
      {"numeric results", false, "ATE0V0\rAT\r", "ATE0V0\r0\r0\r"},
      {"numeric error", false, "ATE0V0\rATJ\r", "ATE0V0\r0\r4\r"},
      {"quiet", false, "ATE0Q1\rAT\rATQ0\r", "ATE0Q1\r" + ok},
      {"unknown command", false, "ATE0\rATJ\r", "ATE0\r" + ok + error},
      {"unknown command accepted by the dialect", true, "ATE0\rATJ1\\N3%C0\r", "ATE0\r" + ok + ok},
      {"station init with blanks", false, "ATE0\rAT &C1 S0=0\r", "ATE0\r" + ok + ok},
      {"fax class 0", false, "ATE0\rAT +FCLASS=0\r", "ATE0\r" + ok + ok},
      {"fax class 1 refused", false, "ATE0\rAT+FCLASS=1\r", "ATE0\r" + ok + error},
      {"register set and query", false, "ATE0\rATS7=30S7?\r", "ATE0\r" + ok + "\r\n030\r\n" + ok},
      {"register query in numeric form", false, "ATE0V0\rATS7?\r", "ATE0V0\r0\r050\r\n0\r"},
      {"register out of range", false, "ATE0\rATS64=1\rATS7=256\r", "ATE0\r" + ok + error + error},
      {"current register", false, "ATE0\rATS8\rAT=5\rAT?\r",
       "ATE0\r" + ok + ok + ok + "\r\n005\r\n" + ok},
      {"error keeps the commands before it", false, "ATE0\rATS7=20 J S7=30\rATS7?\r",
       "ATE0\r" + ok + error + "\r\n020\r\n" + ok},
      {"repeat with A/", false, "ATE0\rATS7?\rA/",
       "ATE0\r" + ok + "\r\n050\r\n" + ok + "\r\n050\r\n" + ok},
      {"repeat before any command", false, "A/", "A/" + ok},
      {"back space", false, "ATE0\rATS7?X\x08\r", "ATE0\r" + ok + "\r\n050\r\n" + ok},
      {"back space over the prefix", false, "ATE0\rAT\x08TE0\r", "ATE0\r" + ok + ok},
      {"forty-character line", false,
       "ATE0\rAT" +
           [] {
             std::string s;
             for (int i = 0; i < 20; ++i) s += "E0";
             return s;
           }() +
           "\r",
       "ATE0\r" + ok + ok},
      {"overlong line", false, "ATE0\rAT" + std::string(300, ' ') + "\r", "ATE0\r" + ok + error},
      {"hang-up when idle answers one OK", false, "ATE0\rATH\rATH0\r", "ATE0\r" + ok + ok + ok},
      {"online without a call", false, "ATE0\rATO\r", "ATE0\r" + ok + "\r\nNO CARRIER\r\n"},
      {"redial without a number", false, "ATE0\rATDL\r", "ATE0\r" + ok + error},
      {"reset restores the profile", false, "ATE0V0\rATZ\r", "ATE0V0\r0\r" + ok},
      {"stored profile", false, "ATE0\rATS7=33&W\rATZ\rATS7?\r",
       "ATE0\r" + ok + ok + ok + "\r\n033\r\n" + ok},
      {"factory settings", false, "ATE0S7=33\rAT&F\rAT\r", "ATE0S7=33\r" + ok + ok + "AT\r" + ok},
      {"switch out of range", false, "ATE0\rATX5\rATE2\rAT&D4\r",
       "ATE0\r" + ok + error + error + error},
      {"X levels accepted", false, "ATE0\rATX0X1X2X3X4\r", "ATE0\r" + ok + ok},
      {"line end and feed from S3 and S4", false, "ATE0S3=42S4=43\rAT*",
       "ATE0S3=42S4=43\r*+OK*+*+OK*+"},
      {"identification", false, "ATE0\rATI0\r", "ATE0\r" + ok + "\r\nQRV virtual modem\r\n" + ok},
      {"bytes before a prefix are dropped", false, "xyzAT\r", "xyzAT\r" + ok},
  };
  // Each row gets its own world and modem, because echo, registers, the stored profile and the
  // line for A/ would otherwise pass from one dialogue to the next.
  for (const ConformanceCase& c : cases) {
    Dialect dialect;
    dialect.accept_unknown_commands = c.accept_unknown;
    CommandFixture fixture(dialect);
    EXPECT_EQ(fixture.type(c.typed), c.expected) << c.name;
  }
}

TEST(ModemConformance, ResultTextsInBothForms) {
  struct Row {
    Result result;
    std::string verbose;
    int code;
  };
  // The codes do not rise with the speed: 7200 is 13 while 9600 is 12, so they cannot be computed
  // from the order of the speeds. A speed of 0 gives a bare CONNECT, which shares code 1 with 300.
  const std::vector<Row> rows = {
      {{ResultKind::ok}, "OK", 0},
      {{ResultKind::connect, 0}, "CONNECT", 1},
      {{ResultKind::connect, 300}, "CONNECT 300", 1},
      {{ResultKind::connect, 1200}, "CONNECT 1200", 5},
      {{ResultKind::connect, 2400}, "CONNECT 2400", 10},
      {{ResultKind::connect, 4800}, "CONNECT 4800", 11},
      {{ResultKind::connect, 7200}, "CONNECT 7200", 13},
      {{ResultKind::connect, 9600}, "CONNECT 9600", 12},
      {{ResultKind::connect, 14400}, "CONNECT 14400", 15},
      {{ResultKind::ring}, "RING", 2},
      {{ResultKind::no_carrier}, "NO CARRIER", 3},
      {{ResultKind::error}, "ERROR", 4},
      {{ResultKind::no_dialtone}, "NO DIALTONE", 6},
      {{ResultKind::busy}, "BUSY", 7},
      {{ResultKind::no_answer}, "NO ANSWER", 8},
  };
  CommandSettings settings = factory_settings();
  Dialect dialect;
  for (const Row& row : rows) {
    settings.verbose = true;
    EXPECT_EQ(format_result(row.result, settings, dialect), "\r\n" + row.verbose + "\r\n");
    settings.verbose = false;
    EXPECT_EQ(format_result(row.result, settings, dialect), std::to_string(row.code) + "\r");
  }
  settings.verbose = true;
  // The dialect changes words only: the suffix follows the speed, and the spaced spelling replaces
  // NO DIALTONE. The last check, back in numeric form, shows that the suffix leaves the code for
  // 9600 at 12.
  dialect.connect_suffix = "/ARQ";
  dialect.spaced_no_dial_tone = true;
  EXPECT_EQ(format_result({ResultKind::connect, 9600}, settings, dialect),
            "\r\nCONNECT 9600/ARQ\r\n");
  EXPECT_EQ(format_result({ResultKind::no_dialtone}, settings, dialect), "\r\nNO DIAL TONE\r\n");
  settings.verbose = false;
  EXPECT_EQ(format_result({ResultKind::connect, 9600}, settings, dialect), "12\r");
}

TEST(ModemConformance, XLevelsChooseTheResults) {
  struct Row {
    int x;
    Result in;
    std::optional<Result> out;
  };
  const Result busy{ResultKind::busy}, no_tone{ResultKind::no_dialtone},
      no_answer{ResultKind::no_answer}, no_carrier{ResultKind::no_carrier},
      ringing{ResultKind::ringing}, c9600{ResultKind::connect, 9600};
  // The level is not a plain threshold. X2 and X4 report a missing dial tone but X3 turns it into
  // NO CARRIER, while BUSY passes from X3 up. X0 keeps CONNECT but takes the speed away, so 9600
  // becomes 0. An empty result means that nothing is sent.
  const std::vector<Row> rows = {
      {0, c9600, Result{ResultKind::connect, 0}},
      {1, c9600, c9600},
      {4, c9600, c9600},
      {0, busy, no_carrier},
      {1, busy, no_carrier},
      {2, busy, no_carrier},
      {3, busy, busy},
      {4, busy, busy},
      {0, no_tone, no_carrier},
      {1, no_tone, no_carrier},
      {2, no_tone, no_tone},
      {3, no_tone, no_carrier},
      {4, no_tone, no_tone},
      {2, no_answer, no_carrier},
      {3, no_answer, no_answer},
      {3, ringing, std::nullopt},
      {4, ringing, ringing},
  };
  Dialect dialect;
  dialect.progress_texts = true;
  for (const Row& row : rows) {
    EXPECT_EQ(result_for_level(row.in, row.x, dialect), row.out)
        << "X" << row.x << " " << result_text(row.in, dialect);
  }
  // RINGING needs both X4 and a dialect with progress texts; with the texts off, the level that
  // let it through above gives nothing.
  dialect.progress_texts = false;
  EXPECT_EQ(result_for_level(ringing, 4, dialect), std::nullopt);
}

TEST(DialString, Parsing) {
  struct Row {
    const char* text;
    DialRequest expected;
  };
  const std::vector<Row> rows = {
      {"T0123-456", {"0123456", false, true, 0, false, false, false}},
      {"P 0,,12", {"012", false, false, 2, false, false, false}},
      {"W9;", {"9", false, true, 0, true, false, true}},
      {"PR", {"", false, false, 0, false, true, false}},
      {"127.0.0.1:2300", {"127.0.0.1:2300", true, true, 0, false, false, false}},
      {"T 10.0.0.2:23", {"10.0.0.2:23", true, true, 0, false, false, false}},
      {"telnet.example:23", {"telnet.example:23", true, true, 0, false, false, false}},
      {"*#ABCD", {"*#ABCD", false, true, 0, false, false, false}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_dial_string(row.text, true), row.expected) << row.text;
  }
}

TEST(InterpreterRules, DigitsEachSwitchTakes) {
  struct Row {
    char command;
    int limit;
  };
  // The limit is the highest digit the switch takes, and -1 marks a character that is no switch.
  // This is what turns ATX5 and ATE2 into errors in the dialogues, 5 being above 4 and 2 above 1.
  // The lookup takes capitals: e gives -1 where E gives 1.
  const std::vector<Row> letters = {
      {'E', 1},  {'V', 1},  {'Q', 1},  {'H', 1},  {'Z', 1},  {'O', 1},  {'X', 4},
      {'L', 3},  {'M', 3},  {'B', 2},  {'N', 2},  {'W', 2},  {'Y', 2},  {'I', 9},
      {'T', -1}, {'P', -1}, {'J', -1}, {'D', -1}, {'S', -1}, {'e', -1}, {'\0', -1},
  };
  for (const Row& row : letters) EXPECT_EQ(switch_limit(row.command), row.limit) << row.command;
  // A letter can differ after &: T is no plain switch but takes up to 9 here, and D takes up to 3,
  // which is why AT&D4 fails.
  const std::vector<Row> ampersand = {
      {'F', 0}, {'C', 1}, {'W', 1}, {'D', 3},  {'K', 6},  {'Q', 6},   {'S', 9},
      {'R', 9}, {'B', 9}, {'G', 9}, {'J', 9},  {'L', 9},  {'M', 9},   {'P', 9},
      {'T', 9}, {'X', 9}, {'Y', 9}, {'A', -1}, {'Z', -1}, {'\0', -1}, {'c', -1},
  };
  for (const Row& row : ampersand) {
    EXPECT_EQ(ampersand_limit(row.command), row.limit) << "&" << row.command;
  }
}

TEST(InterpreterRules, ExtendedCommands) {
  struct Row {
    const char* command;
    bool accept_unknown;
    ExtendedReply reply;
  };
  // The text is what follows the plus sign. A lenient dialect does not reach FCLASS: FCLASS=1 and
  // a bare FCLASS stay errors, while an unknown FAA=1 or an empty name turns from an error into
  // accepted.
  const std::vector<Row> rows = {
      {"FCLASS=0", false, ExtendedReply::accepted},
      {"FCLASS?", false, ExtendedReply::report_class},
      {"FCLASS=?", false, ExtendedReply::report_class},
      {"FCLASS=1", false, ExtendedReply::error},
      {"FCLASS=1", true, ExtendedReply::error},  // no dialect gives a fax class
      {"FCLASS", true, ExtendedReply::error},
      {"FAA=1", false, ExtendedReply::error},
      {"FAA=1", true, ExtendedReply::accepted},
      {"", false, ExtendedReply::error},
      {"", true, ExtendedReply::accepted},
  };
  for (const Row& row : rows) {
    Dialect dialect;
    dialect.accept_unknown_commands = row.accept_unknown;
    EXPECT_EQ(extended_command_reply(row.command, dialect), row.reply)
        << row.command << (row.accept_unknown ? " (lenient)" : "");
  }
}

TEST(InterpreterRules, WhatDialDials) {
  struct Row {
    const char* text;
    const char* last_dial;
    DialPlan plan;
  };
  // A plan holds whether there is something to dial, the text to dial and the text to remember.
  // The semicolon stays in the former text but is cut from the latter, so a later redial does not
  // inherit it: with T555 stored, L dials T555 and l; dials T555; with its own semicolon. A redial
  // leaves the stored number alone, hence the empty third value.
  const std::vector<Row> rows = {
      {"T555;", "", {true, "T555;", "T555"}},
      {"0123", "T555", {true, "0123", "0123"}},
      {"", "", {true, "", ""}},
      {"L", "T555", {true, "T555", std::nullopt}},
      {" l;", "T555", {true, "T555;", std::nullopt}},
      {"L", "", {false, "", std::nullopt}},
      {"Lhost:23", "T555", {true, "Lhost:23", "Lhost:23"}},  // an address, not a redial
      {"T1L", "T555", {true, "T1L", "T1L"}},                 // L after the number
      {"127.0.0.1:2300;", "", {true, "127.0.0.1:2300;", "127.0.0.1:2300"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(plan_dial(row.text, row.last_dial), row.plan) << row.text;
  }
}

TEST(Interpreter, DialAndRedialActions) {
  const CommandSettings s = factory_settings();
  const Dialect dialect;
  CommandOutcome first = interpret(s, s, dialect, {}, "DT555;", "");
  // This has to stop the test when it fails, as actions[0] below would read past the end of an
  // empty list.
  ASSERT_EQ(first.actions.size(), 1u);
  EXPECT_EQ(first.actions[0].kind, ActionKind::dial);
  EXPECT_EQ(first.actions[0].dial.number, "555");
  EXPECT_TRUE(first.actions[0].dial.stay_in_command);
  EXPECT_FALSE(first.result.has_value());
  EXPECT_EQ(first.new_last_dial, "T555");

  CommandOutcome redial = interpret(s, s, dialect, {}, "DL", "T555");
  ASSERT_EQ(redial.actions.size(), 1u);
  EXPECT_EQ(redial.actions[0].dial.number, "555");
  EXPECT_FALSE(redial.actions[0].dial.stay_in_command);
  EXPECT_FALSE(redial.new_last_dial.has_value());

  // Commands before D run; the rest of the line is the dial string.
  CommandOutcome mixed = interpret(s, s, dialect, {}, "E0 H D1 E1", "");
  EXPECT_FALSE(mixed.settings.echo);
  ASSERT_EQ(mixed.actions.size(), 2u);
  EXPECT_EQ(mixed.actions[0].kind, ActionKind::hang_up);
  // Everything after D belongs to the dial string, so E1 does not turn the echo back on. Of its
  // text, 1 E1, the blanks and the letter are dropped and the two digits give 11.
  EXPECT_EQ(mixed.actions[1].dial.number, "11");

  // While a call is up, dialling and answering are errors and ATO goes online.
  const LineStatus up{true, true};
  EXPECT_EQ(interpret(s, s, dialect, up, "D1", "").result, Result{ResultKind::error});
  EXPECT_EQ(interpret(s, s, dialect, up, "A", "").result, Result{ResultKind::error});
  EXPECT_EQ(interpret(s, s, dialect, up, "O", "").actions[0].kind, ActionKind::go_online);
  // ATZ during a call hangs up and answers OK.
  CommandOutcome z = interpret(s, s, dialect, up, "Z", "");
  ASSERT_EQ(z.actions.size(), 1u);
  EXPECT_EQ(z.actions[0].kind, ActionKind::hang_up);
  EXPECT_EQ(z.result, Result{ResultKind::ok});
}

TEST(Escape, GuardTimesAndGaps) {
  const EscapeRules rules{loop::s_to_us(1), '+'};
  struct Step {
    char byte;
    loop::micros at_ms;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    loop::micros check_ms;
    bool escapes;
  };
  // The guard time is 1000 ms and its bounds are included: in the first row silence runs from 0 to
  // 1000 and again from 1200 to 2200, just enough both times, while a check at 2100 sees only 900.
  // Data at 500 leaves 500 before the first plus. Between plus signs a gap of 900 passes and one
  // of 1100 does not. A fourth plus, or an x after the third, undoes the escape.
  const std::vector<Row> rows = {
      {"guarded", {{'+', 1000}, {'+', 1100}, {'+', 1200}}, 2200, true},
      {"checked too early", {{'+', 1000}, {'+', 1100}, {'+', 1200}}, 2100, false},
      {"no silence before", {{'x', 500}, {'+', 1000}, {'+', 1100}, {'+', 1200}}, 2200, false},
      {"data after", {{'+', 1000}, {'+', 1100}, {'+', 1200}, {'x', 1500}}, 2600, false},
      {"gap too long", {{'+', 1000}, {'+', 2100}, {'+', 2200}}, 3300, false},
      {"four plus signs", {{'+', 1000}, {'+', 1100}, {'+', 1200}, {'+', 1300}}, 2400, false},
      {"silence after data", {{'x', 0}, {'+', 1000}, {'+', 1500}, {'+', 2400}}, 3400, true},
  };
  for (const Row& row : rows) {
    EscapeState state = escape_start(0);
    for (const Step& step : row.steps) {
      state = escape_on_byte(state, static_cast<std::uint8_t>(step.byte),
                             loop::ms_to_us(step.at_ms), rules);
    }
    EXPECT_EQ(escape_complete(state, loop::ms_to_us(row.check_ms), rules), row.escapes) << row.name;
  }
  // Without guard time the third plus escapes at once, data around it or not.
  const EscapeRules untimed{0, '+'};
  EscapeState state = escape_start(0);
  // The bytes share one time, 10, so there is no silence anywhere, and the two letters directly
  // before the plus signs must not spoil the escape.
  for (char c : std::string("ab+++")) state = escape_on_byte(state, c, 10, untimed);
  EXPECT_TRUE(escape_complete(state, 10, untimed));
  // S2 above 127 disables the escape.
  const EscapeRules disabled{loop::s_to_us(1), 200};
  state = escape_start(0);
  // Byte 200 is the configured character itself, sent at 2, 3 and 4 s and checked at 10 s. There
  // is silence before and after, so the refusal comes from the value.
  for (int i = 0; i < 3; ++i) state = escape_on_byte(state, 200, loop::s_to_us(2 + i), disabled);
  EXPECT_FALSE(escape_complete(state, loop::s_to_us(10), disabled));
}

TEST(Modes, Transitions) {
  const Result no_carrier{ResultKind::no_carrier};
  const Result ok{ResultKind::ok};
  const Result c9600{ResultKind::connect, 9600};
  struct Row {
    Mode from;
    ModeEvent event;
    int dtr_mode;
    // In the table the first flag is set in the rows that end a call, and the second in the two
    // rows where DTR drops under &D3.
    ModeTransition expected;
  };
  using K = ModeEventKind;
  // What an event does depends on the mode it meets. A byte from the station while dialling gives
  // up the call with NO CARRIER, but online it changes nothing. A hang-up order in plain command
  // mode has no call to end. A DTR drop under &D2 reports NO CARRIER when online, but from the
  // dialled mode it ends the call without a result.
  const std::vector<Row> rows = {
      {Mode::command, {K::dial_ordered, {}}, 2, {Mode::dialling, std::nullopt, false, false}},
      {Mode::dialling, {K::dial_done_stay, {}}, 2, {Mode::dialled, ok, false, false}},
      {Mode::dialling, {K::far_answered, {}}, 2, {Mode::handshake, std::nullopt, false, false}},
      {Mode::handshake, {K::handshake_done, c9600}, 2, {Mode::online, c9600, false, false}},
      {Mode::online, {K::escape, {}}, 2, {Mode::online_command, ok, false, false}},
      {Mode::online_command, {K::go_online_ordered, c9600}, 2, {Mode::online, c9600, false, false}},
      {Mode::online_command,
       {K::hang_up_ordered, {}},
       2,
       {Mode::command, std::nullopt, true, false}},
      {Mode::command, {K::hang_up_ordered, {}}, 2, {Mode::command, std::nullopt, false, false}},
      {Mode::online, {K::carrier_lost, {}}, 2, {Mode::command, no_carrier, true, false}},
      {Mode::dialling,
       {K::call_failed, {ResultKind::busy}},
       2,
       {Mode::command, Result{ResultKind::busy}, true, false}},
      {Mode::dialling, {K::station_byte, {}}, 2, {Mode::command, no_carrier, true, false}},
      {Mode::handshake, {K::carrier_wait_expired, {}}, 2, {Mode::command, no_carrier, true, false}},
      {Mode::online, {K::station_byte, {}}, 2, {Mode::online, std::nullopt, false, false}},
      // DTR drop under each &D.
      {Mode::online, {K::dtr_dropped, {}}, 0, {Mode::online, std::nullopt, false, false}},
      {Mode::online, {K::dtr_dropped, {}}, 1, {Mode::online_command, ok, false, false}},
      {Mode::online, {K::dtr_dropped, {}}, 2, {Mode::command, no_carrier, true, false}},
      {Mode::online, {K::dtr_dropped, {}}, 3, {Mode::command, no_carrier, true, true}},
      {Mode::command, {K::dtr_dropped, {}}, 2, {Mode::command, std::nullopt, false, false}},
      {Mode::command, {K::dtr_dropped, {}}, 3, {Mode::command, std::nullopt, false, true}},
      {Mode::dialled, {K::dtr_dropped, {}}, 2, {Mode::command, std::nullopt, true, false}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(next_mode(row.from, row.event, row.dtr_mode), row.expected)
        << static_cast<int>(row.from) << " event " << static_cast<int>(row.event.kind) << " &D"
        << row.dtr_mode;
  }
}

}  // namespace
}  // namespace qrv::modem
