// The communications functions and their queue driver, on virtual time, with
// a port joined by an in-memory null-modem cable to a test peer.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/line/memory_link.h"
#include "platform/winapi/comm_port.h"
#include "tests/platform/winapi/fixture.h"

namespace qrv::winapi::testing {
namespace {

// The expected values are written as literals because programs may carry the Windows 3.1 numbers
// instead of the names; a check of one name against another would miss a changed value.
TEST(CommRates, ConstantsHaveTheirClassicValues) {
  EXPECT_EQ(CBR_9600, 0xFF16);
  EXPECT_EQ(CBR_14400, 0xFF17);
  EXPECT_EQ(CBR_19200, 0xFF18);
  EXPECT_EQ(CBR_38400, 0xFF1B);
  EXPECT_EQ(CE_CTSTO, 0x0020);
  EXPECT_EQ(CE_OVERRUN, 0x0002);
  EXPECT_EQ(SETDTR, 5);
  EXPECT_EQ(CLRDTR, 6);
}

// One field carries two notations. Small values are bit/s themselves, so 7200 gives 7200 and 57600
// (0xE100) is still a plain number, while values from CBR_110 upwards are indexes, so 0xFF16 gives
// 9600. An index without a usable rate, such as 0xFF19, gives 0, as do 110 and 0, and SetCommState
// turns such a rate down with IE_BAUDRATE.
TEST(CommRates, BaudRateToBitsPerSecond) {
  const struct {
    UINT baud_rate;
    std::uint32_t bps;
  } cases[] = {
      {CBR_38400, 38400}, {CBR_19200, 19200}, {CBR_14400, 14400},
      {CBR_9600, 9600},   {CBR_4800, 4800},   {CBR_2400, 2400},
      {CBR_1200, 1200},   {CBR_300, 300},     {CBR_56000, 56000},
      {7200, 7200},       {1200, 1200},       {300, 300},
      {57600, 57600},                                  // plain numbers below the indexes are bit/s
      {CBR_110, 0},       {110, 0},           {0, 0},  // below what lines run
      {CBR_128000, 0},    {0xFF19, 0},        {0xFFFF, 0},  // above, or no rate
  };
  for (const auto& c : cases) EXPECT_EQ(CommRateBitsPerSecond(c.baud_rate), c.bps) << c.baud_rate;
}

TEST(BuildCommDCB, ParsesTheDeviceControlString) {
  const struct {
    const char* text;
    // Counts from zero, so "Com2" gives 1. It is the same number that OpenComm returns and that
    // SetCommState uses to find the port.
    BYTE id;
    UINT baud_rate;
    BYTE parity;
    BYTE byte_size;
    BYTE stop_bits;
  } good[] = {
      {"Com2:1200,n,8,1", 1, 1200, NOPARITY, 8, ONESTOPBIT},
      {"COM1:9600,E,7,2", 0, 9600, EVENPARITY, 7, TWOSTOPBITS},
      {"com4: 19200 , o , 8 , 1.5", 3, 19200, ODDPARITY, 8, ONE5STOPBITS},
      {"Com3:96,n,8,1", 2, 9600, NOPARITY, 8, ONESTOPBIT},  // the mode command's short form
      {"Com3:12", 2, 1200, NOPARITY, 8, ONESTOPBIT},        // the rest defaults
      {"Com1:2400,m,8,1,p", 0, 2400, MARKPARITY, 8, ONESTOPBIT},
  };
  for (const auto& c : good) {
    DCB dcb;
    // Set beforehand so that the check for 0 below proves the parser cleared the flag, rather than
    // finding a fresh block's default.
    dcb.fOutxCtsFlow = 1;
    ASSERT_EQ(BuildCommDCB(c.text, &dcb), 0) << c.text;
    EXPECT_EQ(dcb.Id, c.id) << c.text;
    EXPECT_EQ(dcb.BaudRate, c.baud_rate) << c.text;
    EXPECT_EQ(dcb.Parity, c.parity) << c.text;
    EXPECT_EQ(dcb.ByteSize, c.byte_size) << c.text;
    EXPECT_EQ(dcb.StopBits, c.stop_bits) << c.text;
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u) << "flow control starts off";
    EXPECT_EQ(dcb.fBinary, 1u);
  }
  // Nearly every string departs from a valid one in a single place, so a row that is wrongly
  // accepted points at the field whose check failed.
  const char* bad[] = {"Com5:1200,n,8,1",
                       "Lpt1:1200,n,8,1",
                       "Com2",
                       "Com2:",
                       "Com2:abc,n,8,1",
                       "Com2:1200,x,8,1",
                       "Com2:1200,n,9,1",
                       "Com2:1200,n,8,3",
                       "Com2:1200,n,8,1,p,q",
                       "Com2:70000,n,8,1",
                       "Com2:1200,no,8,1"};
  for (const char* text : bad) {
    DCB dcb;
    // A marker no row could produce. If it survives, the parser did not store a rate before it
    // found the fault later in the string.
    dcb.BaudRate = 4242;
    EXPECT_EQ(BuildCommDCB(text, &dcb), -1) << text;
    EXPECT_EQ(dcb.BaudRate, 4242) << "a refused string leaves the block alone: " << text;
  }
}

// Com2 wired to side a of a null-modem link; the test plays side b.
class CommTest : public DesktopTest {
 protected:
  // Index 1 is Com2. The link is declared at the end of the class but is built before this body
  // runs, so its endpoint can be bound here. The cable crosses the lines: the peer's RTS is the
  // port's CTS, so without it a station using CTS flow control could not send.
  CommTest() {
    desktop.comm_ports().bind(1, &link.a());
    peer().set_rts(true);  // the peer is ready to take data
    peer().set_dtr(true);
  }
  // This body runs before the link member is destroyed, so CloseComm, which drops DTR on the
  // endpoint, still has a live one to work on. Tests may therefore end with their port open.
  ~CommTest() override {
    for (int i = 0; i < CommPorts::port_count; ++i) {
      if (desktop.comm_ports().port(i).is_open()) CloseComm(i);
    }
  }
  line::Endpoint& peer() { return link.b(); }
  CommPort& port() { return desktop.comm_ports().port(1); }

