#include "platform/line/memory_link.h"
#include "platform/line/line_model.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/loop/real_loop.h"
#include "platform/loop/virtual_world.h"

namespace qrv::line {
namespace {

using loop::micros;
using loop::s_to_us;
using Side = MemoryLink::Side;

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::vector<std::uint8_t> take_all(Endpoint& e) {
  std::vector<std::uint8_t> out(e.received_count());
  out.resize(e.receive(out));
  return out;
}

// A link driven from the test's own stack: no machines, so the link's timers
// are world timers and run_for() moves everything along.
class MemoryLinkTest : public ::testing::Test {
 protected:
  void make(MemoryLinkOptions options) {
    link = std::make_unique<MemoryLink>(world, options, loop::Rng(seed));
  }
  void raise_all() {
    for (Endpoint* e : {&link->a(), &link->b()}) {
      e->set_dtr(true);
      e->set_rts(true);
    }
  }
  micros byte_us(std::uint32_t rate) const { return LineModel::wire_time_us(1, rate); }

  std::uint64_t seed = loop::test_seed(11);
  loop::VirtualWorld world{loop::VirtualWorld::Options{.seed = seed}};
  std::unique_ptr<MemoryLink> link;
};

TEST_F(MemoryLinkTest, NullModemWiring) {
  make({});
  struct Case {
    bool dtr, rts;
    ModemLines far_sees;
  };
  const Case cases[] = {
      {false, false, {.cts = false, .dsr = false, .dcd = false, .ri = false}},
      {true, false, {.cts = false, .dsr = true, .dcd = true, .ri = false}},
      {false, true, {.cts = true, .dsr = false, .dcd = false, .ri = false}},
      {true, true, {.cts = true, .dsr = true, .dcd = true, .ri = false}},
  };
  for (Side from : {Side::a, Side::b}) {
    Endpoint& near = link->side(from);
    Endpoint& far = link->side(from == Side::a ? Side::b : Side::a);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "from " << (from == Side::a ? "A" : "B") << " dtr "
                                      << c.dtr << " rts " << c.rts);
      far.lines_changed().clear();
      near.lines_changed().clear();
      const ModemLines before = far.modem_lines();
      near.set_dtr(c.dtr);
      near.set_rts(c.rts);
      EXPECT_EQ(far.modem_lines(), c.far_sees);
      EXPECT_EQ(far.lines_changed().is_set(), !(before == c.far_sees));
      EXPECT_FALSE(near.lines_changed().is_set());
    }
    near.set_dtr(false);
    near.set_rts(false);
  }
}

TEST_F(MemoryLinkTest, CarriesBytesBothWaysAtThePortRate) {
  make({.a = {.bits_per_second = 9600, .transmit_buffer_bytes = 4096},
        .b = {.bits_per_second = 9600, .transmit_buffer_bytes = 4096}});
  raise_all();
  const auto data = counting_bytes(960);
  ASSERT_EQ(link->a().send(data), data.size());
  ASSERT_EQ(link->b().send(data), data.size());
  EXPECT_FALSE(link->b().readable().is_set());
  // 960 bytes at 9600 bit/s take one second.
  world.run(LineModel::wire_time_us(data.size() - 1, 9600));
  EXPECT_EQ(link->b().received_count(), data.size() - 1);
  world.run(s_to_us(1));
  EXPECT_TRUE(link->b().readable().is_set());
  EXPECT_EQ(take_all(link->b()), data);
  EXPECT_EQ(take_all(link->a()), data);
  EXPECT_FALSE(link->b().readable().is_set());
  EXPECT_EQ(link->a().take_errors(), 0);
  EXPECT_EQ(link->b().take_errors(), 0);
}

TEST_F(MemoryLinkTest, TransmitBufferIsFiniteAndRefills) {
  make({.a = {.transmit_buffer_bytes = 16}});
  raise_all();
  const auto data = counting_bytes(40);
  EXPECT_EQ(link->a().send(data), 16u);
  // The first byte went onto the wire at once.
  EXPECT_EQ(link->a().send_room(), 1u);
  EXPECT_EQ(link->a().send_pending(), 15u);
  EXPECT_TRUE(link->a().writable().is_set());
  EXPECT_EQ(link->a().send(std::span(data).subspan(16)), 1u);
  EXPECT_EQ(link->a().send_room(), 0u);
  EXPECT_EQ(link->a().send_pending(), 16u);
  EXPECT_FALSE(link->a().writable().is_set());
  world.run_for(byte_us(9600));
  EXPECT_TRUE(link->a().writable().is_set());
  EXPECT_EQ(link->a().send_room(), 1u);
  EXPECT_EQ(link->a().send_pending(), 15u);
  world.run_for(16 * byte_us(9600));
  EXPECT_EQ(link->a().send_pending(), 0u);
}

