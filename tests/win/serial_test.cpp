// The serial adapter on the comm functions: opening, the rate table, DTR, the
// waits and their lengths, and the trace lines of port errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/line/memory_link.h"
#include "platform/winapi/comm_port.h"
#include "tests/win/desk_fixture.h"

namespace qrv::win::testing {
namespace {

using namespace winapi;

// The table agrees with 115200 divided by the divisor, as in 115200 / 12 = 9600, but the lookup is
// not a plain division. Divisor 192 would come out as 600 and 5 as 23040, yet both hand back the
// rate passed in, as do zero and a negative divisor.
TEST(DivisorTable, GivesTheRateOfEveryDivisorAndKeepsTheRestUnchanged) {
  constexpr UINT unchanged = 4321;
  const std::pair<std::int16_t, UINT> cases[] = {
      {3, CBR_38400}, {6, CBR_19200}, {8, CBR_14400},   {12, CBR_9600},  {16, 7200},
      {24, 4800},     {48, 2400},     {96, 1200},       {384, 300},      {1, unchanged},
      {5, unchanged}, {0, unchanged}, {-12, unchanged}, {192, unchanged}};
  for (const auto& [divisor, rate] : cases) {
    EXPECT_EQ(SerialAdapter::baud_rate_for_divisor(divisor, unchanged), rate) << divisor;
  }
  // CBR_ values are codes, not rates: 0xFF16 is 65302, not 9600. A setting read from the DCB is
  // therefore compared with the code, and the far end of the line with the plain 9600.
  EXPECT_EQ(CBR_38400, 0xFF1B);
  EXPECT_EQ(CBR_9600, 0xFF16);
}

class SerialTest : public DeskTest {
 protected:
  CommPort& port() { return station->desktop().comm_ports().port(0); }
};

TEST_F(SerialTest, OpenGivesTheResultsAndSettingsOfThePort) {
  EXPECT_EQ(serial().com_open("Com2", 1), SerialAdapter::open_failed) << "no second port";
  EXPECT_FALSE(serial().is_open());

  // Both switches are set before the open so that their clearing shows. Code that wants the trace
  // or the speed lock has to set it after com_open, as the other tests here do.
  engine().com_set_trace(1);
  engine().com_set_speed_lock(1);
  ASSERT_EQ(serial().com_open("Com1", 1), SerialAdapter::open_ok);
  EXPECT_EQ(engine().trace_flag(), 0) << "opening clears both switches";
  EXPECT_EQ(engine().speed_lock(), 0);
  const DCB& dcb = port().state();
  EXPECT_EQ(dcb.BaudRate, 1200);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
  EXPECT_EQ(dcb.fRtsflow, 1u);
  EXPECT_EQ(dcb.CtsTimeout, 5000u);
  EXPECT_EQ(far.rate(), 1200u);
  EXPECT_EQ(serial().com_open("Com1", 0), SerialAdapter::open_failed) << "already open";
  serial().com_close();
  EXPECT_FALSE(port().is_open());
  serial().com_close();  // a second close does nothing

  // The second argument chooses CTS flow control. With 0 both the flag and its time-out are clear,
  // and the 5000 from the first open must not survive into this one.
  ASSERT_EQ(serial().com_open("Com1", 0), SerialAdapter::open_ok);
  EXPECT_EQ(port().state().fOutxCtsFlow, 0u) << "without flow control";
  EXPECT_EQ(port().state().CtsTimeout, 0u);
}

TEST_F(SerialTest, SetSpeedAppliesTheTableAndTheFraming) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  // fParity starts at 0 and com_set_speed sets it, so here and in the speed lock test the flag
  // tells whether SetCommState ran, even when the rate itself stays the same.
  ASSERT_EQ(port().state().fParity, 0u) << "the device-control string leaves parity checks off";
  // A divisor without a rate still sets the framing with SetCommState.
  EXPECT_EQ(serial().com_set_speed(5), 0);
  EXPECT_EQ(port().state().BaudRate, 1200);
  EXPECT_EQ(port().state().fParity, 1u);
  EXPECT_EQ(port().state().fBinary, 1u);
  EXPECT_EQ(port().state().ByteSize, 8);
  EXPECT_EQ(far.rate(), 1200u);