  // Opens Com2 as the windowed station does: 8000-byte queues, 1200 bit/s
  // 8N1, hardware flow control with the 5-second CTS time-out.
  int open_like_the_station(bool flow) {
    int cid = OpenComm("Com2", 8000, 8000);
    // A refused open passes its negative code on before any settings are touched, and callers
    // compare the result with 1 where it matters.
    if (cid < 0) return cid;
    DCB dcb;
    EXPECT_EQ(BuildCommDCB("Com2:1200,n,8,1", &dcb), 0);
    // BuildCommDCB leaves flow control off, so with flow false the port ignores CTS and keeps RTS
    // up even when its receive queue is full.
    if (flow) {
      dcb.fOutxCtsFlow = 1;
      dcb.fRtsflow = 1;
      dcb.CtsTimeout = 5000;
    }
    EXPECT_EQ(SetCommState(&dcb), 0);
    // Both ends must agree, or received bytes bring CE_FRAME. Tests that want a mismatch set the
    // peer's rate again after this call.
    peer().set_rate(1200);  // the far side at the same rate
    return cid;
  }

  // Returns once the peer's endpoint has accepted the last byte, not once it has arrived, so
  // callers run the world a little longer before they check. Longer strings also use up virtual
  // time here: at 1200 bit/s a byte of 10 bits takes about 8.3 ms. The line must be able to move,
  // because the loop ends only when everything is accepted.
  void peer_send(const std::string& bytes) {
    std::size_t at = 0;
    // The peer's transmit buffer is small: feed it as it empties.
    std::function<void()> feed = [&] {
      // The size offered is the smaller of the room and the remainder, and the position advances
      // by what send reports as taken, so a partial send neither skips nor repeats bytes.
      while (at < bytes.size() && peer().send_room() > 0) {
        at += peer().send(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                                          std::min(peer().send_room(), bytes.size() - at)));
      }
    };
    feed();
    while (at < bytes.size()) {
      world.run_for(loop::ms_to_us(10));
      feed();
    }
  }