TEST_F(MemoryLinkTest, FlowControlHoldsAndReleases) {
  make({.a = {.bits_per_second = 2400}, .b = {.bits_per_second = 2400}});
  link->a().set_rts(true);
  link->b().set_rts(false);  // B asks A to hold
  const auto data = counting_bytes(100);
  ASSERT_EQ(link->a().send(data), data.size());
  EXPECT_FALSE(link->a().modem_lines().cts);
  world.run_for(s_to_us(2));
  EXPECT_EQ(link->b().received_count(), 0u);
  EXPECT_EQ(link->a().send_room(), 256u - data.size());

  link->b().set_rts(true);
  EXPECT_TRUE(link->a().modem_lines().cts);
  world.run_for(30 * byte_us(2400));
  EXPECT_EQ(link->b().received_count(), 30u);

  // Lowering RTS stops the flow after the byte that is already on the wire.
  world.run_for(byte_us(2400) / 2);
  link->b().set_rts(false);
  world.run_for(s_to_us(2));
  EXPECT_EQ(link->b().received_count(), 31u);

  link->b().set_rts(true);
  world.run_for(s_to_us(2));
  EXPECT_EQ(take_all(link->b()), data);
}

TEST_F(MemoryLinkTest, WithoutFlowControlRtsIsIgnored) {
  make({.a = {.flow_control = false}});
  link->b().set_rts(false);
  const auto data = counting_bytes(50);
  ASSERT_EQ(link->a().send(data), data.size());
  world.run_for(s_to_us(1));
  EXPECT_EQ(take_all(link->b()), data);

  // And switching it on holds the rest.
  link->set_flow_control(Side::a, true);
  ASSERT_EQ(link->a().send(data), data.size());
  world.run_for(s_to_us(1));
  EXPECT_EQ(link->b().received_count(), 0u);
}

TEST_F(MemoryLinkTest, FullReceiveBufferOverruns) {
  make({.b = {.receive_buffer_bytes = 16}});
  raise_all();
  const auto data = counting_bytes(40);
  ASSERT_EQ(link->a().send(data), data.size());
  world.run_for(s_to_us(1));
  EXPECT_EQ(link->b().received_count(), 16u);
  EXPECT_EQ(link->line_from(Side::a).counts().bytes_delivered, 40u);
  EXPECT_EQ(link->b().take_errors(), line_error::overrun);
  EXPECT_EQ(link->b().take_errors(), 0) << "reading the errors clears them";
  const auto got = take_all(link->b());
  EXPECT_EQ(got, std::vector<std::uint8_t>(data.begin(), data.begin() + 16));

  // Room again: the next bytes come through clean.
  ASSERT_EQ(link->a().send(std::span(data).first(8)), 8u);
  world.run_for(s_to_us(1));
  EXPECT_EQ(take_all(link->b()), std::vector<std::uint8_t>(data.begin(), data.begin() + 8));
  EXPECT_EQ(link->b().take_errors(), 0);
}

TEST_F(MemoryLinkTest, RateMismatchGivesFramingErrors) {
  struct Case {
    std::uint32_t a_rate, b_rate;
  };
  const Case cases[] = {{9600, 2400}, {2400, 9600}, {1200, 38400}, {19200, 19200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a_rate << " -> " << c.b_rate);
    make({.a = {.bits_per_second = c.a_rate}, .b = {.bits_per_second = c.b_rate}});
    raise_all();
    const auto data = counting_bytes(64);
    ASSERT_EQ(link->a().send(data), data.size());
    world.run_for(s_to_us(1));
    const auto got = take_all(link->b());
    ASSERT_EQ(got.size(), data.size());
    const bool mismatch = c.a_rate != c.b_rate;
    EXPECT_EQ(link->b().take_errors(), mismatch ? line_error::framing : 0);
    int same = 0;
    for (std::size_t i = 0; i < got.size(); ++i) same += got[i] == data[i];
    if (mismatch) {
      EXPECT_LT(same, 8) << "a byte at the wrong rate arrives as garbage";
    } else {
      EXPECT_EQ(same, 64);
    }

    // The receiver switching to the sender's rate gets clean bytes.
    link->b().set_rate(c.a_rate);
    ASSERT_EQ(link->a().send(data), data.size());
    world.run_for(s_to_us(1));
    EXPECT_EQ(take_all(link->b()), data);
    EXPECT_EQ(link->b().take_errors(), 0);
  }
}

