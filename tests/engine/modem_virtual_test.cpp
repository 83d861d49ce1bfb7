// Modem control against the virtual Hayes modem on virtual time: the station's
// port is a modem endpoint on line 100 of an in-process exchange, and the
// numbers it dials are scripted parties (200 answers, 300 is busy).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/line_platform.h"
#include "testing/modem_platform.h"

namespace qrv::engine::testing {
namespace {

using Outcome = Engine::ModemResetOutcome;

// Tests vary only the dialect. The port starts at 9600, the same rate they expect to find once the
// start-up is over.
modem::HayesModemOptions modem_options(const modem::Dialect& dialect) {
  modem::HayesModemOptions options;
  options.dialect = dialect;
  options.port_rate = 9600;
  options.name = "station modem";
  return options;
}

struct VirtualStation {
  explicit VirtualStation(Variant variant = Variant::windowed, modem::Dialect dialect = {})
      : world(loop::VirtualWorld::Options{loop::test_seed(5)}),
        exchange(world, world.rng().fork()),
        line(exchange.add_line("100")),
        modem(world, line, modem_options(dialect)),
        platform(world, modem),
        engine(platform, variant) {
    set_up_modem(engine, "T");
  }

  // Runs the station's work on a machine of the world until it is done.
  void run(const std::function<void()>& work) {
    // spawn only hands the work over, and world.run drives it on virtual time until it finishes or
    // the run ends some other way. A failed ASSERT here returns from run alone, so the calling
    // test goes on to its own checks.
    world.spawn("station", work);
    ASSERT_EQ(world.run(), loop::RunStatus::finished)
        << world.stuck_report() << " seed " << world.seed();
  }

  // Rebuilds the commands from the bytes the station sent, cutting after each carriage return,
  // which stays in the text. Bytes without one run into whatever follows, so an escape would show
  // up as the front of the next command.
  std::vector<std::string> commands() const {
    std::vector<std::string> texts;
    std::string text;
    for (const LinePlatform::LineEvent& e : platform.line_events()) {
      if (e.kind != LinePlatform::LineEvent::Kind::sent) continue;
      text.push_back(char(e.byte));
      // The comma keeps both steps under the one if. A moved-from string has unspecified contents,
      // so the clear is needed before the next command is collected.
      if (e.byte == '\r') texts.push_back(std::move(text)), text.clear();
    }
    // A tail without a carriage return is kept as a last entry, so that a comparison of the whole
    // list notices stray bytes.
    if (!text.empty()) texts.push_back(text);
    return texts;
  }

