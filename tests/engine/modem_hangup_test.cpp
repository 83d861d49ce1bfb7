// Hangup against scripted modem replies: the DTR drop, the ATH tries with
// their dots, and the +++ escape of a modem that stays online.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/modem_platform.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

const std::string ok = "\r\nOK\r\n";

// From the call of hang_up to the first byte of the first "ATH": 36 ticks
// with DTR low, a drain of a quiet line (2 ticks), 9 ticks with DTR high and
// one tick of pacing.
constexpr std::int64_t first_try_ticks = 36 + 2 + 9 + 1;

TEST(HangUp, ModemThatHangsUpOnTheDtrDropAnswersTheFirstTry) {
  Station s;
  s.world.run_for(5 * tick_us);
  s.platform.expect("ATH\r").send(ok, 2);
  EXPECT_EQ(s.engine.hang_up(), 0);
  EXPECT_EQ(s.platform.console(), "\nHangup\nHangup successful.\n");
  EXPECT_EQ(s.platform.sent_text(), "ATH\r");
  EXPECT_EQ(s.platform.sent().front().tick, 5 + first_try_ticks);
  EXPECT_EQ(s.platform.dtr_changes(), (std::vector<std::int16_t>{0, 1}));
}

TEST(HangUp, EachRefusedTryLeavesADotOnTheHangupLine) {
  const struct {
    const char* name;
    int refusals;
    std::string refusal;  // empty: silence
  } cases[] = {
      {"five ERRORs", 5, "\r\nERROR\r\n"},
      {"five silent tries", 5, ""},
      {"nineteen refusals", 19, "\r\nNO CARRIER\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    for (int i = 0; i < c.refusals; ++i) {
      s.platform.expect("ATH\r");
      if (!c.refusal.empty()) s.platform.send(c.refusal, 2);
    }
    s.platform.expect("ATH\r").send(ok, 2);
    EXPECT_EQ(s.engine.hang_up(), 0);
    EXPECT_EQ(s.platform.console(),
              "\nHangup" + std::string(std::size_t(c.refusals), '.') + "\nHangup successful.\n");
    EXPECT_TRUE(s.platform.mismatches().empty());
    EXPECT_TRUE(s.platform.script_done());

    // Between two tries: the reply (its delay and 9 ticks of silence, or 36
    // polls of silence), a drain of the quiet line and one tick of pacing.
    const std::vector<SentCommand> sent = split_commands(s.platform.sent());
    ASSERT_EQ(sent.size(), std::size_t(c.refusals) + 1);
    const std::int64_t reply_ticks = c.refusal.empty() ? 36 : 2 + 9;
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
      EXPECT_EQ(sent[i + 1].first_tick - sent[i].last_tick, reply_ticks + 2 + 1) << i;
    }
  }
}

// A modem still in data mode that ignores DTR and ATH: twenty silent tries,
// then the escape.
struct OnlineModem {
  explicit OnlineModem(std::string reply_after_escape) {
    for (int i = 0; i < 20; ++i) s.platform.expect("ATH\r");
    s.platform.expect("+").expect("+").expect("+").expect("ATH\r").expect("ATH\r");
    if (!reply_after_escape.empty()) s.platform.send(reply_after_escape, 2);
    result = s.engine.hang_up();
    sent = split_commands(s.platform.sent());
  }
  Station s;
  std::int16_t result = 0;
  std::vector<SentCommand> sent;
};

TEST(HangUp, ModemThatStaysOnlineIsForcedOutWithTheEscape) {
  OnlineModem m(ok);
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.s.platform.console(),
            "\nHangup" + std::string(20, '.') + "\nHangup\nHangup successful. (+++)\n");
  EXPECT_TRUE(m.s.platform.mismatches().empty());
  EXPECT_TRUE(m.s.platform.script_done());

  std::vector<std::string> expected(20, "ATH\r");
  for (const char* c : {"+", "+", "+", "ATH\r", "ATH\r"}) expected.push_back(c);
  ASSERT_EQ(command_texts(m.sent), expected);

  // Each silent try: 4 ticks of sending, 36 polls, a drain of 2 ticks.
  EXPECT_EQ(m.sent[0].first_tick, first_try_ticks);
  for (std::size_t i = 0; i < 19; ++i)
    EXPECT_EQ(m.sent[i + 1].first_tick - m.sent[i].last_tick, 39);
  // After the last try's drain: the guard time, then a plus sign every 19
  // ticks, 18 + 54 ticks of silence before "ATH", half a minute without
  // reading, a drain and the last try.
  EXPECT_EQ(m.sent[20].first_tick - m.sent[19].last_tick, 36 + 2 + 18 + 1);
  EXPECT_EQ(m.sent[21].first_tick - m.sent[20].first_tick, 19);
  EXPECT_EQ(m.sent[22].first_tick - m.sent[21].first_tick, 19);
  EXPECT_EQ(m.sent[23].first_tick - m.sent[22].first_tick, 18 + 54 + 1);
  EXPECT_EQ(m.sent[24].first_tick - m.sent[23].last_tick, 540 + 2 + 1);
  EXPECT_EQ(m.s.platform.dtr_changes(), (std::vector<std::int16_t>{0, 1}));
}

TEST(HangUp, ModemThatNeverAnswersFailsWithDtrRaised) {
  OnlineModem m("");
  EXPECT_EQ(m.result, -1);
  EXPECT_EQ(m.s.platform.console(),
            "\nHangup" + std::string(20, '.') + "\nHangup\nHangup failed.\n");
  EXPECT_EQ(m.sent.size(), 25u);
  EXPECT_EQ(m.s.platform.dtr_changes().back(), 1);
}

TEST(HangUp, DataStillStreamingIsDrainedAtMost8192BytesAtATime) {
  Station s;
  s.engine.com_set_trace(1);
  // 10000 bytes of the peer wait on the line when DTR drops: the first drain
  // takes 8192 of them, the first try's reply 40 more (no OK among them), the
  // drain after it the rest.
  s.platform.send(std::string(10000, 'z'));
  s.platform.expect("ATH\r").expect("ATH\r").send(ok, 2);
  EXPECT_EQ(s.engine.hang_up(), 0);
  const std::string console = s.platform.console();
  EXPECT_EQ(console, "\nHangup{8192+}ATH?" + std::string(40, 'z') + "{1768}.ATH?" +
                         "[13][10]OK[13][10]" + "\nHangup successful.\n");
  EXPECT_EQ(s.platform.bytes_waiting(), 0u);
}

}  // namespace
}  // namespace qrv::engine::testing
