#include "platform/line/line_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/loop/virtual_world.h"

namespace qrv::line {
namespace {

using loop::micros;

struct Received {
  micros at_us;
  LineArrival arrival;
};

// A LineModel on a VirtualWorld without machines: bytes are put from the
// test's own stack, the model's timers are world timers, and world.run()
// carries everything to the sink.
class LineModelTest : public ::testing::Test {
 protected:
  void make(LineModelOptions options) {
    model =
        std::make_unique<LineModel>(world, options, loop::Rng(seed), [this](const LineArrival& a) {
          received.push_back({world.now_us(), a});
        });
  }
  void put_counting(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) model->put(static_cast<std::uint8_t>(i));
  }

  std::uint64_t seed = loop::test_seed(7);
  loop::VirtualWorld world{loop::VirtualWorld::Options{.seed = seed}};
  std::unique_ptr<LineModel> model;
  std::vector<Received> received;
};

TEST_F(LineModelTest, BackToBackBytesTakeTenBitTimesEachAtEveryRate) {
  const std::uint32_t rates[] = {300, 1200, 2400, 9600, 38400, 115200};
  for (std::uint32_t rate : rates) {
    SCOPED_TRACE(rate);
    received.clear();
    make({.bits_per_second = rate});
    const micros start_us = world.now_us();
    const std::uint64_t n = 2000;
    put_counting(n);
    world.run();
    ASSERT_EQ(received.size(), n);
    const double byte_us = 10.0e6 / rate;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double ideal_us = static_cast<double>(i + 1) * byte_us;
      const double got_us = static_cast<double>(received[i].at_us - start_us);
      ASSERT_LT(std::abs(got_us - ideal_us), 1.0) << "byte " << i;
      ASSERT_EQ(received[i].arrival.byte, static_cast<std::uint8_t>(i));
      ASSERT_EQ(received[i].arrival.bits_per_second, rate);
      ASSERT_FALSE(received[i].arrival.framing_error);
    }
    EXPECT_EQ(model->counts().bytes_delivered, n);
    EXPECT_TRUE(model->idle());
  }
}

TEST_F(LineModelTest, BytesFedFromTheIdleListenerRunBackToBack) {
  make({.bits_per_second = 9600});
  const std::uint64_t n = 9600;
  std::uint64_t fed = 1;
  int idle_calls = 0;
  model->set_idle_listener([&] {
    ++idle_calls;
    if (fed < n) model->put(static_cast<std::uint8_t>(fed++));
  });
  model->put(0);
  world.run();
  ASSERT_EQ(received.size(), n);
  // 9600 bytes at 9600 bit/s: 10 s, to within one byte time.
  EXPECT_NEAR(static_cast<double>(received.back().at_us), 10.0e6, 10.0e6 / 9600);
  EXPECT_EQ(idle_calls, static_cast<int>(n));
}

TEST_F(LineModelTest, GapBetweenBytesStartsANewRun) {
  make({.bits_per_second = 1200});
  model->put(1);
  world.run();
  world.run_for(loop::ms_to_us(100));
  const micros second_put_us = world.now_us();
  model->put(2);
  world.run();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].at_us, LineModel::wire_time_us(1, 1200));
  EXPECT_EQ(received[1].at_us, second_put_us + LineModel::wire_time_us(1, 1200));
}

TEST_F(LineModelTest, LatencyDelaysArrivalButNotThePace) {
  const micros latency_us = loop::ms_to_us(150);
  make({.bits_per_second = 9600, .latency_us = latency_us});
  put_counting(100);
  world.run();
  ASSERT_EQ(received.size(), 100u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].at_us, LineModel::wire_time_us(i + 1, 9600) + latency_us);
  }
}

TEST_F(LineModelTest, RateChangeAppliesToBytesThatStartAfterIt) {
  make({.bits_per_second = 9600});
  put_counting(3);
  model->set_rate(2400);  // the first byte is already on the wire
  world.run();
  ASSERT_EQ(received.size(), 3u);
  const micros first_us = LineModel::wire_time_us(1, 9600);
  EXPECT_EQ(received[0].at_us, first_us);
  EXPECT_EQ(received[0].arrival.bits_per_second, 9600u);
  EXPECT_EQ(received[1].at_us, first_us + LineModel::wire_time_us(1, 2400));
  EXPECT_EQ(received[2].at_us, first_us + LineModel::wire_time_us(2, 2400));
  EXPECT_EQ(received[2].arrival.bits_per_second, 2400u);
}

