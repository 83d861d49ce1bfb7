// The modem start-up and speed reset against scripted modem replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/modem_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

using Outcome = Engine::ModemResetOutcome;

constexpr std::int64_t reply_delay_ticks = 3;
const std::string ok = "\r\nOK\r\n";

// One command of the start-up and how the modem answers it.
struct Exchange {
  std::string command;
  std::string reply;  // empty: the modem stays silent
  // Ticks of silence after the reply that end its collection.
  std::int64_t gap_ticks;
};

void script(TestPlatform& p, const std::vector<Exchange>& exchanges) {
  for (const Exchange& e : exchanges) {
    p.expect(e.command);
    if (!e.reply.empty()) p.send(e.reply, reply_delay_ticks);
  }
}

std::vector<Exchange> good_start_up(Variant variant) {
  std::vector<Exchange> steps;
  if (variant == Variant::resident) steps.push_back({"ATE0\r", ok, 36});
  const std::vector<Exchange> common = {
      {"AT\r", ok, 9},
      // With the factory's echo on: the substring test still finds the OK.
      {"ATZ\r", "ATZ\r" + ok, 72},
      {"AT\r", ok, 9},
      {"ATE0\r", "ATE0\r" + ok, 18},
      {"AT X4 S0=0\r", ok, 18},
      {"ATE0\r", ok, 18},
      {"AT\r", ok, 9},
  };
  steps.insert(steps.end(), common.begin(), common.end());
  return steps;
}

// Every command byte for byte, and between the end of each command and the
// start of the next: the reply delay, the silence that ends the reply and the
// one tick of pacing.
void expect_commands_and_waits(TestPlatform& p, const std::vector<Exchange>& steps) {
  const std::vector<SentCommand> sent = split_commands(p.sent());
  ASSERT_EQ(sent.size(), steps.size()) << p.sent_text();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("command " + std::to_string(i) + " " + steps[i].command);
    EXPECT_EQ(sent[i].text, steps[i].command);
    EXPECT_EQ(sent[i].last_tick - sent[i].first_tick, std::int64_t(steps[i].command.size()) - 1)
        << "one tick before every byte";
    if (i + 1 < steps.size()) {
      EXPECT_EQ(sent[i + 1].first_tick - sent[i].last_tick,
                reply_delay_ticks + steps[i].gap_ticks + 1);
    }
  }
}

struct StartUpCase {
  const char* name;
  Variant variant;
  bool option_b;
  std::vector<std::int16_t> speeds;
  std::int16_t speed_lock;
};

TEST(ModemReset, GoodModemGivesReadyWithEveryCommandAndWait) {
  const StartUpCase cases[] = {
      // The windowed station locks the speed only at the end, so all three
      // speed resets set the port.
      {"windowed", Variant::windowed, false, {12, 12, 12}, 1},
      {"windowed, option b", Variant::windowed, true, {12, 12, 12}, 0},
      // The resident station locks it after the first speed reset.
      {"resident", Variant::resident, false, {12}, 1},
      {"resident, option b", Variant::resident, true, {12, 12, 12}, 0},
  };
  for (const StartUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s(c.variant);
    set_up_modem(s.engine);
    s.engine.setup_info.no_flow_control = c.option_b ? 1 : 0;
    const std::vector<Exchange> steps = good_start_up(c.variant);
    script(s.platform, steps);

    EXPECT_EQ(s.engine.modem_reset(), Outcome::ready);
    EXPECT_EQ(s.platform.console(), "Modem reset.\nModem setup.\nModem ready.\n");
    EXPECT_TRUE(s.platform.mismatches().empty()) << s.platform.mismatches().front();
    EXPECT_TRUE(s.platform.script_done());
    expect_commands_and_waits(s.platform, steps);
    EXPECT_EQ(s.platform.dtr_changes(), std::vector<std::int16_t>{1});
    EXPECT_EQ(s.platform.speeds(), c.speeds);
    EXPECT_EQ(s.engine.speed_lock(), c.speed_lock);
  }
}

struct FailureCase {
  const char* name;
  Variant variant;
  std::string atz_reply;
  std::string init_reply;
  Outcome outcome;
  std::string console;
  std::int16_t speed_lock;
};