  // Drains what has already arrived and does not advance time. Bytes taken are gone from the peer,
  // so a test that needs the whole stream must join the results of its calls.
  std::string peer_take() {
    std::string out;
    std::uint8_t buf[512];
    while (std::size_t n = peer().receive(buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }

  // Since 7 is odd, each run of 256 positions contains every byte value once, including NUL, and i
  // / 256 shifts the next run by one: position 0 holds 0, position 1 holds 7 and position 256
  // holds 1. A lost, repeated or swapped stretch thus shows up in a comparison, even one of
  // exactly 256 bytes.
  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
  }

  // The fixed seed keeps any random choices in the link the same from run to run.
  line::MemoryLink link{world, line::MemoryLinkOptions{}, loop::Rng(5)};
};

TEST_F(CommTest, PortTableOpensOnlyBoundPortsOnce) {
  EXPECT_EQ(OpenComm("Com1", 8000, 8000), IE_HARDWARE) << "no endpoint: the machine lacks it";
  EXPECT_EQ(OpenComm("Com3", 8000, 8000), IE_HARDWARE);
  // Two kinds of refusal: a name outside Com1 to Com4 is a bad id, while a known name with nothing
  // bound to it is missing hardware.
  EXPECT_EQ(OpenComm("Com5", 8000, 8000), IE_BADID);
  EXPECT_EQ(OpenComm("LPT1", 8000, 8000), IE_BADID);
  EXPECT_FALSE(peer().modem_lines().dsr) << "DTR is low while nobody has the port";
  int cid = OpenComm("COM2:", 8000, 8000);
  EXPECT_EQ(cid, 1);
  EXPECT_TRUE(peer().modem_lines().dsr) << "opening raises DTR";
  EXPECT_TRUE(peer().modem_lines().cts) << "and RTS";
  EXPECT_EQ(OpenComm("Com2", 8000, 8000), IE_OPEN) << "another program has it";
  EXPECT_FALSE(desktop.comm_ports().bind(1, nullptr)) << "an open port keeps its endpoint";
  EXPECT_EQ(CloseComm(cid), 0);
  EXPECT_FALSE(peer().modem_lines().dsr) << "closing drops DTR";
  EXPECT_EQ(CloseComm(cid), IE_NOPEN);
  // On a closed port GetCommError answers CE_MODE, an error-word bit, where CloseComm gives a
  // negative IE_ code. The null pointer means that no COMSTAT is wanted.
  EXPECT_EQ(GetCommError(cid, nullptr), CE_MODE);
  EXPECT_EQ(OpenComm("Com2", 8000, 8000), 1) << "free again";
}

TEST_F(CommTest, SetCommStateAppliesTheRateAndRefusesOtherFraming) {
  int cid = open_like_the_station(true);
  ASSERT_EQ(cid, 1);
  EXPECT_EQ(link.a().rate(), 1200u);
  // The station's divisors and the BaudRate values it sets for them.
  const struct {
    int divisor;
    UINT baud_rate;
  } divisors[] = {{3, CBR_38400}, {6, CBR_19200}, {8, CBR_14400}, {12, CBR_9600}, {16, 7200},
                  {24, 4800},     {48, 2400},     {96, 1200},     {384, 300}};
  // Each pass fetches the current block and changes only the rate, so Id and framing stay valid.
  // The expected rate is 115200 divided by the divisor: 12 gives 9600, and 16 gives 7200, which is
  // passed as a plain number.
  for (const auto& d : divisors) {
    DCB dcb;
    ASSERT_EQ(GetCommState(cid, &dcb), 0);
    dcb.BaudRate = d.baud_rate;
    ASSERT_EQ(SetCommState(&dcb), 0) << d.divisor;
    EXPECT_EQ(link.a().rate(), 115200u / d.divisor) << d.divisor;
  }
  DCB dcb;
  GetCommState(cid, &dcb);
  // Each refusal starts again from the good block, so just one field is wrong at a time.
  DCB refused = dcb;
  refused.ByteSize = 7;
  EXPECT_EQ(SetCommState(&refused), IE_BYTESIZE);
  refused = dcb;
  refused.Parity = EVENPARITY;
  EXPECT_EQ(SetCommState(&refused), IE_DEFAULT);
  refused = dcb;
  refused.BaudRate = CBR_110;
  EXPECT_EQ(SetCommState(&refused), IE_BAUDRATE);
  // 300 is what the last row of the table, divisor 384, left in force.
  EXPECT_EQ(link.a().rate(), 300u) << "a refused block changes nothing";
  // The block still carries the refused CBR_110, yet the answer is IE_NOPEN, so the port is
  // checked before the rate.
  refused.Id = 2;
  EXPECT_EQ(SetCommState(&refused), IE_NOPEN);
}

TEST_F(CommTest, BytesMoveBothWaysInOrder) {
  int cid = open_like_the_station(true);
  std::string out = pattern(3000);
  ASSERT_EQ(WriteComm(cid, out.data(), static_cast<int>(out.size())), 3000);
  COMSTAT stat;
  EXPECT_EQ(GetCommError(cid, &stat), 0);
  EXPECT_GT(stat.cbOutQue, 2500) << "the driver sends at the line's pace";
  // 3000 bytes of 10 bits at 1200 bit/s: 25 s.
  world.run_for(loop::s_to_us(24));
  // After 24 s at most 2880 of the 3000 bytes can have crossed, which shows the line is paced. Two
  // more seconds pass the 25 s mark and empty the queue.
  EXPECT_LT(peer_take().size(), 3000u);
  world.run_for(loop::s_to_us(2));
  GetCommError(cid, &stat);
  EXPECT_EQ(stat.cbOutQue, 0);

  std::string in = pattern(500);
  peer().set_rate(1200);
  peer_send(in);
  world.run_for(loop::s_to_us(3));  // the peer's last buffer load
  std::string got(600, '\0');
  // Asking for 600 when 500 have come returns the 500 at once instead of waiting; with an empty
  // queue the count is 0, not an error.
  int n = ReadComm(cid, got.data(), 600);
  ASSERT_EQ(n, 500);
  got.resize(500);
  EXPECT_TRUE(got == in);
  EXPECT_EQ(ReadComm(cid, got.data(), 1), 0);
}

// What is still to go counts the bytes the endpoint has taken but not yet put
// on the wire, and the send event can follow it instead of the room.
TEST_F(CommTest, StillToGoCountsTheEndpointsBufferAndTheThresholdEventFollowsIt) {
  const int cid = open_like_the_station(true);
  // The wire's own count is the independent measure here: what WriteComm accepted minus what has
  // started on the wire must equal cbOutQue, wherever the driver keeps the rest.
  const line::LineModel& wire = link.line_from(line::MemoryLink::Side::a);
  std::string out = pattern(1000);
  ASSERT_EQ(WriteComm(cid, out.data(), 1000), 1000);
  COMSTAT stat;
  EXPECT_EQ(GetCommError(cid, &stat), 0);
  EXPECT_LT(port().send_queue_size(), 1000u - 200) << "the endpoint took its buffer's worth";
  EXPECT_EQ(stat.cbOutQue, 1000 - wire.counts().bytes_put) << "all but what started on the wire";
  EXPECT_TRUE(GetCommSendEvent(cid)->is_set()) << "room in the queue";

  // A new threshold is applied at once: nearly 1000 bytes are still to go, which is not below 100,
  // so the event that was set for room is cleared.
  ASSERT_EQ(SetCommSendThreshold(cid, 100), 0);
  EXPECT_FALSE(GetCommSendEvent(cid)->is_set());
  UINT to_go_at_wake = 0;
  std::uint64_t on_wire_at_wake = 0;
  world.spawn("writer", [&] {
    // The writer sleeps until the count falls below 100. The first such moment is 99 to go with
    // 901 of 1000 on the wire, about 7.5 s in, well inside the 20 s run.
    GetLoop().wait(loop::forever, GetCommSendEvent(cid));
    COMSTAT at_wake;
    GetCommError(cid, &at_wake);
    to_go_at_wake = at_wake.cbOutQue;
    on_wire_at_wake = wire.counts().bytes_put;
  });
  world.run_for(loop::s_to_us(20));
  EXPECT_EQ(to_go_at_wake, 99u) << "woken as soon as less than the threshold was to go";
  EXPECT_EQ(on_wire_at_wake, 901u);

  // An error wakes a writer whatever is still to go; 0 gives back the room.
  ASSERT_EQ(WriteComm(cid, out.data(), 1000), 1000);
  EXPECT_FALSE(GetCommSendEvent(cid)->is_set());
  // The write below offers 8000 bytes but only this many fit. WriteComm takes those and returns
  // the count negated, because the full queue has raised CE_TXFULL.
  const int room = 8000 - static_cast<int>(port().send_queue_size());
  std::string more = pattern(8000);
  EXPECT_EQ(WriteComm(cid, more.data(), 8000), -room);
  EXPECT_TRUE(GetCommSendEvent(cid)->is_set()) << "CE_TXFULL waits";
  EXPECT_EQ(GetCommError(cid, nullptr), CE_TXFULL);
  // Reading the error word removed the reason for the wake, and far more than 100 bytes are still
  // to go, so the event drops again.
  EXPECT_FALSE(GetCommSendEvent(cid)->is_set());
  // Queue 0 is the send queue. It has to be emptied first, since threshold 0 makes the event
  // follow room and a full queue would leave it clear.
  FlushComm(cid, 0);
  ASSERT_EQ(SetCommSendThreshold(cid, 0), 0);
  EXPECT_TRUE(GetCommSendEvent(cid)->is_set());
  CloseComm(cid);
  EXPECT_EQ(SetCommSendThreshold(cid, 100), IE_NOPEN);
}

TEST_F(CommTest, SendingReachesThePeerWhole) {
  int cid = open_like_the_station(true);
  std::string out = pattern(9000);
  // More than the send queue: written as it empties, with CE_TXFULL when full.
  std::size_t at = 0;
  std::string received;
  bool saw_full = false;
  while (received.size() < out.size()) {
    if (at < out.size()) {
      int n = WriteComm(cid, out.data() + at, static_cast<int>(out.size() - at));
      // A negative result still reports bytes taken, so its size must be added to the position;
      // otherwise those bytes would be written twice.
      if (n < 0) n = -n;
      at += static_cast<std::size_t>(n);
      // Reading the error word also clears it, so a full queue in one round is not carried into
      // the next write.
      if (GetCommError(cid, nullptr) & CE_TXFULL) saw_full = true;
    }
    world.run_for(loop::s_to_us(1));
    received += peer_take();
  }
  EXPECT_TRUE(saw_full);
  EXPECT_EQ(received.size(), out.size());
  EXPECT_TRUE(received == out);
}

// RTS follows the receive queue: the peer is held before the queue fills, and
// nothing is lost however long the program leaves the queue unread.
TEST_F(CommTest, RtsFlowControlHoldsThePeerInsteadOfLosingBytes) {
  int cid = open_like_the_station(true);
  peer().set_rate(1200);
  std::string in = pattern(12000);
  std::string got;
  std::size_t at = 0;
  bool saw_rts_low = false;
  for (int round = 0; round < 400 && got.size() < in.size(); ++round) {
    while (at < in.size() && peer().send_room() > 0) {
      at += peer().send(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.data()) + at,
                                        std::min(peer().send_room(), in.size() - at)));
    }
    world.run_for(loop::s_to_us(1));
    if (!port().rts()) saw_rts_low = true;
    EXPECT_LE(port().receive_queue_size(), 8000u);
    // The program reads only after 90 s, and then all at once.
    if (world.now_us() > loop::s_to_us(90)) {
      // Larger than the receive queue, so one read can empty it and let RTS rise again.
      char buf[9000];
      int n = ReadComm(cid, buf, sizeof buf);
      ASSERT_GE(n, 0) << "no error: GetCommError " << GetCommError(cid, nullptr);
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(saw_rts_low);
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(got == in);
  EXPECT_EQ(GetCommError(cid, nullptr), 0);
}

TEST_F(CommTest, WithoutRtsFlowAFullReceiveQueueLosesBytesWithRxover) {
  int cid = open_like_the_station(false);
  peer().set_rate(1200);
  peer_send(pattern(8100));
  // Time for the bytes still in the peer's buffer when peer_send returned; 2 s carries 240 at this
  // rate.
  world.run_for(loop::s_to_us(2));
  EXPECT_TRUE(port().rts());
  EXPECT_EQ(port().receive_queue_size(), 8000u);
  char buf[8100];
  int n = ReadComm(cid, buf, sizeof buf);
  // Of 8100 bytes the last 100 found no room. The queue keeps the oldest 8000 in order, and the
  // minus sign reports the waiting CE_RXOVER, not a failed read.
  EXPECT_EQ(n, -8000) << "bytes read, with an error waiting";
  EXPECT_EQ(GetCommError(cid, nullptr), CE_RXOVER);
  EXPECT_TRUE(std::string(buf, 8000) == pattern(8000));
}

TEST_F(CommTest, CtsLowForTheTimeOutRaisesCtsto) {
  int cid = open_like_the_station(true);
  // CTS falls 100 ms before anything is queued, yet the time-out below is measured from the write:
  // it counts only while data waits.
  peer().set_rts(false);  // the modem holds the station's sending
  world.run_for(loop::ms_to_us(100));
  std::string out = pattern(8000);
  ASSERT_EQ(WriteComm(cid, out.data(), 8000), 8000) << "the queue takes its size";
  loop::micros queued_at = world.now_us();
  EXPECT_EQ(WriteComm(cid, "x", 1), 0);
  // This read also clears CE_TXFULL. Left waiting, it would wake the writer immediately instead of
  // at the time-out.
  EXPECT_EQ(GetCommError(cid, nullptr), CE_TXFULL);
  // A writer waits for room or an error, on the port's send event.
  loop::micros woke_at = 0;
  int error = 0;
  world.spawn("writer", [&] {
    WaitMilliseconds(60000, GetCommSendEvent(cid));
    woke_at = world.now_us();
    // Reading the word clears CE_CTSTO, so the check after the next 5 s sees a newly raised error
    // and not this one.
    error = GetCommError(cid, nullptr);
    GetLoop().sleep_for(loop::s_to_us(1000));  // stays, so the world keeps time
  });
  world.run_for(loop::ms_to_us(4999));
  EXPECT_EQ(woke_at, 0) << "not before the time-out";
  world.run_for(loop::ms_to_us(10));
  EXPECT_EQ(woke_at, queued_at + loop::ms_to_us(5000));
  EXPECT_EQ(error, CE_CTSTO);
  EXPECT_EQ(port().send_queue_size(), 8000u) << "nothing went while CTS was low";
  EXPECT_TRUE(peer_take().empty());
  // It is raised again after each further time-out, and sending resumes with
  // CTS.
  world.run_for(loop::ms_to_us(5000));
  EXPECT_EQ(GetCommError(cid, nullptr), CE_CTSTO);
  peer().set_rts(true);
  std::string sent;
  // 8000 bytes need about 67 s at 1200 bit/s, so 70 rounds of one second are enough.
  for (int i = 0; i < 70; ++i) {
    world.run_for(loop::s_to_us(1));
    sent += peer_take();
  }
  EXPECT_EQ(sent.size(), out.size());
  EXPECT_TRUE(sent == out);
  EXPECT_EQ(GetCommError(cid, nullptr), 0);
}

TEST_F(CommTest, WithoutCtsFlowSendingIgnoresCts) {
  int cid = open_like_the_station(false);
  // Both the port's flow flag and the link's own must be off here; the peer's RTS is then low with
  // no effect on side a.
  link.set_flow_control(line::MemoryLink::Side::a, false);  // a cable without RTS/CTS
  peer().set_rts(false);
  WriteComm(cid, "ATZ\r", 4);
  world.run_for(loop::s_to_us(10));
  EXPECT_EQ(peer_take(), "ATZ\r");
  EXPECT_EQ(GetCommError(cid, nullptr), 0);
}

TEST_F(CommTest, ReaderWakesWhenTheByteArrives) {
  int cid = open_like_the_station(true);
  peer().set_rate(1200);
  loop::micros woke_at = 0;
  int byte = -1;
  // The reader is already waiting when the timer sends its byte at 1000 ms. A result of exactly 1
  // from ReadComm also means that no error was waiting, so byte stays -1 if anything went wrong.
  world.spawn("reader", [&] {
    BOOL got = WaitMilliseconds(10000, GetCommReceiveEvent(cid));
    woke_at = world.now_us();
    unsigned char c = 0;
    if (got && ReadComm(cid, &c, 1) == 1) byte = c;
  });
  loop::Timer send(world, [&] {
    peer().send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("R"), 1));
  });
  send.start_at(loop::ms_to_us(1000));
  world.run_for(loop::s_to_us(20));
  EXPECT_EQ(byte, 'R');
  // Ten bit times at 1200 bit/s after it was sent, not at a tick boundary.
  EXPECT_GE(woke_at, loop::ms_to_us(1008));
  EXPECT_LE(woke_at, loop::ms_to_us(1009));
}