// Bits that differ between what was sent and what arrived (data bits and the
// stop bit, seen as the framing error).
int damaged_bits(std::uint8_t sent, const LineArrival& got) {
  return std::popcount(static_cast<unsigned>(sent ^ got.byte)) + (got.framing_error ? 1 : 0);
}

TEST_F(LineModelTest, BitErrorsOverAMillionBytesMatchTheRate) {
  const double rates[] = {1e-5, 1e-4, 1e-3};
  for (double ber : rates) {
    SCOPED_TRACE(testing::Message() << "bit error rate " << ber << ", seed " << seed);
    received.clear();
    make({.bits_per_second = 115200, .faults = {.bit_error_rate = ber}});
    const std::uint64_t n = 1000000;
    put_counting(n);
    world.run();
    ASSERT_EQ(received.size(), n);

    const LineCounts& c = model->counts();
    EXPECT_EQ(c.bits_sent, n * 9);
    const double mean = static_cast<double>(c.bits_sent) * ber;
    const double sigma = std::sqrt(mean * (1.0 - ber));
    EXPECT_NEAR(static_cast<double>(c.bits_flipped), mean, 5.0 * sigma);

    // The count is what the bytes really show.
    std::uint64_t seen = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      seen += damaged_bits(static_cast<std::uint8_t>(i), received[i].arrival);
    }
    EXPECT_EQ(seen, c.bits_flipped);
  }
}

TEST_F(LineModelTest, DroppedBytesVanishButKeepTheirTimeOnTheWire) {
  const double p = 0.01;
  make({.bits_per_second = 19200, .faults = {.drop_probability = p}});
  const std::uint64_t n = 100000;
  put_counting(n);
  world.run();
  const LineCounts& c = model->counts();
  EXPECT_EQ(c.bytes_delivered + c.bytes_dropped, n);
  EXPECT_EQ(received.size(), c.bytes_delivered);
  const double mean = static_cast<double>(n) * p;
  EXPECT_NEAR(static_cast<double>(c.bytes_dropped), mean, 5.0 * std::sqrt(mean * (1 - p)))
      << "seed " << seed;

  // Each arrival is an undamaged byte at the time of its own slot: from its
  // arrival time the index of the sent byte follows, and its value must match.
  std::uint64_t previous_index = 0;
  bool first = true;
  for (const Received& r : received) {
    const std::uint64_t index =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(r.at_us) * 19200 / 10.0e6)) - 1;
    ASSERT_EQ(r.arrival.byte, static_cast<std::uint8_t>(index));
    ASSERT_TRUE(first || index > previous_index);
    previous_index = index;
    first = false;
  }
}

TEST_F(LineModelTest, BurstsDamageRunsOfBytes) {
  const LineFaults faults{
      .burst_start_probability = 0.002, .burst_length_bytes_min = 4, .burst_length_bytes_max = 8};
  make({.bits_per_second = 38400, .faults = faults});
  const std::uint64_t n = 100000;
  put_counting(n);
  world.run();
  ASSERT_EQ(received.size(), n);
  const LineCounts& c = model->counts();
  ASSERT_GT(c.bursts, 0u);
  EXPECT_GE(c.bytes_damaged_by_bursts, 4 * c.bursts);
  EXPECT_LE(c.bytes_damaged_by_bursts, 8 * c.bursts);

  // Damage shows as runs no longer than a burst; a burst byte keeps its value
  // by chance only (1 in 512 with the stop bit).
  std::uint64_t damaged = 0;
  std::uint64_t framing = 0;
  std::uint64_t run = 0;
  std::uint64_t longest_run = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const bool bad = damaged_bits(static_cast<std::uint8_t>(i), received[i].arrival) > 0;
    damaged += bad;
    framing += received[i].arrival.framing_error;
    run = bad ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
  }
  EXPECT_LE(damaged, c.bytes_damaged_by_bursts);
  EXPECT_GE(damaged, c.bytes_damaged_by_bursts * 95 / 100);
  // Two bursts may touch, so a run can reach twice the longest burst.
  EXPECT_LE(longest_run, 16u);
  // About half of the damaged bytes lose their stop bit.
  const double half = static_cast<double>(c.bytes_damaged_by_bursts) / 2;
  EXPECT_NEAR(static_cast<double>(framing), half, 5.0 * std::sqrt(half / 2)) << "seed " << seed;
}