TEST(ModemReset, ModemThatRefusesGivesItsFailureAndStops) {
  const std::string long_reply = std::string(99, 'x') + "OK\r\n";
  const FailureCase cases[] = {
      {"ERROR to ATZ, windowed", Variant::windowed, "\r\nERROR\r\n", "", Outcome::reset_failed,
       "Modem reset.\n", 0},
      {"ERROR to ATZ, resident", Variant::resident, "\r\nERROR\r\n", "", Outcome::reset_failed,
       "Modem reset.\nModem reset failed.\n", 1},
      {"silence to ATZ", Variant::windowed, "", "", Outcome::reset_failed, "Modem reset.\n", 0},
      // The reply keeps 99 characters; the OK behind them is never seen.
      {"OK after the 99th character", Variant::windowed, long_reply, "", Outcome::reset_failed,
       "Modem reset.\n", 0},
      {"ERROR to the init command, windowed", Variant::windowed, ok, "\r\nERROR\r\n",
       Outcome::setup_failed, "Modem reset.\nModem setup.\n", 0},
      {"ERROR to the init command, resident", Variant::resident, ok, "\r\nERROR\r\n",
       Outcome::setup_failed, "Modem reset.\nModem setup.\nModem setup failed.\n", 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s(c.variant);
    set_up_modem(s.engine);
    std::vector<Exchange> steps;
    if (c.variant == Variant::resident) steps.push_back({"ATE0\r", ok, 36});
    steps.push_back({"AT\r", ok, 9});
    steps.push_back({"ATZ\r", c.atz_reply, 72});
    if (c.outcome == Outcome::setup_failed) {
      steps.push_back({"AT\r", ok, 9});
      steps.push_back({"ATE0\r", ok, 18});
      steps.push_back({"AT X4 S0=0\r", c.init_reply, 18});
    }
    script(s.platform, steps);

    EXPECT_EQ(s.engine.modem_reset(), c.outcome);
    EXPECT_EQ(s.platform.console(), c.console);
    EXPECT_TRUE(s.platform.mismatches().empty());
    EXPECT_TRUE(s.platform.script_done());
    // Nothing is sent after the command that failed.
    EXPECT_EQ(split_commands(s.platform.sent()).size(), steps.size()) << s.platform.sent_text();
    EXPECT_EQ(s.engine.speed_lock(), c.speed_lock);
  }
}

TEST(ModemReset, SilentModemCostsTheIdleLimitPerCommand) {
  Station s;
  set_up_modem(s.engine);
  s.engine.modem_reset();
  const std::vector<SentCommand> sent = split_commands(s.platform.sent());
  // "AT\r" unanswered, "Speed setting failed.", then "ATZ\r" unanswered.
  ASSERT_EQ(command_texts(sent), (std::vector<std::string>{"AT\r", "ATZ\r"}));
  EXPECT_EQ(sent[1].first_tick - sent[0].last_tick, 90 + 1);
  EXPECT_EQ(s.platform.now_ticks() - sent[1].last_tick, 90);
  EXPECT_EQ(s.platform.console(), "Modem reset.\nSpeed setting failed.\n");
}

TEST(SpeedReset, ConfiguredSpeedsMapToTheirDivisors) {
  const struct {
    std::int32_t speed;
    std::int16_t divisor;
  } cases[] = {
      {300, 384},
      {1200, 96},
      {2400, 48},
      {4800, 24},
      {7200, 16},
      {9600, 12},
      {14400, 8},
      {19200, 6},
      {38400, 3},
      {57600, 0},
      {0, 0},
      {-300, 0},
      {110, 0},
      {9601, 0},  // the whole 32 bits count: a high word spoils the match
      {0x10000 + 9600, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::speed_divisor(c.speed), c.divisor) << c.speed;
  }
}

struct SpeedResetCase {
  const char* name;
  std::int32_t bit_rate;
  std::int16_t speed_lock;
  std::string reply;
  std::vector<std::int16_t> speeds;
  std::string console;
  // From the command's last byte to the end of the collection.
  std::int64_t ticks_after_command;
};

TEST(SpeedReset, SetsTheTableSpeedAndOnlyReportsAMissingOk) {
  const SpeedResetCase cases[] = {
      // A reply ends after 9 ticks of silence; a silent modem costs 90 polls;
      // a full buffer ends the collection at once.
      {"9600 answered", 9600, 0, "AT\r\r\nOK\r\n", {12}, "", 2 + 9},
      {"38400 answered", 38400, 0, ok, {3}, "", 2 + 9},
      {"outside the table", 57600, 0, ok, {}, "", 2 + 9},
      {"locked", 9600, 1, ok, {}, "", 2 + 9},
      {"ERROR", 2400, 0, "\r\nERROR\r\n", {48}, "Speed setting failed.\n", 2 + 9},
      {"silent", 9600, 0, "", {12}, "Speed setting failed.\n", 90},
      {"OK after 39 characters",
       9600,
       0,
       std::string(39, '-') + "OK",
       {12},
       "Speed setting failed.\n",
       2},
      {"OK at the last places kept", 9600, 0, std::string(37, '-') + "OK", {12}, "", 2},
  };
  for (const SpeedResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.engine.setup_info.bit_rate = c.bit_rate;
    s.engine.com_set_speed_lock(c.speed_lock);
    s.platform.expect("AT\r");
    if (!c.reply.empty()) s.platform.send(c.reply, 2);
    EXPECT_EQ(s.engine.speed_reset(), 0);
    EXPECT_EQ(s.platform.sent_text(), "AT\r");
    EXPECT_EQ(s.platform.speeds(), c.speeds);
    EXPECT_EQ(s.platform.console(), c.console);
    EXPECT_EQ(s.platform.now_ticks() - s.platform.sent().back().tick, c.ticks_after_command);
  }
}

}  // namespace
}  // namespace qrv::engine::testing