  // Members are built in this order, whatever the initializer list says, and destroyed in reverse.
  // Each one takes something declared above it: the line comes from the exchange, the modem needs
  // world and line, the platform needs the modem, and the engine needs the platform. Moving one up
  // would hand out an object not yet constructed.
  loop::VirtualWorld world;
  modem::VirtualExchange exchange;
  modem::PhoneLine& line;
  modem::HayesModem modem;
  LinePlatform platform;
  Engine engine;
};

const std::string started = "Modem reset.\nModem setup.\nModem ready.\n";
// The leading newline leaves an empty line after a preceding text that already ended its own line.
const std::string hung_up = "\nHangup\nHangup successful.\n";

TEST(VirtualModem, StartUpGivesReadyAndLocksTheSpeedUnlessOptionB) {
  const struct {
    Variant variant;
    bool option_b;
  } cases[] = {
      {Variant::windowed, false},
      {Variant::windowed, true},
      {Variant::resident, false},
      {Variant::resident, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant == Variant::windowed ? "windowed" : "resident") +
                 (c.option_b ? ", option b" : ""));
    VirtualStation v(c.variant);
    // Has to be set before modem_reset, because the start-up decides whether the speed gets
    // locked.
    v.engine.setup_info.no_flow_control = c.option_b ? 1 : 0;
    // Starts as a value the test does not expect, so work that never ran cannot pass.
    Outcome outcome = Outcome::reset_failed;
    v.run([&] { outcome = v.engine.modem_reset(); });
    EXPECT_EQ(outcome, Outcome::ready);
    EXPECT_EQ(v.platform.console(), started);
    EXPECT_EQ(v.engine.speed_lock(), c.option_b ? 0 : 1);
    EXPECT_FALSE(v.modem.settings().echo);
    EXPECT_EQ(v.modem.settings().s[modem::sreg::answer_on_ring], 0) << "the init command applied";
    EXPECT_TRUE(v.modem.dtr());
    EXPECT_EQ(v.modem.rate(), 9600u);
  }
}

TEST(VirtualModem, InitCommandTheModemRejectsGivesSetupFailed) {
  VirtualStation v;
  // Replaces the init command that the constructor set up, and must come before modem_reset, which
  // sends it. strcpy checks no length, so the text with its carriage return and terminator has to
  // fit the field.
  std::strcpy(v.engine.setup_info.init_command, "AT &Q99\r");
  Outcome outcome = Outcome::ready;
  v.run([&] { outcome = v.engine.modem_reset(); });
  EXPECT_EQ(outcome, Outcome::setup_failed);
  EXPECT_EQ(v.platform.console(), "Modem reset.\nModem setup.\n");
}

// The divisor is 115200 / rate, for example 115200 / 2400 = 48. In these rows the window is rate /
// 300 but at least 8: 9600 gives 32, while 1200 would give 4 and gets 8.
struct ConnectCase {
  std::uint32_t rate;
  const char* line;
  std::int16_t divisor;
  std::int16_t window;
};

TEST(VirtualModem, DialToAnAnsweringNumberConnectsWithTheWindowOfItsSpeed) {
  const ConnectCase cases[] = {
      {14400, "Connect QRV 14400.", 8, 48}, {9600, "Connect QRV 9600.", 12, 32},
      {7200, "Connect QRV 7200.", 16, 24},  {4800, "Connect QRV 4800.", 24, 16},
      {2400, "Connect QRV 2400.", 48, 8},   {1200, "Connect QRV 1200.", 96, 8},
      {300, "Connect QRV 300.", 384, 8},
  };
  for (const ConnectCase& c : cases) {
    for (const bool option_b : {false, true}) {
      SCOPED_TRACE(std::to_string(c.rate) + (option_b ? ", option b" : ""));
      VirtualStation v;
      v.engine.setup_info.no_flow_control = option_b ? 1 : 0;
      v.exchange.add_scripted("200", modem::ScriptedAnswer{1, c.rate});
      v.platform.write_host_file("O1", message_file("200", "DATA  "));
      // No expected result is -9. A failed ASSERT inside the lambda leaves only the lambda, and
      // the untouched -9 then fails the checks below.
      std::int16_t dialled = -9;
      std::uint32_t connect_rate = 0;
      std::uint32_t port_rate = 0;
      std::int16_t hang_up = -9;
      v.run([&] {
        ASSERT_EQ(v.engine.modem_reset(), Outcome::ready);
        std::int16_t is_fax = 0;
        dialled = v.engine.dial_number("O1", is_fax);
        // Both rates are read while the call is up: the hangup brings the connect rate to 0, and
        // speed_reset may set the port back to 9600.
        connect_rate = v.modem.connect_rate();
        port_rate = v.modem.rate();
        hang_up = v.engine.hang_up();
        v.engine.speed_reset();
      });
      EXPECT_EQ(dialled, 0);
      EXPECT_EQ(connect_rate, c.rate);
      EXPECT_EQ(v.engine.link_window, c.window);
      // With the lock the port keeps its 9600; without it, it follows the
      // connect and speed_reset brings it back.
      EXPECT_EQ(port_rate, option_b ? 115200u / unsigned(c.divisor) : 9600u);
      EXPECT_EQ(v.modem.rate(), 9600u);
      // speed_reset adds no text here, which also shows that the modem answered its "AT" with OK;
      // otherwise "Speed setting failed." would follow.
      EXPECT_EQ(v.platform.console(), started + "\nDialing QRV 200.\n" + c.line + "\n" + hung_up);
      EXPECT_EQ(hang_up, 0);
      EXPECT_EQ(v.modem.connect_rate(), 0u) << "the call is over";
      EXPECT_EQ(v.modem.mode(), modem::Mode::command);
    }
  }
}

TEST(VirtualModem, ProgressTextsAndConnectSuffixAreFollowed) {
  modem::Dialect dialect;
  dialect.progress_texts = true;
  dialect.connect_suffix = "/REL";
  dialect.max_line_rate = 2400;
  VirtualStation v(Variant::windowed, dialect);
  // The far end offers 9600, but the dialect caps the line at 2400. The lower rate wins, hence
  // "Connect QRV 2400." and a window of 8.
  v.exchange.add_scripted("200", modem::ScriptedAnswer{2, 9600});
  v.platform.write_host_file("O1", message_file("200", "DATA  ", 2));
  std::int16_t dialled = -9;
  v.run([&] {
    ASSERT_EQ(v.engine.modem_reset(), Outcome::ready);
    std::int16_t is_fax = 0;
    dialled = v.engine.dial_number("O1", is_fax);
  });
  EXPECT_EQ(dialled, 0);
  EXPECT_EQ(v.platform.console(),
            started + "\nDialing QRV 200.\nDialtone.\nRinging.\nRinging.\nConnect QRV 2400.\n");
  EXPECT_EQ(v.engine.link_window, 8);
  const std::vector<std::string> commands = v.commands();
  // Guards the index below: with fewer than two commands, the unsigned size() - 2 would wrap
  // round.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2], "AT&F2\r") << "profile 2 before the dial";
  EXPECT_EQ(commands.back(), "ATDT200\r");
}

TEST(VirtualModem, BusyAndNoDialToneEndWithAHangupThatSucceedsAtOnce) {
  const struct {
    const char* name;
    bool own_dial_tone;
    bool spaced;
    std::string line;
  } cases[] = {
      {"busy number", true, false, "Busy."},
      {"no dial tone", false, false, "No dialtone."},
      {"no dial tone, spaced", false, true, "No dialtone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modem::Dialect dialect;
    dialect.spaced_no_dial_tone = c.spaced;
    VirtualStation v(Variant::windowed, dialect);
    modem::NumberBehaviour busy;
    busy.answer = modem::NumberBehaviour::Answer::busy;
    v.exchange.add_scripted("300", modem::ScriptedAnswer{}, busy);
    modem::NumberBehaviour own;
    own.dial_tone = c.own_dial_tone;
    v.exchange.set_behaviour("100", own);
    v.platform.write_host_file("O1", message_file("300", "DATA  "));
    std::int16_t dialled = 0;
    v.run([&] {
      ASSERT_EQ(v.engine.modem_reset(), Outcome::ready);
      // Drops the start-up commands, so that commands() holds just the dial and the hangup. The
      // console is not cleared and still begins with the start-up texts.
      v.platform.clear_line_events();
      std::int16_t is_fax = 0;
      dialled = v.engine.dial_number("O1", is_fax);
    });
    EXPECT_EQ(dialled, -1);
    EXPECT_EQ(v.platform.console(), started + "\nDialing QRV 300.\n" + c.line + "\n" + hung_up);
    // dial_number hangs up by itself after the failure. A single "ATH" means the first try was
    // answered, which is why the console has no dots.
    EXPECT_EQ(v.commands(), (std::vector<std::string>{"ATDT300\r", "ATH\r"}));
    EXPECT_EQ(v.platform.dtr_changes().back(), 1);
  }
}

TEST(VirtualModem, FaxCallReturnsToCommandModeAndFailsAsUnknown) {
  VirtualStation v;
  v.exchange.add_scripted("200", modem::ScriptedAnswer{1, 9600});
  v.platform.write_host_file("O1", message_file("200", "FAX   "));
  std::int16_t dialled = 0;
  std::int16_t is_fax = 0;
  v.run([&] {
    ASSERT_EQ(v.engine.modem_reset(), Outcome::ready);
    dialled = v.engine.dial_number("O1", is_fax);
  });
  EXPECT_EQ(dialled, -1);
  // The fax flag is set even though the call fails.
  EXPECT_EQ(is_fax, 1);
  EXPECT_EQ(v.platform.console(),
            started + "\nDialing FAX 200.\nUnknown Response:\n\r\nOK\r\n\n" + hung_up);
}

// A modem told to ignore DTR (&D0) stays online when the station drops it and
// takes "ATH" for data; only the escape brings it back to command mode. The
// escape needs its three plus signs no further apart than the guard time.
TEST(VirtualModem, ModemIgnoringDtrIsForcedOutWithTheEscape) {
  const struct {
    const char* name;
    Variant variant;
    const char* init;
    std::string result_line;
    std::int16_t result;
  } cases[] = {
      // With 55 ms ticks the plus signs are 19 x 55 ms = 1045 ms apart: a
      // modem with the factory guard time of one second does not take them
      // as an escape, and the hangup fails unless the user's init command
      // lengthens the guard time. (The resident station's 50 ms ticks give
      // 950 ms; the test platform counts 55 ms ticks for both.)
      {"windowed, guard 1 s", Variant::windowed, "AT &D0\r", "Hangup failed.", -1},
      {"windowed, guard 1.2 s", Variant::windowed, "AT &D0 S12=60\r", "Hangup successful. (+++)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualStation v(c.variant);
    // S12 counts fiftieths of a second, so 60 gives 60 / 50 = 1.2 s, longer than the 1045 ms
    // between plus signs. It only takes effect if it is in place before modem_reset sends the init
    // command.
    std::strcpy(v.engine.setup_info.init_command, c.init);
    v.exchange.add_scripted("200", modem::ScriptedAnswer{1, 9600});
    v.platform.write_host_file("O1", message_file("200", "DATA  "));
    std::int16_t result = 99;
    v.run([&] {
      ASSERT_EQ(v.engine.modem_reset(), Outcome::ready);
      std::int16_t is_fax = 0;
      ASSERT_EQ(v.engine.dial_number("O1", is_fax), 0);
      // Leaves only the hangup's own output for the comparison below.
      v.platform.clear_console();
      result = v.engine.hang_up();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(v.platform.console(),
              "\nHangup" + std::string(20, '.') + "\nHangup\n" + c.result_line + "\n");
    // The twenty tries reached the far end as data.
    const std::string& far = v.exchange.scripted_received("200");
    // Compares the first 80 bytes, twenty tries of four bytes each. What the far end received
    // after them, such as plus signs, is left out of the check.
    EXPECT_EQ(far.substr(0, 4 * 20), [] {
      std::string tries;
      for (int i = 0; i < 20; ++i) tries += "ATH\r";
      return tries;
    }());
    // When the escape is not taken, the failed hangup leaves the modem online.
    EXPECT_EQ(v.modem.mode(), c.result == 0 ? modem::Mode::command : modem::Mode::online);
  }
}

}  // namespace
}  // namespace qrv::engine::testing
