// The 8250 UARTs of the PC model, through their ports, with a memory link as
// the cable: the divisor latch, the shared data offset, the read-to-clear
// status bits, the interrupt causes and their priority, OUT2, the timing of
// the transmitter, and the modem-control lines both ways.
#include "testing/pc/uart_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/line/line_model.h"
#include "platform/line/memory_link.h"
#include "platform/loop/virtual_world.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {
namespace {

using loop::micros;
namespace uart = pc::uart;
namespace lsr_bits = pc::uart::lsr_bits;
namespace msr_bits = pc::uart::msr_bits;
namespace iir_bits = pc::uart::iir_bits;

constexpr std::uint16_t base = 0x3F8;

// COM1 of a model on one side of a memory link; the test holds the far side.
class UartModelTest : public ::testing::Test {
 protected:
  UartModelTest() {
    model.attach_com(1, &link.a());
    far().set_rts(true);  // the far side takes our bytes
  }
  // The body runs while model and link both still exist, so the port lets go of its endpoint
  // before either is destroyed.
  ~UartModelTest() override { model.attach_com(1, nullptr); }

  line::Endpoint& far() { return link.b(); }
  std::uint8_t in(std::uint8_t offset) { return model.in8(std::uint16_t(base + offset)); }
  void out(std::uint8_t offset, std::uint8_t value) {
    model.out8(std::uint16_t(base + offset), value);
  }
  // While the latch bit is set, offsets 0 and 1 reach the divisor instead of the data and IER. The
  // last write closes the latch and selects eight data bits; without it, later data writes would
  // change the divisor. For 384, 0180h, the low byte is 80h and the high byte 01h.
  void set_divisor(std::uint16_t divisor) {
    out(uart::lcr, uart::lcr_bits::divisor_latch);
    out(uart::dll, std::uint8_t(divisor));
    out(uart::dlm, std::uint8_t(divisor >> 8));
    out(uart::lcr, uart::lcr_bits::eight_data_bits);
  }
  // Bytes from the far side, at its rate.
  void far_sends(std::vector<std::uint8_t> bytes) { ASSERT_EQ(far().send(bytes), bytes.size()); }
  // Takes everything that has arrived, so a second call returns only newer bytes. The final resize
  // trims the buffer to what was really handed over.
  std::vector<std::uint8_t> far_received() {
    std::vector<std::uint8_t> out(far().received_count());
    out.resize(far().receive(out));
    return out;
  }
  void pass(micros us) { world.sleep_for(us); }

  loop::VirtualWorld world;
  // The fixed seed makes each run of the link repeat the same way.
  line::MemoryLink link{world, {}, loop::Rng(5)};
  PcModel model{world};
};

TEST_F(UartModelTest, TheDivisorLatchTakesOffsets0And1AndSetsTheRate) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t low, high;
    std::uint32_t rate;
  };
  // The rate is 115200 divided by the divisor: 115200 / 12 = 9600 and 115200 / 384 = 300.
  const Case cases[] = {
      {3, 0x03, 0x00, 38400}, {12, 0x0C, 0x00, 9600}, {384, 0x80, 0x01, 300}, {1, 1, 0, 115200}};
  for (const Case& c : cases) {
    // IER shares offset 1 with the high divisor byte, so a known value goes in first to show
    // whether a latch write leaks into it.
    out(uart::ier, 0x05);
    set_divisor(c.divisor);
    out(uart::lcr, uart::lcr_bits::divisor_latch);
    EXPECT_EQ(in(uart::dll), c.low) << c.divisor;
    EXPECT_EQ(in(uart::dlm), c.high) << c.divisor;
    out(uart::lcr, uart::lcr_bits::eight_data_bits);
    EXPECT_EQ(in(uart::ier), 0x05) << "IER is untouched by the latch";
    EXPECT_EQ(model.com(1).rate_bps(), c.rate);
    EXPECT_EQ(link.a().rate(), c.rate) << "the rate reaches the line when the latch closes";
  }
  // Even at 300 bit/s a ten-bit byte takes about 33 ms, so a stray one would have arrived by now.
  pass(loop::ms_to_us(100));
  EXPECT_TRUE(far_received().empty()) << "divisor bytes are not data";
}

TEST_F(UartModelTest, Offset0IsTheReceiverWhenReadAndTheTransmitterWhenWritten) {
  set_divisor(12);
  out(uart::mcr, uart::mcr_bits::dtr | uart::mcr_bits::rts);
  out(uart::tx, 'A');
  far_sends({'B'});
  pass(loop::ms_to_us(5));
  EXPECT_EQ(far_received(), std::vector<std::uint8_t>{'A'});
  EXPECT_TRUE(in(uart::lsr)&lsr_bits::data_ready);
  EXPECT_EQ(in(uart::rx), 'B');
  EXPECT_FALSE(in(uart::lsr)&lsr_bits::data_ready) << "reading the buffer clears data ready";
}

