// The station harness with stations of both kinds: a resident station on
// 50 ms ticks calls a windowed one on 55 ms ticks, and its upload arrives.
#include "testing/station_harness.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/message_header.h"

namespace qrv::engine::testing {
namespace {

// Puts two stations on one simulated network and clock, the first on a tick that differs from the
// harness's default. It checks the values derived from each tick, then times a delay in simulated
// time, and last sends one file from the resident station's O1 to the windowed station's I0000.
// The delay is run to its end on its own before the call starts, so the two phases do not overlap.
// The final comparison reads the windowed station's directory after the call has finished.
TEST(StationHarness, ResidentStationOnItsOwnTicksDeliversToAWindowedOne) {
  StationNetwork net;
  HarnessStation& resident = net.add_station("100", Variant::resident, {}, resident_tick_us);
  HarnessStation& windowed = net.add_station("200");
  EXPECT_EQ(resident.engine->variant(), Variant::resident);
  EXPECT_EQ(resident.line->tick_us(), resident_tick_us);
  EXPECT_EQ(windowed.line->tick_us(), windowed_tick_us);
  // The count must come from each line's own tick: 3000 / 50 is exactly 60, while 3000 / 55 is
  // 54.5 and is expected as 55, so a truncated 54 would fail.
  EXPECT_EQ(resident.poll_ticks, 60) << "3 s of 50 ms ticks";
  EXPECT_EQ(windowed.poll_ticks, 55) << "3 s of 55 ms ticks";

  loop::micros waited_us = 0;
  net.world.spawn("ticks", [&] {
    const loop::micros start_us = net.world.now_us();
    // 20 ticks of 50 ms make the 1 s expected below; on 55 ms ticks the same call would take 1.1
    // s.
    resident.engine->delay_ticks(20);
    waited_us = net.world.now_us() - start_us;
  });
  // The spawned task writes waited_us through a reference, so the value means something only once
  // the world has run to its end.
  ASSERT_EQ(net.world.run(), loop::RunStatus::finished);
  EXPECT_EQ(waited_us, loop::s_to_us(1));

  const std::string file =
      message_file({.number = "200", .log_label = "RESIDENT", .content = std::string(1000, 'r')});
  resident.write_file("O1", file);
  const loop::RunStatus status =
      net.run_call(resident, [](Engine& engine) { engine.scan_queue(1); });
  ASSERT_EQ(status, loop::RunStatus::finished) << net.world.stuck_report() << "\nresident:\n"
                                               << resident.console() << "\nwindowed:\n"
                                               << windowed.console();
  EXPECT_FALSE(resident.has_file("O1")) << resident.console();
  ASSERT_TRUE(windowed.has_file("I0000")) << windowed.console();
  // The receiver stores whole records, so the sent file has to be padded before sizes and bytes
  // can match.
  std::string expected = padded_to_records(file);
  const std::string received = windowed.read_file("I0000");
  // This has to stop the test on a mismatch: the replace below takes a range at fixed offsets out
  // of received, and std::string throws when the offset lies beyond the end.
  ASSERT_EQ(received.size(), expected.size());
  // Everything but the receiver's stamp is the resident station's file.
  expected.replace(MessageHeader::attempt_state_offset,
                   MessageHeader::received_at_offset + MessageHeader::date_time_size -
                       MessageHeader::attempt_state_offset,
                   received, MessageHeader::attempt_state_offset,
                   MessageHeader::received_at_offset + MessageHeader::date_time_size -
                       MessageHeader::attempt_state_offset);
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace qrv::engine::testing
