// The line platform: the engine's serial primitives on a line endpoint.
#include "testing/line_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/line/line_model.h"
#include "platform/line/memory_link.h"

namespace qrv::engine::testing {
namespace {

// Two platforms joined by a memory link at 9600 bit/s (about 1 ms a byte).
struct LinkedPair {
  explicit LinkedPair(line::MemoryLinkOptions options = {})
      : link(world, options, loop::Rng(7)), a(world, link.a()), b(world, link.b()) {}
  loop::VirtualWorld world;
  line::MemoryLink link;
  LinePlatform a;
  LinePlatform b;
};

TEST(LinePlatform, OpensThePortWithDtrAndRtsUp) {
  LinkedPair pair;
  // Null-modem wiring: a side's RTS is the other's CTS, its DTR the other's DSR.
  EXPECT_TRUE(pair.link.b().modem_lines().cts);
  EXPECT_TRUE(pair.link.b().modem_lines().dsr);
  pair.a.com_set_dtr(0);
  EXPECT_FALSE(pair.link.b().modem_lines().dsr);
  EXPECT_EQ(pair.a.dtr_changes(), (std::vector<std::int16_t>{0}));
}

TEST(LinePlatform, GetByteReturnsAsSoonAsTheByteArrivesAndTimesOutInTicks) {
  LinkedPair pair;
  std::int16_t got = 0;
  loop::micros got_at_us = 0;
  std::int16_t silent = 0;
  std::int64_t silent_ticks = 0;
  std::int16_t polled = 0;
  pair.world.spawn("receiver", [&] {
    polled = pair.b.com_get_byte(0);  // nothing there yet: no wait
    EXPECT_EQ(pair.world.now_us(), 0);
    got = pair.b.com_get_byte(18);
    got_at_us = pair.world.now_us();
    const std::int64_t start = pair.b.now_ticks();
    silent = pair.b.com_get_byte(18);
    silent_ticks = pair.b.now_ticks() - start;
  });
  pair.world.spawn("sender", [&] {
    pair.a.delay_ticks(3);
    EXPECT_EQ(pair.a.com_put_byte('W'), 1);
    pair.a.delay_ticks(30);  // the link's timers started here live as long as this machine
  });
  ASSERT_EQ(pair.world.run(), loop::RunStatus::finished);
  EXPECT_EQ(polled, -1);
  EXPECT_EQ(got, 'W');
  // Three ticks, then one byte time at 9600 bit/s: not rounded up to a tick.
  EXPECT_EQ(got_at_us, 3 * tick_us + line::LineModel::wire_time_us(1, 9600));
  EXPECT_EQ(silent, -1);
  EXPECT_EQ(silent_ticks, 18);
  EXPECT_EQ(pair.a.sent_text(), "W");
}

TEST(LinePlatform, PutByteWaitsForRoomAndGivesUpAfterItsTimeOut) {
  // B holds RTS low, so A's bytes stay in its 4-byte transmit buffer.
  LinkedPair pair({.a = {.transmit_buffer_bytes = 4}});
  pair.link.b().set_rts(false);
  int sent = 0;
  std::int16_t last = 0;
  loop::micros gave_up_at_us = 0;
  pair.world.spawn("sender", [&] {
    for (;;) {
      last = pair.a.com_put_byte('x');
      if (last != 1) break;
      ++sent;
    }
    gave_up_at_us = pair.world.now_us();
  });
  ASSERT_EQ(pair.world.run(), loop::RunStatus::finished);
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(gave_up_at_us, loop::ms_to_us(5000));
  EXPECT_EQ(pair.a.puts_given_up(), 1u);

  // With room coming back in time, a blocked put goes through.
  LinkedPair again({.a = {.transmit_buffer_bytes = 4}});
  again.link.b().set_rts(false);
  int through = 0;
  again.world.spawn("sender", [&] {
    for (int i = 0; i < 8; ++i) through += again.a.com_put_byte('y') == 1;
  });
  again.world.spawn("releaser", [&] {
    again.b.delay_ticks(20);
    again.link.b().set_rts(true);
    again.b.delay_ticks(30);
  });
  ASSERT_EQ(again.world.run(), loop::RunStatus::finished);
  EXPECT_EQ(through, 8);
}

TEST(LinePlatform, SpeedSetsTheEndpointRate) {
  LinkedPair pair;
  pair.a.com_set_speed(384);
  EXPECT_EQ(pair.link.a().rate(), 300u);
  pair.a.com_set_speed(8);
  EXPECT_EQ(pair.link.a().rate(), 14400u);
  EXPECT_EQ(pair.a.speeds(), (std::vector<std::int16_t>{384, 8}));
}

}  // namespace
}  // namespace qrv::engine::testing