TEST_F(CommTest, MismatchedRatesGiveFramingErrors) {
  int cid = open_like_the_station(true);
  peer().set_rate(2400);  // the far side talks at another rate
  peer_send("HELLO");
  world.run_for(loop::s_to_us(1));
  char buf[16];
  int n = ReadComm(cid, buf, sizeof buf);
  EXPECT_LT(n, 0) << "bytes come with an error";
  EXPECT_TRUE(GetCommError(cid, nullptr) & CE_FRAME);
}

TEST_F(CommTest, EscapeFunctionsDriveDtrAndRts) {
  int cid = open_like_the_station(false);
  EXPECT_EQ(EscapeCommFunction(cid, CLRDTR), 0);
  EXPECT_FALSE(peer().modem_lines().dsr);
  // The cable carries one DTR to both DSR and DCD on the far side, so the two fall together.
  EXPECT_FALSE(peer().modem_lines().dcd);
  EXPECT_EQ(EscapeCommFunction(cid, SETDTR), 0);
  EXPECT_TRUE(peer().modem_lines().dsr);
  EXPECT_EQ(EscapeCommFunction(cid, CLRRTS), 0);
  EXPECT_FALSE(peer().modem_lines().cts);
  EXPECT_EQ(EscapeCommFunction(cid, SETRTS), 0);
  // The answer is the highest port index, 3 for Com4, not the number of ports.
  EXPECT_EQ(EscapeCommFunction(cid, GETMAXCOM), 3);
  EXPECT_EQ(EscapeCommFunction(cid, 99), -1);
  EXPECT_EQ(EscapeCommFunction(3, SETDTR), IE_NOPEN);
  // SetCommState keeps the program's DTR.
  EscapeCommFunction(cid, CLRDTR);
  DCB dcb;
  GetCommState(cid, &dcb);
  dcb.BaudRate = CBR_9600;
  SetCommState(&dcb);
  // OpenComm raises DTR, but a later change of settings must not, or a program that has dropped
  // the line would have it raised by a mere change of rate.
  EXPECT_FALSE(peer().modem_lines().dsr);
}