TEST_F(UartModelTest, TheTransmitterHoldingRegisterEmptiesAfterEachByteTime) {
  set_divisor(12);  // 9600 bit/s: 1042 us a byte
  // Start bit, eight data bits and stop bit make 10 bits; 10 / 9600 s is 1041.67 us, rounded up
  // here.
  const micros byte_us = 1042;
  // The mask 60h covers two bits: holding register empty (20h) and transmitter wholly idle (40h).
  // The status is read from the model directly, not through the port.
  EXPECT_EQ(model.com(1).lsr() & 0x60, 0x60);
  out(uart::tx, 1);
  EXPECT_EQ(model.com(1).lsr() & 0x60, lsr_bits::thr_empty) << "the first moved on at once";
  out(uart::tx, 2);
  EXPECT_EQ(model.com(1).lsr() & 0x60, 0) << "the second waits in the holding register";
  // One microsecond before the first byte ends both registers are still occupied. At 1042 us the
  // second byte moves on and frees the holding register, and one more byte time leaves the
  // transmitter idle.
  pass(byte_us - 1);
  EXPECT_EQ(model.com(1).lsr() & 0x60, 0);
  pass(1);
  EXPECT_EQ(model.com(1).lsr() & 0x60, lsr_bits::thr_empty);
  pass(byte_us);
  EXPECT_EQ(model.com(1).lsr() & 0x60, 0x60) << "both sent";
  EXPECT_EQ(model.com(1).bytes_sent(), 2u);
  pass(loop::ms_to_us(5));
  EXPECT_EQ(far_received(), (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(UartModelTest, LineErrorsShowOnceInLsrAndAnOverrunKeepsTheNewerByte) {
  set_divisor(12);
  out(uart::mcr, uart::mcr_bits::rts);
  // Nobody reads between the two bytes, so the second replaces the first in the receive buffer.
  far_sends({0x41, 0x42});
  pass(loop::ms_to_us(5));
  EXPECT_EQ(in(uart::lsr)&0x1F, lsr_bits::data_ready | lsr_bits::overrun);
  // Only the error bit goes; data ready stays until the buffer itself is read.
  EXPECT_EQ(in(uart::lsr)&0x1F, lsr_bits::data_ready) << "read clears the error bits";
  EXPECT_EQ(in(uart::rx), 0x42);
  // The model's own count is not reset by reading LSR.
  EXPECT_EQ(model.com(1).overruns(), 1u);

  far().set_rate(1200);  // the far side at another rate: framing errors
  far_sends({0x55});
  // At 1200 bit/s one byte lasts about 8.3 ms, so the wait must be longer than in the 9600 bit/s
  // tests.
  pass(loop::ms_to_us(20));
  EXPECT_TRUE(in(uart::lsr)&lsr_bits::framing_error);
  EXPECT_FALSE(in(uart::lsr)&lsr_bits::framing_error);
}

TEST_F(UartModelTest, ModemStatusChangeBitsShowOnceAndTheLinesStay) {
  far().set_rts(false);
  // Throws away the change bits left by the fixture and by the line above, so that the next read
  // shows one change only.
  in(uart::msr);
  far().set_rts(true);
  EXPECT_EQ(in(uart::msr), msr_bits::cts | msr_bits::delta_cts);
  EXPECT_EQ(in(uart::msr), msr_bits::cts);
  far().set_dtr(true);  // DSR and DCD on a null-modem cable
  EXPECT_EQ(in(uart::msr), msr_bits::cts | msr_bits::dsr | msr_bits::dcd | msr_bits::delta_dsr |
                               msr_bits::delta_dcd);
  // Both lines fall before MSR is read, so the change bits add up: all three show together, with
  // the levels already 0.
  far().set_dtr(false);
  far().set_rts(false);
  EXPECT_EQ(in(uart::msr), msr_bits::delta_cts | msr_bits::delta_dsr | msr_bits::delta_dcd);
  EXPECT_EQ(in(uart::msr), 0);
}

TEST_F(UartModelTest, DtrAndRtsReachTheFarSide) {
  struct Case {
    std::uint8_t mcr;
    bool cts, dsr;  // as the far side sees them
  };
  // The cable crosses the lines: our DTR (01h) is the far side's DSR, and our RTS (02h) its CTS.
  // 0Bh adds OUT2, which the far side does not see.
  const Case cases[] = {
      {0x00, false, false}, {0x01, false, true}, {0x02, true, false}, {0x0B, true, true}};
  for (const Case& c : cases) {
    out(uart::mcr, c.mcr);
    EXPECT_EQ(in(uart::mcr), c.mcr);
    EXPECT_EQ(far().modem_lines().cts, c.cts) << int(c.mcr);
    EXPECT_EQ(far().modem_lines().dsr, c.dsr) << int(c.mcr);
  }
  // 13h is DTR and RTS plus bit 4, the loopback bit.
  EXPECT_THROW(out(uart::mcr, 0x13), PcModelFault) << "loopback is not modelled";
}

TEST_F(UartModelTest, InterruptCausesComeInTheirOrderOfPriority) {
  set_divisor(12);
  out(uart::mcr, uart::mcr_bits::rts);
  // Drops the CTS change left over from the fixture, so that the modem-status cause further down
  // comes from this test's own change.
  in(uart::msr);
  EXPECT_EQ(in(uart::iir), iir_bits::no_interrupt);
  // Every cause at once: an overrun (line status), a byte (received data),
  // the empty holding register, a CTS change (modem status).
  far_sends({1, 2});
  pass(loop::ms_to_us(5));
  far().set_rts(false);
  // The conditions built up while IER was 0. Enabling them together makes all four pending, and
  // IIR then reports just the highest. Each is cleared its own way: line status by reading LSR,
  // received data by reading the buffer, the empty register by reading IIR, modem status by
  // reading MSR.
  out(uart::ier, uart::ier_bits::all);
  EXPECT_EQ(in(uart::iir), iir_bits::line_status);
  in(uart::lsr);
  EXPECT_EQ(in(uart::iir), iir_bits::received_data);
  // One read is enough, because the overrun left a single byte in the buffer.
  in(uart::rx);
  EXPECT_EQ(in(uart::iir), iir_bits::thr_empty);
  EXPECT_EQ(in(uart::iir), iir_bits::modem_status) << "reading IIR cleared the empty register";
  in(uart::msr);
  EXPECT_EQ(in(uart::iir), iir_bits::no_interrupt);
  // A byte written and sent raises "empty" again, once the holding
  // register is free.
  out(uart::tx, 'x');
  // No wait is needed: the idle transmitter takes the byte at once, so the holding register is
  // free again already.
  EXPECT_EQ(in(uart::iir), iir_bits::thr_empty);
  EXPECT_EQ(in(uart::iir), iir_bits::no_interrupt);
  out(uart::ier, 0);
  far_sends({3});
  pass(loop::ms_to_us(5));
  EXPECT_EQ(in(uart::iir), iir_bits::no_interrupt) << "causes not enabled are not reported";
}

TEST_F(UartModelTest, Out2ConnectsTheInterruptLineToThe8259) {
  set_divisor(12);
  out(uart::ier, uart::ier_bits::received_data);
  out(uart::mcr, uart::mcr_bits::dtr | uart::mcr_bits::rts);
  far_sends({7});
  pass(loop::ms_to_us(5));
  // The cause shows in IIR whatever OUT2 is; OUT2 only decides whether it reaches the interrupt
  // line. Bit 4 of the 8259's requests, 10h, is IRQ 4.
  EXPECT_EQ(in(uart::iir), iir_bits::received_data);
  EXPECT_FALSE(model.com(1).interrupt_line());
  EXPECT_EQ(model.pic().requests() & 0x10, 0) << "OUT2 off: no request";
  // The byte is already waiting, so the line rises as soon as OUT2 is set, without a new arrival.
  out(uart::mcr, uart::mcr_bits::dtr | uart::mcr_bits::rts | uart::mcr_bits::out2);
  EXPECT_TRUE(model.com(1).interrupt_line());
  EXPECT_EQ(model.pic().requests() & 0x10, 0x10) << "IRQ 4 requested (masked at the 8259)";
  in(uart::rx);
  EXPECT_EQ(model.pic().requests() & 0x10, 0) << "the line fell with the cause";
}

// An endpoint that hands over everything it is given at once, as the
// virtual modem does when its port is not paced.
class BurstEndpoint final : public line::Endpoint {
 public:
  explicit BurstEndpoint(loop::Loop& loop)
      : readable_(loop, "burst readable"),
        writable_(loop, "burst writable"),
        lines_(loop, "burst lines") {}
  // Nothing here paces the bytes: the whole burst can be taken at once, so any spacing a test sees
  // comes from the UART model.
  void arrive(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
      waiting_.push_back(b);
      readable_.set();
    }
  }
  // Accepts all the data and discards it, so a port attached here is never held up when it sends.
  std::size_t send(std::span<const std::uint8_t> data) override { return data.size(); }
  std::size_t send_room() const override { return 1024; }
  // Hands out the oldest bytes first, as many as fit. The readable event is cleared only when
  // nothing is left, so a reader that takes one byte at a time is still told about the rest.
  std::size_t receive(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), waiting_.size());
    std::copy_n(waiting_.begin(), n, out.begin());
    waiting_.erase(waiting_.begin(), waiting_.begin() + long(n));
    if (waiting_.empty()) readable_.clear();
    return n;
  }
  std::size_t received_count() const override { return waiting_.size(); }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  line::ModemLines modem_lines() const override { return {}; }
  // The rate is only remembered; it does not slow the delivery.
  void set_rate(std::uint32_t bits_per_second) override { rate_ = bits_per_second; }
  std::uint32_t rate() const override { return rate_; }
  std::uint8_t take_errors() override { return 0; }
  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_; }
  std::string describe() const override { return "burst"; }

 private:
  std::vector<std::uint8_t> waiting_;
  std::uint32_t rate_ = 9600;
  loop::Event readable_, writable_, lines_;
};

