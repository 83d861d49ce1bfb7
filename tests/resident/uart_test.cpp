// The resident station's UART driver on the host model of the PC, with a
// memory link as the cable to a far side the test holds: the port table,
// the resting state after installation, reception into the ring by
// interrupt (order, a full ring, line errors), the polled transmission with
// its tick-counted wait for CTS, the divisor, the modem-control lines and the
// shut-down.
#include "resident/uart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "platform/pc/bios_data.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"
#include "resident/hooks.h"
#include "testing/pc/pc_model.h"

namespace qrv::resident {
namespace {

using loop::micros;
using loop::ms_to_us;
using testing::PcModel;
namespace uart = pc::uart;

// A driver runs on a modelled COM port whose line is one side of a memory link, while the test
// plays the far side: it raises modem lines, sends bytes and collects what comes back. The port
// must be installed before reception is switched on. After that, letting virtual time pass
// delivers bytes by interrupt into the ring, and the test drains the ring through the driver. The
// port record is shared by the driver and the test, which picks the port and CTS mask in it and
// reads the count of waiting bytes from it. Since time is virtual, waits can be compared to the
// microsecond.
constexpr micros tick_us = 54925;

// Values step by 7 modulo 256. As 7 is odd, 256 bytes in a row are all different, so a lost or
// swapped byte shows in a comparison.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(from + i * 7);
  return bytes;
}

// Counts the interrupts that reach it (the vector's owner before the driver).
struct Counter {
  int calls = 0;
};
pc::InterruptAction count(void* context, pc::Registers&) {
  ++static_cast<Counter*>(context)->calls;
  return pc::InterruptAction::return_to_caller();
}

// A driver on a port of a model whose COM port of that number is side a of a
// memory link; side b, the far side, is the test's.
struct Rig {
  // The link takes its random numbers from a fork of the world's generator, so one seed fixes the
  // line faults as well as the rest of the run.
  explicit Rig(std::uint64_t seed = 3, line::MemoryLinkOptions options = {})
      : world(loop::VirtualWorld::Options{.seed = seed}),
        link(world, options, world.rng().fork()) {}

  // The far side raises DTR (and RTS, unless `far_rts` is false); the
  // vector's owner before the driver counts what reaches it.
  void install(std::uint8_t number = 1, std::uint8_t cts_mask = 0x10, bool far_rts = true) {
    port_number = number;
    model.attach_com(number, &link.a());
    far().set_dtr(true);
    far().set_rts(far_rts);
    // This fills in the IRQ from which the vector number below is worked out, so it has to come
    // first.
    uart_select_port(record, number);
    record.cts_mask = cts_mask;
    // The counter must own the vector before the driver is installed, so that it is what the
    // driver finds and saves as the previous handler.
    model.set_vector(uart_vector(record.irq), model.bind_interrupt_entry(7, count, &before));
    vector_before = model.vector(uart_vector(record.irq));
    driver.uart_install(record);
  }
  // Call it after install. The default divisor 3 gives 115200 / 3 = 38400 bit/s.
  void receive_on(std::uint16_t divisor = 3) {
    driver.uart_set_divisor(divisor, uart::lcr_bits::eight_data_bits);
    // The far side has to run at the same rate, or its bytes arrive with framing errors.
    link.b().set_rate(uart::divisor_clock_hz / divisor);
    driver.uart_set_rx_buffer(ring, sizeof ring, sizeof ring);
    driver.uart_enable_receive();
  }
  line::Endpoint& far() { return link.b(); }
  testing::UartModel& chip() { return model.com(port_number); }
  std::uint8_t pic_mask() { return model.in8(pc::pic::master_mask); }
  // Empties the far side's receive buffer, so a second call returns just what came in since.
  std::vector<std::uint8_t> far_received() {
    std::vector<std::uint8_t> out(far().received_count());
    out.resize(far().receive(out));
    return out;
  }
  // Bytes come back as 0 to 255 in 16 bits, so a received 0xFF is not mistaken for the -1 of an
  // empty ring.
  std::vector<std::uint8_t> take_ring() {
    std::vector<std::uint8_t> out;
    for (std::int16_t b; (b = driver.uart_get_byte()) >= 0;) out.push_back(std::uint8_t(b));
    return out;
  }