// An endpoint whose line errors the test sets, for the mapping of each bit.
class ErrorEndpoint final : public line::Endpoint {
 public:
  explicit ErrorEndpoint(loop::Loop& loop)
      : readable_(loop, "readable"), writable_(loop, "writable"), lines_(loop, "lines") {
    // Never cleared, because send accepts whatever it is given and discards it; the driver thus
    // always finds room.
    writable_.set();
  }
  std::size_t send(std::span<const std::uint8_t> data) override { return data.size(); }
  std::size_t send_room() const override { return 64; }
  std::size_t receive(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && !bytes.empty()) {
      out[n++] = bytes.front();
      bytes.pop_front();
    }
    // The event follows the state of the queue: it stays set while bytes remain, so a reader with
    // a small buffer is still told about the rest.
    if (bytes.empty()) readable_.clear();
    return n;
  }
  std::size_t received_count() const override { return bytes.size(); }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  line::ModemLines modem_lines() const override { return {true, true, true, false}; }
  void set_rate(std::uint32_t bps) override { rate_ = bps; }
  std::uint32_t rate() const override { return rate_; }
  // Hands over the collected bits and clears them, so each error is reported once.
  std::uint8_t take_errors() override {
    std::uint8_t e = errors;
    errors = 0;
    return e;
  }
  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_; }
  std::string describe() const override { return "error endpoint"; }

  void arrive(std::uint8_t b, std::uint8_t with_errors) {
    bytes.push_back(b);
    errors |= with_errors;
    // Set last, so that whoever wakes finds both the byte and its error bits in place.
    readable_.set();
  }

  std::deque<std::uint8_t> bytes;
  std::uint8_t errors = 0;

 private:
  loop::Event readable_, writable_, lines_;
  std::uint32_t rate_ = 9600;
};

