// The line helpers against a scripted peer on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

// One row is one fresh Station: `text` goes to com_send, `on_line` is what the peer must receive
// and `console` is what the trace echo must print. The two differ because the echo follows the
// source text and not the bytes on the line.
struct SendCase {
  const char* name;
  std::string text;
  bool trace;
  std::string on_line;
  std::string console;
};

// Only the line gets the added CR. For "\n: " the peer sees "\r\n: " while the console shows "?:
// ", a single mark for the LF and none for the CR put before it. A CR already in the text goes out
// as it is.
TEST(LineSend, PutsCrBeforeLfAndEchoesWhileTracing) {
  const SendCase cases[] = {
      {"prompt, traced", "\n: ", true, "\r\n: ", "?: "},
      {"prompt, quiet", "\n: ", false, "\r\n: ", ""},
      {"command with CR", "AT\r", true, "AT\r", "AT?"},
      {"bytes outside 32..126", std::string("a\x7f\xe9~", 4), true, std::string("a\x7f\xe9~", 4),
       "a??~"},
      {"two line ends", "\n\n", true, "\r\n\r\n", "??"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.engine.com_set_trace(c.trace ? 1 : 0);
    EXPECT_EQ(s.engine.com_send(c.text.c_str()), 0);
    EXPECT_EQ(s.platform.sent_text(), c.on_line);
    EXPECT_EQ(s.platform.console(), c.console);
    EXPECT_EQ(s.platform.now_ticks(), 0) << "unpaced sending takes no ticks";
  }
}

TEST(LineSend, PacedSendingWaitsOneTickBeforeEveryCharacter) {
  Station s;
  // Starting at tick 3 instead of 0 shows that the pacing counts from the current time. The wait
  // comes before each character, so the four bytes leave at ticks 4, 5, 6 and 7 and the call
  // returns at tick 7.
  s.world.run_for(3 * tick_us);
  s.engine.com_send_paced("ATZ\r");
  ASSERT_EQ(s.platform.sent().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.platform.sent()[i].tick, 3 + 1 + std::int64_t(i));
  EXPECT_EQ(s.platform.now_ticks(), 7);
}

// A failed put shows in the result of com_put_char but not in that of com_send, which goes on to
// the next character and still returns 0. A caller can't learn from com_send that bytes were lost.
TEST(LineSend, AByteGivenUpDoesNotStopTheString) {
  Station s;
  s.platform.set_put_fails(true);
  s.engine.com_set_trace(1);
  EXPECT_EQ(s.engine.com_put_char('A'), -1);
  EXPECT_EQ(s.engine.com_send("BC"), 0);
  // Still echoed: the echo shows what the engine meant to send.
  EXPECT_EQ(s.platform.console(), "ABC");
}

TEST(LineSwitches, TraceIsToldToThePlatformAndSpeedLockBlocksSpeedChanges) {
  Station s;
  s.engine.com_set_trace(1);
  EXPECT_EQ(s.platform.trace_told(), 1);
  s.engine.com_set_speed(12);
  s.engine.com_set_speed_lock(1);
  // A locked speed change also returns 0, so the result doesn't tell a caller that nothing
  // happened. The proof is the platform's list, which still holds just the 12 set before the lock.
  EXPECT_EQ(s.engine.com_set_speed(6), 0);
  EXPECT_EQ(s.platform.speeds(), std::vector<std::int16_t>{12});
  // Opening the port clears both switches and tells the platform that tracing is off. The speed
  // change to 3 below gets through because the lock is gone.
  s.engine.com_port_opened();
  EXPECT_EQ(s.engine.trace_flag(), 0);
  EXPECT_EQ(s.engine.speed_lock(), 0);
  EXPECT_EQ(s.platform.trace_told(), 0);
  s.engine.com_set_speed(3);
  EXPECT_EQ(s.platform.speeds(), (std::vector<std::int16_t>{12, 3}));
}

TEST(LineReceive, EchoShowsUnprintableBytesAsDecimalInBrackets) {
  Station s;
  s.engine.com_set_trace(1);
  // The length is given because the text holds a zero byte; without it the string would end after
  // the CR.
  s.platform.send(std::string("O\r\x00\xff", 4));
  std::string got;
  // The cast to char makes 255 and -1 look alike, so the empty poll below is compared uncast. The
  // console check afterwards also shows that a poll without a byte echoes nothing.
  for (int i = 0; i < 4; ++i) got.push_back(char(s.engine.com_get_byte_echo(0)));
  EXPECT_EQ(got, std::string("O\r\x00\xff", 4));
  EXPECT_EQ(s.engine.com_get_byte_echo(0), -1);
  EXPECT_EQ(s.platform.console(), "O[13][0][255]");
}

TEST(LineReceive, GetByteWaitsTheGivenTicksAndNoMore) {
  Station s;
  EXPECT_EQ(s.engine.com_get_byte(0), -1);
  EXPECT_EQ(s.platform.now_ticks(), 0);
  EXPECT_EQ(s.engine.com_get_byte(18), -1);
  EXPECT_EQ(s.platform.now_ticks(), 18);
  // The wait starts at tick 18 and could last until tick 36; the byte due at tick 25 cuts it
  // short.
  s.platform.arrive_at(25, "x");
  EXPECT_EQ(s.engine.com_get_byte(18), 'x');
  EXPECT_EQ(s.platform.now_ticks(), 25) << "a byte ends the wait when it comes";
}

// `result` is -1 when the line went quiet and 0 when `n` bytes were taken first. With tracing on
// the mark tells the same: "{3}" is three bytes and then quiet, "{4+}" is a stop at the count with
// the line still busy.
struct DrainCase {
  const char* name;
  std::string bytes;
  std::int64_t gap_ticks;
  std::uint16_t n;
  bool trace;
  std::int16_t result;
  std::string console;
  std::size_t left_on_line;
};

// The two gap rows fix the limit for quiet. Bytes 2 ticks apart are all taken, but at 3 ticks the
// drain gives up after the first byte, and the other three of "abcd" stay. They haven't arrived by
// then, so bytes_waiting also counts bytes that are still to come.
TEST(LineDrain, StopsWhenTheLineGoesQuietOrNBytesAreGone) {
  const DrainCase cases[] = {
      {"three bytes then quiet", "abc", 0, 8192, true, -1, "{3}", 0},
      {"busy line", "0123456789", 1, 4, true, 0, "{4+}", 6},
      {"quiet line shows nothing", "", 0, 100, true, -1, "", 0},
      {"n of 0 reads nothing", "abc", 0, 0, true, 0, "", 3},
      {"no trace, no marks", "abc", 0, 8192, false, -1, "", 0},
      {"a gap of 2 ticks is still busy", "abcd", 2, 8192, true, -1, "{4}", 0},
      {"a gap of 3 ticks is quiet", "abcd", 3, 8192, true, -1, "{1}", 3},
  };
  for (const DrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.engine.com_set_trace(c.trace ? 1 : 0);
    s.platform.send(c.bytes, 0, c.gap_ticks);
    EXPECT_EQ(s.engine.com_drain(c.n), c.result);
    EXPECT_EQ(s.platform.console(), c.console);
    EXPECT_EQ(s.platform.bytes_waiting(), c.left_on_line);
  }
}

// Two waits work one after the other: `idle_limit` bounds the ticks until the first byte, and
// `wait_ticks` the silence after each byte that follows. `size` includes the terminator, so 40
// gives at most 39 characters. `result` is the number of characters stored, or -1 for a cancel
// with ESC and -2 for one with Space.
struct ReplyCase {
  const char* name;
  std::string bytes;  // arrive from tick `arrive_tick`, one every `gap_ticks`
  std::int64_t arrive_tick;
  std::int64_t gap_ticks;
  std::int16_t size;
  std::int16_t stop;
  std::int16_t idle_limit;
  std::int16_t wait_ticks;
  ReplyMode mode;
  std::int64_t key_tick;  // -1: no key
  std::int16_t key;
  std::int16_t result;
  std::string reply;
  std::int64_t end_tick;  // -1: not checked
  std::size_t left_on_line;
};

// The end ticks can be worked out from the row. "OK" at tick 50 with a wait of 9 ends at 59; "OKX"
// with gaps of 5 arrives at 0, 5 and 10 and ends at 19. A full buffer or a stop byte ends the call
// at once, without the closing silence. The stop byte is taken off the line but not stored, so
// "rdy next" leaves the four bytes of "next".
TEST(LineReadReply, EndsAtStopByteGapSizeIdleLimitOrCancelKey) {
  constexpr auto none = ReplyMode::none;
  constexpr auto esc = ReplyMode::escape_cancels;
  constexpr auto space = ReplyMode::space_cancels;
  const std::string sixty(60, 'x');
  const ReplyCase cases[] = {
      {"stop byte ends it, not stored", "rdy next", 0, 0, 40, 32, 90, 9, none, -1, 0, 3, "rdy", -1,
       4},
      {"stop byte first gives 0", " rdy", 0, 0, 40, 32, 90, 9, none, -1, 0, 0, "", 0, 3},
      {"size limits the reply", sixty, 0, 0, 40, no_stop_byte, 90, 9, none, -1, 0, 39,
       std::string(39, 'x'), -1, 21},
      {"silent line: idle limit of one-tick polls", "", 0, 0, 40, no_stop_byte, 90, 9, none, -1, 0,
       0, "", 90, 0},
      {"first byte late but within the idle limit", "OK", 50, 0, 40, no_stop_byte, 90, 9, none, -1,
       0, 2, "OK", 59, 0},
      {"gap longer than wait ends it", "OKX", 0, 12, 40, no_stop_byte, 90, 9, none, -1, 0, 1, "O",
       -1, 2},
      {"gap within wait continues", "OKX", 0, 5, 40, no_stop_byte, 90, 9, none, -1, 0, 3, "OKX", 19,
       0},
      {"Space cancels in mode 2", "", 0, 0, 50, no_stop_byte, 360, 18, space, 10, 32, -2, "", 10,
       0},
      {"ESC cancels in mode 1", "", 0, 0, 41, no_stop_byte, 2160, 2, esc, 20, 27, -1, "", 20, 0},
      {"Space does nothing in mode 1", "", 0, 0, 41, no_stop_byte, 30, 2, esc, 5, 32, 0, "", 30, 0},
      {"ESC does nothing in mode 2", "", 0, 0, 41, no_stop_byte, 30, 2, space, 5, 27, 0, "", 30, 0},
      {"keys ignored in mode 0", "", 0, 0, 41, no_stop_byte, 30, 2, none, 5, 27, 0, "", 30, 0},
      {"no key cancels once the first byte came", "CONNECT 9600\r\n", 3, 1, 50, no_stop_byte, 360,
       9, space, 5, 32, 14, "CONNECT 9600\r\n", -1, 0},
      {"size 2 holds one character", "OK", 0, 0, 2, no_stop_byte, 90, 9, none, -1, 0, 1, "O", 0, 1},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    if (!c.bytes.empty()) s.platform.arrive_at(c.arrive_tick, c.bytes, c.gap_ticks);
    if (c.key_tick >= 0) s.platform.key_at(c.key_tick, c.key);
    char buf[400];
    // With '#' in the whole buffer, a reply left without its terminator reads on into '#'
    // characters and fails the comparison, where a zeroed buffer would hide it. This also covers
    // the empty and cancelled replies, which must still leave an empty string.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(s.engine.com_read_reply(buf, c.size, c.stop, c.idle_limit, c.wait_ticks, c.mode),
              c.result);
    EXPECT_EQ(std::string(buf), c.reply);
    if (c.end_tick >= 0) {
      EXPECT_EQ(s.platform.now_ticks(), c.end_tick);
    }
    EXPECT_EQ(s.platform.bytes_waiting(), c.left_on_line);
  }
}