TEST_F(UartModelTest, BytesHandedOverAtOnceComeInOnePerByteTime) {
  BurstEndpoint burst(world);
  model.attach_com(2, &burst);
  const std::uint16_t com2 = 0x2F8;
  model.out8(com2 + uart::lcr, uart::lcr_bits::divisor_latch);
  // Only the low byte is written, so the high byte must be 0 already for the divisor to be 12,
  // 9600 bit/s.
  model.out8(com2 + uart::dll, 12);
  model.out8(com2 + uart::lcr, uart::lcr_bits::eight_data_bits);
  burst.arrive({'O', 'K', '\r', '\n'});
  std::vector<std::uint8_t> got;
  std::vector<micros> at;
  const micros start = world.now_us();
  // The loop does not sleep, so virtual time has to move on through the port reads themselves. The
  // 10 ms limit ends it if a byte goes missing; four bytes need little more than 3 ms.
  while (got.size() < 4 && world.now_us() - start < loop::ms_to_us(10)) {
    if (model.in8(com2 + uart::lsr) & lsr_bits::data_ready) {
      got.push_back(model.in8(com2 + uart::rx));
      at.push_back(world.now_us() - start);
    }
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{'O', 'K', '\r', '\n'}));
  // The first byte is there at once, and each later one follows a byte time behind: 1041, 2 x 1041
  // = 2082, 3 x 1041 = 3123. Delivered faster, they would overrun the one-byte buffer.
  EXPECT_EQ(at, (std::vector<micros>{0, 1041, 2082, 3123}));
  EXPECT_EQ(model.com(2).overruns(), 0u);
  // burst is a local and goes before the fixture's model does, so the port must drop its pointer
  // here.
  model.attach_com(2, nullptr);
}