TEST_F(DesktopTest, LineErrorsBecomeErrorWordBits) {
  ErrorEndpoint endpoint(world);
  desktop.comm_ports().bind(0, &endpoint);
  int cid = OpenComm("Com1", 8000, 8000);
  ASSERT_EQ(cid, 0);
  const struct {
    std::uint8_t line;
    WORD word;
  } cases[] = {
      {line::line_error::overrun, CE_OVERRUN},
      {line::line_error::parity, CE_RXPARITY},
      {line::line_error::framing, CE_FRAME},
      {line::line_error::break_detected, CE_BREAK},
      {line::line_error::overrun | line::line_error::framing, CE_OVERRUN | CE_FRAME},
  };
  // The world is not run between arrival and read, so ReadComm itself must bring in the byte and
  // its error. The last row sets two line bits together and expects both in one error word.
  for (const auto& c : cases) {
    endpoint.arrive('Z', c.line);
    unsigned char b = 0;
    EXPECT_EQ(ReadComm(cid, &b, 1), -1) << "one byte, read together with an error";
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(GetCommError(cid, nullptr), c.word);
    EXPECT_EQ(GetCommError(cid, nullptr), 0) << "reading the word clears it";
  }
  // The endpoint is local to this test while the port table belongs to the fixture and outlives
  // it. Closing comes first because an open port refuses a new binding.
  CloseComm(cid);
  desktop.comm_ports().bind(0, nullptr);
}

}  // namespace
}  // namespace qrv::winapi::testing