  EXPECT_EQ(serial().com_set_speed(12), 0);
  EXPECT_EQ(port().state().BaudRate, CBR_9600);
  EXPECT_EQ(far.rate(), 9600u);
  EXPECT_EQ(serial().com_set_speed(3), 0);
  EXPECT_EQ(far.rate(), 38400u);
  EXPECT_EQ(serial().com_set_speed(384), 0);
  EXPECT_EQ(far.rate(), 300u);
  EXPECT_TRUE(stream.empty()) << stream;
}

TEST_F(SerialTest, SpeedLockLeavesThePortAlone) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  engine().com_set_speed_lock(1);
  EXPECT_EQ(engine().com_set_speed(12), 0);
  EXPECT_EQ(port().state().BaudRate, 1200);
  EXPECT_EQ(port().state().fParity, 0u) << "SetCommState was not called";
  engine().com_set_speed_lock(0);
  engine().com_set_speed(12);
  EXPECT_EQ(port().state().BaudRate, CBR_9600);
}

TEST_F(SerialTest, RefusedRateChangeIsReportedAndTheEngineGoesOn) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  // Closing the port behind the adapter's back leaves it with an id that is no longer open, so its
  // SetCommState fails. The result is still 0 and the failure shows in the stream alone.
  ASSERT_EQ(CloseComm(serial().port_id()), 0);  // the driver lost the port
  EXPECT_EQ(serial().com_set_speed(12), 0);
  EXPECT_EQ(stream, "SetCommState failed.\n");
}

TEST_F(SerialTest, DtrFollowsTheEngine) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  serial().com_set_dtr(0);
  EXPECT_FALSE(far.dtr);
  serial().com_set_dtr(1);
  EXPECT_TRUE(far.dtr);
  serial().com_set_dtr(0);
  EXPECT_FALSE(far.dtr);
}

TEST_F(SerialTest, DelayTicksKeepsItsLengthAndEndsEarlyAtTheCounterWrap) {
  struct Case {
    DWORD counter_at_start_ms;
    std::int16_t ticks;
    loop::micros expected_us;
  };
  // One tick is 55 ms, so 18 ticks last 990 ms. From 2000 below the top of the 32-bit counter the
  // end still fits; from 500 below it the sum wraps to 489, which the counter has already passed,
  // and the delay takes no time.
  const Case cases[] = {
      {0, 18, loop::ms_to_us(990)},
      {0, 1, loop::ms_to_us(55)},
      {0, 540, loop::ms_to_us(29700)},
      {0, 0, 0},
      {0xFFFFFFFFu - 2000, 18, loop::ms_to_us(990)},  // ends just before the wrap
      {0xFFFFFFFFu - 500, 18, 0},                     // the wrap ends it at once
  };
  for (const Case& c : cases) {
    // The option is the counter's value at world time zero, and earlier cases have moved the
    // clock, so the elapsed milliseconds are taken off. Unsigned wrap keeps this exact: for a
    // start of 0 at 990 ms it stores 0xFFFFFC22, and adding 990 brings the counter back to 0.
    station->desktop().options().tick_count_at_start_ms =
        c.counter_at_start_ms - static_cast<DWORD>(world.now_us() / 1000);
    ASSERT_EQ(GetTickCount(), c.counter_at_start_ms);
    const loop::micros start = world.now_us();
    serial().delay_ticks(c.ticks);
    EXPECT_EQ(world.now_us() - start, c.expected_us) << c.counter_at_start_ms << " " << c.ticks;
  }
}

TEST_F(SerialTest, GetByteReturnsABytesAsSoonAsItComesAndTimesOutAfterItsTicks) {
  ASSERT_EQ(serial().com_open("Com1", 0), 0);
  loop::micros start = world.now_us();
  EXPECT_EQ(serial().com_get_byte(0), -1);
  EXPECT_EQ(world.now_us(), start) << "a single look";

  EXPECT_EQ(serial().com_get_byte(18), -1);
  EXPECT_EQ(world.now_us() - start, loop::ms_to_us(990));

  // 100 ms lies between the tick boundaries at 55 and 110, so a wait that looked only once a tick
  // would return at 110 and fail the check.
  loop::Timer later(world, [this] { far.arrive("Z"); });
  later.start_after(loop::ms_to_us(100));
  start = world.now_us();
  EXPECT_EQ(serial().com_get_byte(18), 'Z');
  EXPECT_EQ(world.now_us() - start, loop::ms_to_us(100)) << "not at a tick boundary";

  // 0xFF has to come back as 255. Sign-extended it would be -1, the value that means no byte came.
  far.arrive("\xff\x01");
  EXPECT_EQ(serial().com_get_byte(0), 0xFF);
  EXPECT_EQ(serial().com_get_byte(0), 1);
  EXPECT_EQ(serial().com_get_byte(0), -1);
}