TEST_F(LineModelTest, NothingMovesDuringAStall) {
  const micros latency_us = loop::ms_to_us(20);
  make({.bits_per_second = 9600, .latency_us = latency_us});
  const micros stall_from_us = loop::ms_to_us(50);
  const micros stall_until_us = loop::ms_to_us(350);
  model->stall(stall_from_us, stall_until_us);
  put_counting(200);
  world.run();
  ASSERT_EQ(received.size(), 200u);
  const micros byte_us = LineModel::wire_time_us(1, 9600);
  std::size_t held = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_FALSE(received[i].at_us >= stall_from_us && received[i].at_us < stall_until_us)
        << "byte " << i << " moved during the stall";
    if (i > 0) {
      ASSERT_GE(received[i].at_us, received[i - 1].at_us);
    }
    if (received[i].at_us == stall_until_us) ++held;
  }
  // The bytes in the latency when the stall began come out at its end.
  EXPECT_GT(held, 0u);
  // 200 bytes plus the stall, to within a couple of byte times (the byte whose
  // stop bit fell into the stall starts over).
  const micros expected_end_us =
      LineModel::wire_time_us(200, 9600) + latency_us + (stall_until_us - stall_from_us);
  EXPECT_NEAR(static_cast<double>(received.back().at_us), static_cast<double>(expected_end_us),
              2.0 * byte_us);
}

TEST_F(LineModelTest, StallScheduledWhileBytesAreUnderWay) {
  make({.bits_per_second = 2400});
  put_counting(50);
  world.run_for(loop::ms_to_us(40));
  const std::size_t before = received.size();
  model->stall(world.now_us(), world.now_us() + loop::ms_to_us(500));
  world.run_for(loop::ms_to_us(499));
  EXPECT_EQ(received.size(), before);
  world.run();
  EXPECT_EQ(received.size(), 50u);
}

TEST_F(LineModelTest, CuttingTheCarrierLosesEverythingUnderWay) {
  make({.bits_per_second = 9600, .latency_us = loop::ms_to_us(10)});
  std::vector<bool> changes;
  model->set_carrier_listener([&](bool up) { changes.push_back(up); });
  const micros byte_us = LineModel::wire_time_us(1, 9600);
  put_counting(100);
  model->cut_carrier_at(40 * byte_us + byte_us / 2);
  world.run();
  EXPECT_FALSE(model->carrier());
  EXPECT_EQ(changes, std::vector<bool>{false});
  const LineCounts& c = model->counts();
  EXPECT_EQ(c.bytes_delivered + c.bytes_lost_to_carrier, 100u);
  // 40 bytes had left the wire; those still in the latency are lost with the
  // rest.
  EXPECT_LT(c.bytes_delivered, 40u);
  EXPECT_GT(c.bytes_delivered, 20u);

  model->put(0x55);
  world.run();
  EXPECT_EQ(c.bytes_lost_to_carrier, 100 - c.bytes_delivered + 1);
}

TEST_F(LineModelTest, SameSeedSameFaults) {
  auto run_once = [&](std::uint64_t s) {
    loop::VirtualWorld w(loop::VirtualWorld::Options{.seed = s});
    std::vector<std::uint8_t> got;
    LineModel m(w,
                {.bits_per_second = 9600,
                 .faults = {.bit_error_rate = 1e-3,
                            .drop_probability = 1e-3,
                            .burst_start_probability = 1e-3}},
                loop::Rng(s), [&](const LineArrival& a) { got.push_back(a.byte); });
    for (int i = 0; i < 20000; ++i) m.put(static_cast<std::uint8_t>(i));
    w.run();
    return got;
  };
  EXPECT_EQ(run_once(seed), run_once(seed));
  EXPECT_NE(run_once(seed), run_once(seed + 1));
}

}  // namespace
}  // namespace qrv::line