TEST_F(MemoryLinkTest, NoiseOnTheStopBitShowsAsFramingError) {
  MemoryLinkOptions options;
  options.a_to_b.faults.bit_error_rate = 0.05;
  make(options);
  raise_all();
  const auto data = counting_bytes(200);
  ASSERT_EQ(link->a().send(data), data.size());
  world.run_for(s_to_us(1));
  EXPECT_NE(take_all(link->b()), data);
  EXPECT_EQ(link->b().take_errors() & line_error::framing, line_error::framing) << "seed " << seed;
  EXPECT_GT(link->line_from(Side::a).counts().bits_flipped, 0u);
  EXPECT_EQ(link->line_from(Side::b).counts().bits_flipped, 0u);
}

// Several machines pass bytes around a ring of noisy links; each records what
// it receives, when, and with which errors. The trace of a run is a function
// of the seed alone.
struct TraceEntry {
  micros at_us;
  int machine;
  std::uint8_t byte;
  std::uint8_t errors;
  bool operator==(const TraceEntry&) const = default;
};

std::vector<TraceEntry> run_ring(std::uint64_t seed) {
  constexpr int machines = 3;
  loop::VirtualWorld world(loop::VirtualWorld::Options{.seed = seed});
  std::vector<std::unique_ptr<MemoryLink>> links;
  for (int i = 0; i < machines; ++i) {
    MemoryLinkOptions options;
    options.a = {.bits_per_second = 2400, .transmit_buffer_bytes = 32, .receive_buffer_bytes = 64};
    options.b = options.a;
    const LineModelOptions noisy{.latency_us = loop::ms_to_us(5 + 10 * i),
                                 .faults = {.bit_error_rate = 2e-3,
                                            .drop_probability = 2e-3,
                                            .burst_start_probability = 1e-3,
                                            .burst_length_bytes_min = 2,
                                            .burst_length_bytes_max = 6}};
    options.a_to_b = noisy;
    options.b_to_a = noisy;
    links.push_back(std::make_unique<MemoryLink>(world, options, world.rng().fork()));
  }

  std::vector<TraceEntry> trace;
  const micros send_until_us = s_to_us(4);
  const micros end_us = s_to_us(6);
  for (int m = 0; m < machines; ++m) {
    // Machine m sends on side A of link m and receives on side B of link m-1.
    Endpoint& out = links[m]->a();
    Endpoint& in = links[(m + machines - 1) % machines]->b();
    loop::Rng rng = world.rng().fork();
    world.spawn("station " + std::to_string(m),
                [&world, &trace, &out, &in, rng, m, send_until_us, end_us]() mutable {
                  out.set_dtr(true);
                  in.set_dtr(true);
                  in.set_rts(true);
                  micros next_send_us = world.now_us() + static_cast<micros>(rng.below(50000));
                  while (world.now_us() < end_us) {
                    if (world.now_us() >= next_send_us && world.now_us() < send_until_us) {
                      std::array<std::uint8_t, 24> burst{};
                      const std::size_t n = 1 + rng.below(burst.size());
                      for (std::size_t i = 0; i < n; ++i)
                        burst[i] = static_cast<std::uint8_t>(rng.below(256));
                      out.send(std::span(burst).first(n));
                      next_send_us = world.now_us() + static_cast<micros>(rng.between(1000, 80000));
                    }
                    const micros wake_us =
                        world.now_us() < send_until_us ? std::min(next_send_us, end_us) : end_us;
                    if (!world.wait(wake_us, &in.readable())) continue;
                    if (rng.chance(0.7)) {
                      std::array<std::uint8_t, 16> got{};
                      const std::size_t n = in.receive(got);
                      const std::uint8_t errors = in.take_errors();
                      for (std::size_t i = 0; i < n; ++i)
                        trace.push_back({world.now_us(), m, got[i], errors});
                    } else {
                      // Reading late now and then lets the receive buffer overrun.
                      world.sleep_for(static_cast<micros>(rng.between(1000, 30000)));
                    }
                  }
                });
  }
  const loop::RunStatus status = world.run();
  EXPECT_EQ(status, loop::RunStatus::finished) << world.stuck_report();
  return trace;
}