TEST_F(SerialTest, PortErrorsAreClearedAndShownOnlyWhileTracing) {
  ASSERT_EQ(serial().com_open("Com1", 0), 0);
  far.arrive("", line::line_error::overrun);
  EXPECT_EQ(serial().com_get_byte(0), -1);
  EXPECT_TRUE(stream.empty()) << "cleared silently without the trace";

  engine().com_set_trace(1);
  far.arrive("", line::line_error::overrun);
  EXPECT_EQ(serial().com_get_byte(0), -1);
  // The letters name the place where the error was found: R the look before a read, B the read
  // itself, X1 the look before a write. The number is the CE_ code, 2 for CE_OVERRUN and 8 for
  // CE_FRAME.
  EXPECT_EQ(stream, " R ERROR 2\n");

  stream.clear();
  far.arrive("A", line::line_error::framing);
  EXPECT_EQ(serial().com_get_byte(0), 'A') << "the byte comes all the same";
  EXPECT_EQ(stream, " R ERROR 8\n");

  // An error found while the byte is read: the read gives the byte with the
  // error waiting, and the byte is delivered, not lost.
  stream.clear();
  far.arrive_unnoticed_then_error("B", line::line_error::overrun);
  EXPECT_EQ(serial().com_get_byte(0), 'B');
  EXPECT_EQ(stream, " B ERROR 2\n");
  EXPECT_EQ(serial().com_get_byte(0), -1);
  EXPECT_EQ(stream, " B ERROR 2\n") << "the error was cleared with its report";

  stream.clear();
  far.arrive("", line::line_error::overrun);
  EXPECT_EQ(serial().com_put_byte('x'), 1);
  EXPECT_EQ(stream, " X1 ERROR 2\n");
  EXPECT_EQ(far.sent, "x");

  // An error found while the byte is written: the byte went into the queue,
  // so it is not written a second time.
  stream.clear();
  far.arrive_unnoticed_then_error("C", line::line_error::overrun);
  EXPECT_EQ(serial().com_put_byte('y'), 1);
  EXPECT_EQ(far.sent, "xy");
  EXPECT_EQ(serial().com_get_byte(0), 'C');
  EXPECT_EQ(stream, " R ERROR 2\n") << "the error waits for the next look";
}

TEST_F(SerialTest, SendingHeldByCtsGivesUpAfterTheCtsTimeout) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  engine().com_set_trace(1);
  far.set_cts(false);
  const UINT depth = SerialAdapter::send_depth_bytes(1200);
  EXPECT_EQ(serial().send_depth_bytes(), depth);
  const loop::micros start = world.now_us();
  for (UINT i = 0; i < depth; ++i) ASSERT_EQ(serial().com_put_byte('a'), 1) << i;
  EXPECT_EQ(world.now_us(), start) << "the depth is taken at once";
  EXPECT_TRUE(far.sent.empty());
  // The queue is at its depth and cannot drain, so this byte waits out the 5000 ms set at the
  // open. It is refused, not queued.
  EXPECT_EQ(serial().com_put_byte('b'), -1);
  EXPECT_EQ(world.now_us() - start, loop::ms_to_us(5000));
  // The number is hexadecimal: 20 stands for CE_CTSTO, which is 0x20.
  EXPECT_EQ(stream, " X2 ERROR 20\n") << "the CTS time-out";

  // CTS comes back: the queue drains and sending goes on.
  stream.clear();
  far.set_cts(true);
  EXPECT_EQ(serial().com_put_byte('c'), 1);
  // The bytes held back plus 'c'. The refused 'b' is not among them, so a caller that gets -1
  // still has that byte to send.
  EXPECT_EQ(far.sent.size(), depth + 1);
  EXPECT_EQ(far.sent.back(), 'c');
  EXPECT_EQ(stream, "");
}