TEST_F(UartModelTest, FourPortsAtTheirAddressesAndInterruptLines) {
  for (int n = 1; n <= 4; ++n) {
    const std::uint16_t port_base = PcModel::com_base[std::size_t(n - 1)];
    // Each port gets its own value, 41h to 44h, and all are written before any is read back, so
    // two ports answering at one address would show.
    model.out8(std::uint16_t(port_base + uart::scr), std::uint8_t(0x40 + n));
    // FCR is written at the same offset where IIR is read. The model records the value, but the
    // IIR read below must not change because of it.
    model.out8(std::uint16_t(port_base + uart::fcr), 0x07);
  }
  for (int n = 1; n <= 4; ++n) {
    const std::uint16_t port_base = PcModel::com_base[std::size_t(n - 1)];
    EXPECT_EQ(model.in8(std::uint16_t(port_base + uart::scr)), 0x40 + n);
    EXPECT_EQ(model.com(n).fcr_written(), 0x07);
    EXPECT_EQ(model.in8(std::uint16_t(port_base + uart::iir)), iir_bits::no_interrupt)
        << "no FIFO: the FIFO bits of IIR stay clear";
  }
  EXPECT_EQ(PcModel::com_irq, (std::array<std::uint8_t, 4>{4, 3, 5, 5}));
  // COM3 and COM4 share IRQ 5: either one raises it.
  model.out8(0x2E8 + uart::ier, uart::ier_bits::thr_empty);
  // The holding register is empty, so enabling that cause makes it pending without any byte sent,
  // and OUT2 lets it through. IRQ 5 is bit 5 of the requests, 20h.
  model.out8(0x2E8 + uart::mcr, uart::mcr_bits::out2);
  EXPECT_EQ(model.pic().requests() & 0x20, 0x20);
  // Ports are numbered 1 to 4; a number above that is a fault.
  EXPECT_THROW(model.com(5), PcModelFault);
}

}  // namespace
}  // namespace qrv::testing