TEST(MemoryLinkSimulation, SameSeedSameTraceOtherSeedOtherTrace) {
  const std::uint64_t seed = loop::test_seed(2024);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const auto first = run_ring(seed);
  const auto second = run_ring(seed);
  ASSERT_GT(first.size(), 500u);
  EXPECT_EQ(first, second);
  // The noise did something: some bytes came with errors.
  int with_errors = 0;
  for (const TraceEntry& e : first) with_errors += e.errors != 0;
  EXPECT_GT(with_errors, 0);
  EXPECT_NE(run_ring(seed + 1), first);
}

// The same link on the real-time loop: only Timers and Events, no virtual
// time. Nothing here depends on how fast the machine is; the deadline only
// keeps a broken link from hanging the test.
TEST(MemoryLinkRealTime, CarriesBytesOnTheRealLoop) {
  loop::RealLoop real;
  MemoryLink link(real,
                  {.a = {.bits_per_second = 115200, .transmit_buffer_bytes = 64},
                   .b = {.bits_per_second = 115200}},
                  loop::Rng(5));
  link.b().set_rts(true);
  const auto data = counting_bytes(300);
  std::size_t sent = 0;
  std::vector<std::uint8_t> got;
  const micros give_up_us = real.now_us() + s_to_us(20);
  while (got.size() < data.size() && real.now_us() < give_up_us) {
    sent += link.a().send(std::span(data).subspan(sent));
    real.wait(give_up_us, &link.b().readable());
    const auto chunk = take_all(link.b());
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace qrv::line

namespace qrv::line {

// On real time a timer fires a little after its due time. Bytes handed over
// as the wire goes free must still follow each other back to back from the
// planned end of the previous stop bit, or every late wake-up would slow the
// line down: one run for the whole stream.
TEST(LineModelRealTime, LateTimersDoNotBreakTheRun) {
  loop::RealLoop real;
  std::size_t delivered = 0;
  LineModelOptions options;
  options.bits_per_second = 115200;
  LineModel model(real, options, loop::Rng(1), [&](const LineArrival&) { ++delivered; });
  constexpr std::size_t total = 300;
  std::size_t put = 1;
  model.set_idle_listener([&] {
    if (put < total) {
      model.put(static_cast<std::uint8_t>(put));
      ++put;
    }
  });
  model.put(0);
  loop::Event never(real, "never");
  while (delivered < total) real.wait(real.now_us() + loop::ms_to_us(10), &never);
  EXPECT_EQ(model.counts().runs, 1u);
}

}  // namespace qrv::line

namespace qrv::line {

// On real time a wire's timers are device clocks: the bytes of a run are
// handled in groups, the process waking once per step of the loop's device
// grid rather than once per byte (counted as the times the thread goes to
// sleep), and yet no byte arrives before its planned time and the run stays
// one run.
TEST(LineModelRealTime, WakesOncePerGridStepAndNoByteArrivesEarly) {
  loop::RealLoop real;
  constexpr std::uint32_t rate = 115200;
  constexpr loop::micros latency_us = 5000;
  constexpr std::size_t total = 1000;
  std::vector<loop::micros> arrived_us;
  loop::Event all_arrived(real, "all arrived");
  LineModelOptions options;
  options.bits_per_second = rate;
  options.latency_us = latency_us;
  LineModel model(real, options, loop::Rng(1), [&](const LineArrival&) {
    arrived_us.push_back(real.now_us());
    if (arrived_us.size() == total) all_arrived.set();
  });
  std::size_t put = 1;
  model.set_idle_listener([&] {
    if (put < total) model.put(static_cast<std::uint8_t>(put++));
  });
  const auto sleeps = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  };
  const long sleeps_before = sleeps();
  const loop::micros start_us = real.now_us();
  model.put(0);
  real.wait(start_us + loop::s_to_us(20), &all_arrived);
  const long slept = sleeps() - sleeps_before;
  const loop::micros took_us = real.now_us() - start_us;

  ASSERT_EQ(arrived_us.size(), total);
  EXPECT_EQ(model.counts().runs, 1u);
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_GE(arrived_us[i], start_us + LineModel::wire_time_us(i + 1, rate) + latency_us)
        << "byte " << i;
  }
  EXPECT_LE(slept, took_us / loop::RealLoop::device_grid_us + 4) << "in " << took_us << " us";
}

}  // namespace qrv::line