TEST_F(SerialTest, ByteWaitsForRoomInsteadOfGivingUpWhileCtsReturns) {
  ASSERT_EQ(serial().com_open("Com1", 1), 0);
  far.set_cts(false);
  const UINT depth = serial().send_depth_bytes();
  for (UINT i = 0; i < depth; ++i) ASSERT_EQ(serial().com_put_byte('a'), 1);
  loop::Timer later(world, [this] { far.set_cts(true); });
  // 1500 ms is well inside the 5000 ms time-out and falls between the ticks at 1485 and 1540, so a
  // poll once a tick would show up as a late return.
  later.start_after(loop::ms_to_us(1500));
  const loop::micros start = world.now_us();
  EXPECT_EQ(serial().com_put_byte('b'), 1);
  EXPECT_EQ(world.now_us() - start, loop::ms_to_us(1500)) << "woken by the room, not a poll";
  EXPECT_EQ(far.sent.size(), depth + 1);
}

// The depth follows the port's rate, and the comm driver's queue (8000 bytes)
// is never filled beyond it however much the engine hands over at once: the
// bytes given to com_put_byte that have not started onto the wire (counted
// on the wire itself, so the endpoint's own buffer counts too) never exceed
// the depth. And the wire never waits for the adapter: a stream of bytes
// goes out back to back, in one run.
TEST(SerialDepth, NoMoreThanTheDepthWaitsAheadOfTheLineAndTheLineNeverWaits) {
  // The first three depths are the rate divided by 80, an eighth of a second of line time at 10
  // bits a byte: 9600 / 80 = 120. At 300 that would be 3, and the expected 16 is a lower limit.
  const struct {
    std::int16_t divisor;
    std::uint32_t bits_per_second;
    UINT depth_bytes;
  } cases[] = {{48, 2400, 30}, {12, 9600, 120}, {8, 14400, 180}, {384, 300, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits_per_second);
    EXPECT_EQ(SerialAdapter::send_depth_bytes(c.bits_per_second), c.depth_bytes);
    loop::VirtualWorld world{loop::VirtualWorld::Options{loop::test_seed(4)}};
    line::MemoryLink link(world, line::MemoryLinkOptions{}, loop::Rng(7));
    link.b().set_rts(true);  // the far side takes data
    link.b().set_rate(c.bits_per_second);
    TempDir dir{"qrvw-test"};
    StationConfig config;
    config.directory = dir.path();
    config.com[0] = &link.a();
    config.presenter = std::make_unique<winapi::HeadlessPresenter>(
        winapi::HeadlessPresenter::discard(), winapi::HeadlessPresenter::discard());
    QrvwStation station(world, std::move(config));
    SerialAdapter& serial = station.platform().serial();
    ASSERT_EQ(serial.com_open("Com1", 1), 0);
    serial.com_set_speed(c.divisor);
    ASSERT_EQ(serial.send_depth_bytes(), c.depth_bytes);

    const line::LineModel& wire = link.line_from(line::MemoryLink::Side::a);
    // 3 * 48 * 133 is 19152 bytes, more than twice the 8000-byte queue, so output without a limit
    // would overfill it. The slow rates send 266, still many times their depths of 30 and 16.
    const std::uint64_t bytes = c.bits_per_second >= 9600 ? 3 * 48 * 133 : 2 * 133;
    std::uint64_t most_ahead = 0;
    for (std::uint64_t handed = 1; handed <= bytes; ++handed) {
      ASSERT_EQ(serial.com_put_byte(std::int16_t(handed & 0xFF)), 1);
      // Counted after each hand-over, when the backlog is at its longest: bytes handed in less
      // bytes the wire has started.
      most_ahead = std::max(most_ahead, handed - wire.counts().bytes_put);
    }
    EXPECT_EQ(most_ahead, c.depth_bytes) << "the depth is used, and never exceeded";
    world.run_for(line::LineModel::wire_time_us(c.depth_bytes + 1, c.bits_per_second));
    EXPECT_EQ(wire.counts().bytes_put, bytes);
    EXPECT_EQ(wire.counts().runs, 1u) << "the bytes went back to back";
    serial.com_close();
  }
}

TEST_F(SerialTest, KeysNeverCome) {
  EXPECT_EQ(serial().key_poll(), -1);
  EXPECT_EQ(engine().key_poll(), -1);
}

}  // namespace
}  // namespace qrv::win::testing