// Every caller has a buffer of a fixed size; one without room for a character
// and its terminator is a programming error.
TEST(LineReadReplyDeathTest, ABufferOfLessThanTwoBytesStopsTheEngine) {
  for (const std::int16_t size : {std::int16_t(1), std::int16_t(0), std::int16_t(-1)}) {
    // EXPECT_DEATH runs the block in a child process, so the stop doesn't end the test program.
    // The pattern names the source file but accepts any line number, so that edits there don't
    // break the test.
    EXPECT_DEATH(
        {
          Station s;
          char buf[2];
          s.engine.com_read_reply(buf, size, no_stop_byte, 90, 9, ReplyMode::none);
        },
        "engine assertion failed at .*line\\.cpp:[0-9]+")
        << size;
  }
}

// With a limit of 7 there are seven empty polls but six looks at the keyboard. The mode is `none`,
// so keys are polled even where no key can cancel.
TEST(LineReadReply, KeyPollFollowsEveryEmptyPoll) {
  Station s;
  char buf[40];
  s.engine.com_read_reply(buf, sizeof buf, no_stop_byte, 7, 9, ReplyMode::none);
  // The last empty poll reaches the limit before the key is looked at.
  EXPECT_EQ(s.platform.key_polls(), 6);
}

TEST(LineReadReply, TraceEchoesEveryByteReadIncludingTheStopByte) {
  Station s;
  s.engine.com_set_trace(1);
  s.platform.send("OK\r\n");
  char buf[100];
  EXPECT_EQ(s.engine.com_read_reply(buf, sizeof buf, no_stop_byte, 90, 9, ReplyMode::none), 4);
  EXPECT_STREQ(buf, "OK\r\n");
  EXPECT_EQ(s.platform.console(), "OK[13][10]");

  // The console collects everything since the start, so it is cleared to check the second reply
  // alone. That one stores three characters but echoes four, the blank that ended it included.
  s.platform.clear_console();
  s.platform.send("rdy rest");
  EXPECT_EQ(s.engine.com_read_reply(buf, 80, ' ', 180, 9, ReplyMode::none), 3);
  EXPECT_EQ(s.platform.console(), "rdy ");
}

TEST(LinePeerScript, RepliesFollowTheExpectedCommandAfterTheirDelay) {
  Station s;
  s.platform.expect("AT\r").send("\r\nOK\r\n", 5);
  s.engine.com_send_paced("AT\r");
  // Pacing waits before a character and not after it, so this is the tick of the final CR, from
  // which the peer counts its delay. With three characters the CR leaves at tick 3, the reply
  // comes at 8 and the read ends at 17.
  const std::int64_t sent_tick = s.platform.now_ticks();
  char buf[40];
  EXPECT_EQ(s.engine.com_read_reply(buf, sizeof buf, no_stop_byte, 90, 9, ReplyMode::none), 6);
  EXPECT_STREQ(buf, "\r\nOK\r\n");
  // The reply came 5 ticks after the command, then 9 ticks of silence ended it.
  EXPECT_EQ(s.platform.now_ticks(), sent_tick + 5 + 9);
  // Both checks are needed: script_done shows that the peer got through its script, and the empty
  // mismatch list shows that nothing else was sent to it.
  EXPECT_TRUE(s.platform.script_done());
  EXPECT_TRUE(s.platform.mismatches().empty());
}

}  // namespace
}  // namespace qrv::engine::testing