  // The order of the members matters: link and model are built on the world, the hook list on the
  // model, and the driver on the model and the hook list.
  loop::VirtualWorld world;
  line::MemoryLink link;
  PcModel model{world};
  HookList hooks{model};
  UartDriver driver{model, hooks};
  PortRecord record;
  std::uint8_t ring[512] = {};
  std::uint8_t port_number = 1;
  Counter before;
  pc::FarPointer vector_before;
};

// Each test gets a new Rig with the default seed and a line without faults. Tests that need
// several rigs or other options build their own.
class UartDriverTest : public ::testing::Test, protected Rig {};

TEST(UartPorts, ThePortTable) {
  struct Case {
    std::uint8_t port;
    std::uint16_t base, iir_port;
    std::uint8_t irq, vector;
  };
  // The record keeps the address of the IIR, base + 2, and the other registers are found from it.
  // The vector is 8 + IRQ, so IRQ 4 gives 0x0C. Ports 3 and 4 share IRQ 5 and therefore one
  // vector.
  const Case cases[] = {{1, 0x3F8, 0x3FA, 4, 0x0C},
                        {2, 0x2F8, 0x2FA, 3, 0x0B},
                        {3, 0x3E8, 0x3EA, 5, 0x0D},
                        {4, 0x2E8, 0x2EA, 5, 0x0D}};
  for (const Case& c : cases) {
    PortRecord record;
    uart_select_port(record, c.port);
    EXPECT_EQ(record.iir_port, c.iir_port) << int(c.port);
    EXPECT_EQ(uart_register(record, uart::rx), c.base) << int(c.port);
    EXPECT_EQ(uart_register(record, uart::msr), c.base + 6) << int(c.port);
    EXPECT_EQ(record.irq, c.irq) << int(c.port);
    EXPECT_EQ(uart_vector(record.irq), c.vector) << int(c.port);
  }
  const PortRecord fresh;
  EXPECT_EQ(fresh.iir_port, 0x3FA) << "port 1 until the setup says otherwise";
  EXPECT_EQ(fresh.cts_mask, 0x10);
  EXPECT_EQ(fresh.ier_shadow, 0x04);
}

TEST(UartDriver, InstallationLeavesTheUartAtRestAndTheVectorHooked) {
  // Ports 1 and 4 use different IRQs, 4 and 5, so a mask bit or vector fixed to port 1 would fail
  // in the second round.
  for (std::uint8_t number : {std::uint8_t(1), std::uint8_t(4)}) {
    SCOPED_TRACE(number);
    Rig rig;
    rig.install(number);
    EXPECT_EQ(rig.chip().ier(), 0);
    // On a PC, OUT2 gates the UART's interrupt line. With it low and the IER at 0 the chip stays
    // quiet although its IRQ is already unmasked at the controller.
    EXPECT_EQ(rig.chip().mcr(), uart::mcr_bits::dtr | uart::mcr_bits::rts) << "OUT2 off";
    EXPECT_TRUE(rig.far().modem_lines().dsr) << "the modem sees DTR";
    EXPECT_TRUE(rig.far().modem_lines().cts) << "and RTS";
    EXPECT_EQ(rig.pic_mask() & (1 << rig.record.irq), 0) << "the IRQ is unmasked";
    EXPECT_EQ(rig.model.pic().in_service(), 0);
    EXPECT_TRUE(rig.model.interrupts_enabled());
    EXPECT_NE(rig.model.vector(uart_vector(rig.record.irq)), rig.vector_before);
    ASSERT_EQ(rig.hooks.head(), &rig.driver.hook_entry());
    EXPECT_EQ(rig.driver.hook_entry().number, uart_vector(rig.record.irq));
    EXPECT_EQ(rig.driver.hook_entry().previous, rig.vector_before);
    EXPECT_EQ(rig.driver.current_port(), &rig.record);
    EXPECT_EQ(rig.driver.port_count(), 1);
  }
}

TEST_F(UartDriverTest, TheDivisorSplitsIntoItsHighAndLowByte) {
  install();
  struct Case {
    std::uint16_t divisor;
    std::uint8_t line_control;
    std::uint8_t low, high, lcr;
    std::uint32_t rate;
  };
  // 384 is 0x0180, hence low byte 0x80 and high byte 0x01, and 115200 / 384 = 300 bit/s. For
  // 0x1234, which is 4660, the division is cut down to 24. In 0xC3 bit 7 is the divisor latch:
  // left set, it would turn later accesses to the data register into accesses to the divisor.
  const Case cases[] = {
      {3, 0x03, 0x03, 0x00, 0x03, 38400}, {384, 0x03, 0x80, 0x01, 0x03, 300},
      {12, 0x03, 0x0C, 0x00, 0x03, 9600}, {0x1234, 0x03, 0x34, 0x12, 0x03, 24},
      {96, 0xC3, 0x60, 0x00, 0x03, 1200},  // latch and break bits cleared
  };
  for (const Case& c : cases) {
    driver.uart_set_divisor(c.divisor, c.line_control);
    EXPECT_EQ(chip().divisor_low(), c.low) << c.divisor;
    EXPECT_EQ(chip().divisor_high(), c.high) << c.divisor;
    EXPECT_EQ(chip().lcr(), c.lcr) << c.divisor;
    EXPECT_EQ(link.a().rate(), c.rate) << c.divisor;
  }
}

TEST_F(UartDriverTest, BytesArriveInTheRingInOrderAndAnEmptyRingGivesMinusOneAtOnce) {
  // Taken before the installation, so that its pauses are counted and any later wait in the byte
  // reads would show as well.
  const micros start = world.now_us();
  install();
  EXPECT_EQ(world.now_us() - start, 5000) << "the five settling pauses of 1000 steps";
  EXPECT_EQ(driver.uart_get_byte(), -1);
  receive_on();
  EXPECT_EQ(chip().ier(), uart::ier_bits::received_data | uart::ier_bits::line_status);
  EXPECT_EQ(chip().mcr(), 0x0B) << "OUT2 added";
  EXPECT_EQ(driver.uart_get_byte(), -1);
  EXPECT_EQ(world.now_us() - start, 5000) << "no wait on an empty ring";

  // 300 is more than the far side's buffer of 256 takes at once, so the last 44 go separately. At
  // 38400 bit/s and 10 bits a byte, 256 bytes need about 67 ms, and the buffer is empty again
  // after the 100 ms.
  const std::vector<std::uint8_t> sent = counting(300);
  ASSERT_EQ(far().send(sent), 256u);  // the far side's transmit buffer
  model.idle_for(ms_to_us(100));
  ASSERT_EQ(far().send({sent.data() + 256, 44}), 44u);
  model.idle_for(ms_to_us(100));
  EXPECT_EQ(record.rx_count, 300);
  EXPECT_EQ(take_ring(), sent);
  EXPECT_EQ(record.rx_count, 0);
  EXPECT_EQ(model.irq_count(4), 300u) << "an interrupt per byte";
  EXPECT_EQ(before.calls, 0) << "the vector's previous owner is never called";
  EXPECT_EQ(model.pic().in_service(), 0) << "every interrupt was acknowledged";
}

TEST_F(UartDriverTest, AFullRingLosesTheNewByteAndKeepsTheWaitingOnesInOrder) {
  install();
  receive_on();
  // Half the ring first, read, so that the full ring wraps around its end.
  const std::vector<std::uint8_t> first = counting(200, 1);
  far().send(first);
  model.idle_for(ms_to_us(100));
  EXPECT_EQ(take_ring(), first);
  // One byte more than the ring's 512 places.
  std::vector<std::uint8_t> flood = counting(513, 9);
  for (std::size_t sent = 0; sent < flood.size();) {
    // The far side accepts only what its buffer has room for, so the rest is offered again after
    // some of it has left.
    sent += far().send({flood.data() + sent, flood.size() - sent});
    model.idle_for(ms_to_us(20));
  }
  model.idle_for(ms_to_us(100));
  EXPECT_EQ(record.rx_count, 512);
  // 713 bytes reached the chip, so the missing one was lost at the full ring and not on the line.
  EXPECT_EQ(chip().bytes_received(), 200u + 513u) << "the 513th byte did arrive";
  // The newest byte is the one expected to be missing; overwriting the oldest would fail the
  // comparison below.
  flood.pop_back();
  EXPECT_EQ(take_ring(), flood);
  // The ring takes bytes again once there is room.
  far().send(std::vector<std::uint8_t>{0xAA, 0xBB});
  model.idle_for(ms_to_us(10));
  EXPECT_EQ(take_ring(), (std::vector<std::uint8_t>{0xAA, 0xBB}));
}

TEST_F(UartDriverTest, ABytesWithALineErrorIsDroppedAndTheNextGoodOneKept) {
  install();
  receive_on();
  // The chip still listens at 38400 bit/s.
  far().set_rate(19200);  // the wrong rate: framing errors
  far().send(std::vector<std::uint8_t>{0x55, 0x66});
  model.idle_for(ms_to_us(10));
  EXPECT_EQ(record.rx_count, 0);
  // Reading the line status register clears its error bits, so finding them clear shows that the
  // handler has read it.
  EXPECT_EQ(chip().lsr() & uart::lsr_bits::errors, 0) << "the handler read the error away";
  far().set_rate(38400);
  far().send(std::vector<std::uint8_t>{0x77});
  model.idle_for(ms_to_us(10));
  EXPECT_EQ(take_ring(), std::vector<std::uint8_t>{0x77});
}

TEST_F(UartDriverTest, PutByteSendsWhenTheTransmitterIsFreeAndCtsIsUp) {
  install();
  receive_on(12);  // 9600 bit/s
  const micros start = world.now_us();
  // The clock starts after the installation, so its settling pauses stay out of the measurement.
  const std::vector<std::uint8_t> bytes = counting(20, 3);
  for (std::uint8_t b : bytes) {
    const std::int16_t status = driver.uart_put_byte(b, 54);
    // The result holds the line status in its high byte and the modem status in its low byte. Bit
    // 15 marks a time-out, so a byte that was sent gives a value that is not negative.
    ASSERT_GE(status, 0);
    EXPECT_TRUE((status >> 8) & uart::lsr_bits::thr_empty);
    // The mask leaves out the low four bits, which record changes of the lines and not their
    // state.
    EXPECT_EQ(status & 0xF0, uart::msr_bits::cts | uart::msr_bits::dsr | uart::msr_bits::dcd);
  }
  // The first two go at once (shift and holding register); each further one
  // waits for a byte time.
  const micros byte_us = 1042;
  EXPECT_EQ(world.now_us() - start, 18 * byte_us);
  // When the last call returns, two bytes are still in the chip and need time to leave.
  model.idle_for(ms_to_us(30));
  EXPECT_EQ(far_received(), bytes);
}

TEST(UartDriver, PutByteWaitsForCtsForItsTicksThenGivesUp) {
  struct Case {
    std::uint8_t cts_mask;
    bool sent;
  };
  // With a mask of 0 no modem line is tested, so the same low CTS holds nothing up.
  for (const Case c : {Case{0x10, false}, Case{0x00, true}}) {
    SCOPED_TRACE(int(c.cts_mask));
    Rig rig;
    rig.install(1, c.cts_mask, false);                            // DSR, but no CTS
    // Without this the link itself could hold the byte back, and its absence at the far end would
    // not show that the driver never sent it.
    rig.link.set_flow_control(line::MemoryLink::Side::a, false);  // the cable carries it regardless
    rig.model.idle_for(12345);                                    // somewhere inside a tick
    const micros start = rig.world.now_us();
    const std::int16_t status = rig.driver.uart_put_byte('Z', 54);
    const micros waited = rig.world.now_us() - start;
    if (c.sent) {
      EXPECT_GE(status, 0);
      EXPECT_EQ(waited, 0);
    } else {
      EXPECT_LT(status, 0);
      // The sum is 0xE0A0. As a signed 16-bit value it is negative, which is how a caller
      // recognises the time-out.
      EXPECT_EQ(std::uint16_t(status), 0x8000 | 0x6000 | 0x20 | 0x80)
          << "LSR empty, MSR DSR and DCD, and the time-out bit";
      // 54 changes of the tick counter, the first after part of a tick.
      EXPECT_GT(waited, 53 * tick_us);
      // The limit counts tick changes and not elapsed time, so the wait falls between 2,911,025
      // and 2,965,950 us, depending on where in a tick it began.
      EXPECT_LE(waited, 54 * tick_us);
    }
    rig.model.idle_for(ms_to_us(10));
    EXPECT_EQ(rig.far_received().size(), c.sent ? 1u : 0u);
  }
}

TEST_F(UartDriverTest, ModemControlSetsDtrAndRtsAndKeepsOut2) {
  install();
  receive_on();
  struct Case {
    std::uint8_t bits;
    std::uint8_t mcr;
  };
  // The result is the low four bits of the argument with OUT2 (0x08) added. So 0x1B loses its
  // loopback bit and becomes 0x0B, and 0x00 still leaves 0x08. If OUT2 fell, received bytes would
  // no longer raise interrupts.
  const Case cases[] = {{0x00, 0x08}, {0x03, 0x0B}, {0x01, 0x09}, {0x1B, 0x0B}, {0xFF, 0x0F}};
  for (const Case& c : cases) {
    driver.uart_set_modem_control(c.bits);
    EXPECT_EQ(chip().mcr(), c.mcr) << int(c.bits);
    EXPECT_EQ(far().modem_lines().dsr, bool(c.mcr & uart::mcr_bits::dtr)) << int(c.bits);
  }
  // DTR low, and reception goes on.
  driver.uart_set_modem_control(0);
  EXPECT_FALSE(far().modem_lines().dsr);
  link.set_flow_control(line::MemoryLink::Side::b, false);  // RTS is low too
  far().send(std::vector<std::uint8_t>{0x31, 0x32});
  model.idle_for(ms_to_us(10));
  EXPECT_EQ(take_ring(), (std::vector<std::uint8_t>{0x31, 0x32}));
}

TEST_F(UartDriverTest, AfterDisableAllThePortIsSilentAndMasked) {
  install();
  receive_on();
  // A non-zero value is written first, so that the 0 found after the shut-down must come from the
  // driver.
  model.out8(uart_register(record, uart::fcr), 0x07);
  far().send(std::vector<std::uint8_t>{1});
  model.idle_for(ms_to_us(10));
  const std::uint64_t interrupts = model.irq_count(4);
  EXPECT_EQ(interrupts, 1u);

  driver.uart_disable_all();
  EXPECT_EQ(chip().ier(), 0);
  EXPECT_EQ(chip().mcr(), 0);
  EXPECT_EQ(chip().fcr_written(), 0);
  EXPECT_EQ(pic_mask() & 0x10, 0x10) << "IRQ 4 masked";
  EXPECT_FALSE(far().modem_lines().dsr) << "the modem sees DTR fall";
  EXPECT_TRUE(model.interrupts_enabled());
  // RTS fell with the rest of the modem control register, so the link must be told to deliver the
  // byte anyway.
  link.set_flow_control(line::MemoryLink::Side::b, false);
  far().send(std::vector<std::uint8_t>{2});
  model.idle_for(ms_to_us(10));
  EXPECT_EQ(model.irq_count(4), interrupts) << "a byte arriving raises no interrupt";
  // No request is left pending either, which would fire as soon as someone unmasked the IRQ.
  EXPECT_EQ(model.pic().requests() & 0x10, 0);
  // The byte received before the shut-down can still be read, and the 2 sent afterwards is not in
  // the ring.
  EXPECT_EQ(take_ring(), std::vector<std::uint8_t>{1});
}

// A station-like run: bytes from a noisy line into the ring, each echoed
// back, the program waiting 50 ms of the delay loop between looks.
std::vector<std::int64_t> echo_run(std::uint64_t seed) {
  line::MemoryLinkOptions options;
  // Faults are set only on the way to the station; the echoes travel back without them.
  options.b_to_a.faults.bit_error_rate = 0.002;
  options.b_to_a.faults.drop_probability = 0.01;
  Rig rig(seed, options);
  rig.install();
  rig.receive_on(12);
  std::vector<std::int64_t> trace;
  const std::vector<std::uint8_t> bytes = counting(600, 1);
  std::size_t offered = 0;
  while (rig.world.now_us() < loop::s_to_us(3)) {
    // Advances by what the far side's buffer accepted, so bytes that were refused are offered
    // again on the next round.
    offered += rig.far().send({bytes.data() + offered, bytes.size() - offered});
    for (std::int16_t b; (b = rig.driver.uart_get_byte()) >= 0;) {
      // The time sits above the low eight bits and the byte in them, so two traces differ if a
      // byte changes or merely comes at another moment.
      trace.push_back(rig.world.now_us() << 8 | b);
      rig.driver.uart_put_byte(std::uint8_t(b), 54);
    }
    rig.model.spin(50'000);
  }
  // The totals at both ends close the trace, so it has two entries more than bytes read.
  trace.push_back(std::int64_t(rig.far().received_count()));
  trace.push_back(std::int64_t(rig.chip().bytes_received()));
  return trace;
}

TEST(UartDriverRun, TheSameSeedGivesTheSameRun) {
  const std::uint64_t seed = loop::test_seed(7);
  const std::vector<std::int64_t> first = echo_run(seed);
  EXPECT_GT(first.size(), 500u) << "seed " << seed;
  // All 600 bytes and the two totals would make 602 entries, so a smaller size means at least one
  // byte was lost.
  EXPECT_LT(first.size(), 602u) << "the noise dropped some bytes; seed " << seed;
  EXPECT_EQ(echo_run(seed), first) << "seed " << seed;
  // Without this check, a run that ignored its seed would pass as repeatable.
  EXPECT_NE(echo_run(seed + 1), first) << "another seed, other noise";
}

}  // namespace
}  // namespace qrv::resident
