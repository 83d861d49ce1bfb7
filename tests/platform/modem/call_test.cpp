// Two stations' modems calling each other through the in-process exchange on
// virtual time. Each station is a machine of the virtual world that talks to
// its modem through the Endpoint interface, as a port driver would.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"

namespace qrv::modem {
namespace {

constexpr std::uint32_t port_rate = 38400;

// A station's side of the port: types, reads and watches the modem lines.
class Station {
 public:
  Station(loop::VirtualWorld& world, HayesModem& modem)
      : world_(world), modem_(modem), activity_(world, "station activity") {
    modem.readable().set_listener([this] { activity_.set(); });
    modem.writable().set_listener([this] { activity_.set(); });
    modem.lines_changed().set_listener([this] { activity_.set(); });
  }

  void open() {
    modem_.set_rate(port_rate);
    modem_.set_dtr(true);
    modem_.set_rts(true);
  }

  void type(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      activity_.clear();
      sent += modem_.send(
          {reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent});
      drain();
      if (sent < text.size()) world_.wait(loop::forever, &activity_);
    }
  }

  // Reads until `text` has come (consuming up to its end) or the time is up.
  bool expect(const std::string& text, loop::micros timeout_us) {
    const loop::micros until = world_.now_us() + timeout_us;
    for (;;) {
      drain();
      const std::size_t at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      activity_.clear();
      if (world_.now_us() >= until) return false;
      world_.wait(until, &activity_);
    }
  }

  // Everything read since the last expect() that matched.
  std::string unseen() {
    drain();
    return output_.substr(seen_);
  }

  void idle(loop::micros duration_us) {
    const loop::micros until = world_.now_us() + duration_us;
    while (world_.now_us() < until) {
      drain();
      activity_.clear();
      world_.wait(until, &activity_);
    }
    drain();
  }

  // Sends `out` while honouring CTS (unless told not to) and reads until
  // `in_count` bytes have come in; returns when both are done or the time is
  // up.
  std::string exchange(const std::string& out, std::size_t in_count, loop::micros timeout_us,
                       loop::micros* last_arrival_us = nullptr, bool honour_cts = true) {
    const loop::micros until = world_.now_us() + timeout_us;
    std::size_t sent = 0;
    const std::size_t start = output_.size();
    for (;;) {
      activity_.clear();
      while (sent < out.size() && (modem_.modem_lines().cts || !honour_cts) &&
             modem_.send_room() > 0) {
        sent += modem_.send({reinterpret_cast<const std::uint8_t*>(out.data()) + sent,
                             std::min<std::size_t>(out.size() - sent, 64)});
      }
      const std::size_t before = output_.size();
      drain();
      if (output_.size() != before && last_arrival_us != nullptr)
        *last_arrival_us = world_.now_us();
      if (sent == out.size() && output_.size() - start >= in_count) break;
      if (world_.now_us() >= until) break;
      world_.wait(until, &activity_);
    }
    std::string in = output_.substr(start);
    seen_ = output_.size();
    return in;
  }

  HayesModem& modem() { return modem_; }

 private:
  void drain() {
    std::uint8_t buffer[512];
    while (std::size_t n = modem_.receive(buffer))
      output_.append(reinterpret_cast<char*>(buffer), n);
  }

  loop::VirtualWorld& world_;
  HayesModem& modem_;
  loop::Event activity_;
  std::string output_;
  std::size_t seen_ = 0;
};

struct CallFixture : ::testing::Test {
  CallFixture() : world(loop::VirtualWorld::Options{loop::test_seed(1)}) {}

  void make(Dialect dialect = {}, NumberBehaviour behaviour_a = {},
            NumberBehaviour behaviour_b = {}, std::optional<Dialect> dialect_b = {}) {
    a.reset();
    b.reset();
    modem_a.reset();
    modem_b.reset();
    exchange.reset();
    end_us = world.now_us() + loop::s_to_us(150);
    exchange = std::make_unique<VirtualExchange>(world, world.rng().fork());
    line_a = &exchange->add_line("100", behaviour_a);
    line_b = &exchange->add_line("200", behaviour_b);
    HayesModemOptions options;
    options.dialect = dialect;
    options.port_rate = port_rate;
    options.trace_max_entries = 100000;
    options.name = "modem A";
    modem_a = std::make_unique<HayesModem>(world, *line_a, options);
    options.name = "modem B";
    if (dialect_b) options.dialect = *dialect_b;
    modem_b = std::make_unique<HayesModem>(world, *line_b, options);
    a = std::make_unique<Station>(world, *modem_a);
    b = std::make_unique<Station>(world, *modem_b);
  }

  // A virtual world gives each timer to the machine that started it, and the
  // modems' timers are started from the stations' machines. So every station
  // machine stays alive (waiting) until the case ends, and the modems keep
  // their time.
  void spawn(const char* name, std::function<void()> main) {
    world.spawn(name, [this, main] {
      main();
      world.sleep_until(end_us);
    });
  }

  void run() {
    const loop::RunStatus status = world.run();
    EXPECT_EQ(status, loop::RunStatus::finished)
        << world.stuck_report() << " seed " << world.seed();
  }

  // Both stations set up as the stations do, then A calls B, B answers on the
  // first ring; returns with both online.
  void connect_ab(Station& st_a, Station& st_b) {
    st_a.open();
    st_b.open();
    st_a.type("ATE0\r");
    ASSERT_TRUE(st_a.expect("OK\r\n", loop::s_to_us(1)));
    st_a.type("ATD200\r");
    ASSERT_TRUE(st_a.expect("CONNECT 9600\r\n", loop::s_to_us(60)));
  }

  loop::VirtualWorld world;
  loop::micros end_us = 0;
  std::unique_ptr<VirtualExchange> exchange;
  PhoneLine* line_a = nullptr;
  PhoneLine* line_b = nullptr;
  std::unique_ptr<HayesModem> modem_a;
  std::unique_ptr<HayesModem> modem_b;
  std::unique_ptr<Station> a;
  std::unique_ptr<Station> b;
};

Dialect rate_9600() {
  Dialect dialect;
  dialect.max_line_rate = 9600;
  return dialect;
}

std::string random_bytes(loop::Rng& rng, std::size_t n) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng.below(256));
  return out;
}

// Ring cadence, answer, handshake, data both ways and hang-up from the caller.
TEST_F(CallFixture, CallAnswerDataAndHangUpFromCaller) {
  make(rate_9600());
  loop::micros ata_at = 0, connect_a_at = 0, connect_b_at = 0;
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(1)));
    a->type("ATDT200\r");
    ASSERT_TRUE(a->expect("\r\nCONNECT 9600\r\n", loop::s_to_us(60)));
    connect_a_at = world.now_us();
    EXPECT_TRUE(modem_a->modem_lines().dcd);
    a->type("hello from A");
    ASSERT_TRUE(a->expect("hello from B", loop::s_to_us(5)));
    a->idle(loop::s_to_us(2));
    a->type("+++");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(3)));
    a->type("ATH\r");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(3)));
    EXPECT_EQ(a->unseen(), "");
    EXPECT_FALSE(modem_a->modem_lines().dcd);
    EXPECT_EQ(modem_a->mode(), Mode::command);
  });
  spawn("B", [&] {
    b->open();
    b->type("ATE0 &C1 S0=0\r");
    ASSERT_TRUE(b->expect("\r\nOK\r\n", loop::s_to_us(1)));
    ASSERT_TRUE(b->expect("\r\nRING\r\n", loop::s_to_us(30)));
    ASSERT_TRUE(b->expect("\r\nRING\r\n", loop::s_to_us(30)));
    b->type("ATA\r");
    ata_at = world.now_us();
    ASSERT_TRUE(b->expect("\r\nCONNECT 9600\r\n", loop::s_to_us(30)));
    connect_b_at = world.now_us();
    b->type("hello from B");
    ASSERT_TRUE(b->expect("hello from A", loop::s_to_us(5)));
    ASSERT_TRUE(b->expect("+++", loop::s_to_us(10)));  // the escape still reaches the far side
    ASSERT_TRUE(b->expect("\r\nNO CARRIER\r\n", loop::s_to_us(10)));
    EXPECT_FALSE(modem_b->modem_lines().dcd);
  });
  run();
  // The ring cadence as B's RI shows it: 2 s on, 4 s off.
  std::vector<loop::micros> ri_changes;
  for (const TraceEntry& e : modem_b->trace().entries()) {
    if (e.what == TraceWhat::ri) ri_changes.push_back(e.at_us);
  }
  ASSERT_GE(ri_changes.size(), 4u);
  EXPECT_EQ(ri_changes[1] - ri_changes[0], loop::s_to_us(2));
  EXPECT_EQ(ri_changes[2] - ri_changes[1], loop::s_to_us(4));
  // Neither side connects before the handshake after ATA.
  const loop::micros handshake = Dialect{}.handshake_us;
  EXPECT_GE(connect_b_at - ata_at, handshake);
  EXPECT_GE(connect_a_at - ata_at, handshake);
  EXPECT_LE(connect_a_at - ata_at, handshake + loop::ms_to_us(50));
}

// The far side may be online and sending while this modem still negotiates
// (over TCP the caller's handshake starts as the connection opens, long before
// the answering station says ATA). Data mode begins with the CONNECT message:
// what came meanwhile is held and follows it, on both sides of the call.
TEST_F(CallFixture, DataFromTheFarSideFollowsTheConnectMessage) {
  Dialect quick = rate_9600();
  quick.handshake_us = loop::ms_to_us(500);
  make(quick, {}, {}, rate_9600());
  std::string seen_by_a, seen_by_b;
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(1)));
    a->type("ATD200\r");
    ASSERT_TRUE(a->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
    a->type("early from A");
    a->idle(loop::s_to_us(5));
    seen_by_a = a->unseen();
  });
  spawn("B", [&] {
    b->open();
    b->type("ATE0\r");
    ASSERT_TRUE(b->expect("\r\nOK\r\n", loop::s_to_us(1)));
    ASSERT_TRUE(b->expect("\r\nRING\r\n", loop::s_to_us(30)));
    b->type("ATA\r");
    b->idle(loop::s_to_us(5));
    seen_by_b = b->unseen();
  });
  run();
  EXPECT_EQ(seen_by_b, "\r\nCONNECT 9600\r\nearly from A");
  EXPECT_EQ(seen_by_a, "");
}

TEST_F(CallFixture, AutoAnswerAndHangUpFromAnswererByDtr) {
  make(rate_9600());
  spawn("A", [&] {
    connect_ab(*a, *b);
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n", loop::s_to_us(60)));
    EXPECT_FALSE(modem_a->modem_lines().dcd);
  });
  spawn("B", [&] {
    b->open();
    b->type("ATS0=2\r");
    ASSERT_TRUE(b->expect("RING\r\n", loop::s_to_us(30)));
    ASSERT_TRUE(b->expect("RING\r\n", loop::s_to_us(30)));
    ASSERT_TRUE(b->expect("CONNECT 9600\r\n", loop::s_to_us(30)));
    b->idle(loop::s_to_us(1));
    modem_b->set_dtr(false);  // &D2: hang up
    ASSERT_TRUE(b->expect("\r\nNO CARRIER\r\n", loop::s_to_us(2)));
    modem_b->set_dtr(true);
    b->type("AT\r");
    ASSERT_TRUE(b->expect("OK\r\n", loop::s_to_us(2)));
  });
  run();
}

// 10 000 random bytes each way at 9600 bit/s take 10 000 x 10 / 9600 s.
TEST_F(CallFixture, TenThousandBytesEachWayAtLineRate) {
  make(rate_9600());
  loop::Rng data_rng(world.seed());
  const std::string from_a = random_bytes(data_rng, 10000);
  const std::string from_b = random_bytes(data_rng, 10000);
  std::string got_a, got_b;
  loop::micros start_a = 0, start_b = 0, end_a = 0, end_b = 0;
  spawn("A", [&] {
    connect_ab(*a, *b);
    start_a = world.now_us();
    got_a = a->exchange(from_a, from_b.size(), loop::s_to_us(60), &end_a);
    a->idle(loop::s_to_us(2));
  });
  spawn("B", [&] {
    b->open();
    b->type("ATS0=1\r");
    ASSERT_TRUE(b->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
    start_b = world.now_us();
    got_b = b->exchange(from_b, from_a.size(), loop::s_to_us(60), &end_b);
    b->idle(loop::s_to_us(2));
  });
  run();
  EXPECT_TRUE(got_a == from_b) << "seed " << world.seed();
  EXPECT_TRUE(got_b == from_a) << "seed " << world.seed();
  const double expected_us = 10000.0 * 10 / 9600 * 1e6;
  const loop::micros first_start = std::min(start_a, start_b);
  EXPECT_NEAR(static_cast<double>(end_b - first_start), expected_us, expected_us * 0.01);
  EXPECT_NEAR(static_cast<double>(end_a - first_start), expected_us, expected_us * 0.01);
  // The port (38400) is faster than the line: the station was held by CTS.
  bool cts_dropped = false;
  for (const TraceEntry& e : modem_a->trace().entries()) {
    if (e.what == TraceWhat::cts && e.value == 0) cts_dropped = true;
  }
  EXPECT_TRUE(cts_dropped);
  EXPECT_EQ(modem_a->counts().line_buffer_overflow, 0u);
}

// With the port (38400) faster than the call, a station that honours CTS is
// held back once a short stretch of the call's line time waits for the line:
// what waits in the line buffer never passes the stop mark by more than the
// port's transmit buffer had already taken. Before the call the buffer's own
// marks hold, and the bytes still crossing the port wire count as pending.
TEST_F(CallFixture, CtsKeepsOnlyAShortStretchOfLineTimeAheadOfTheLine) {
  for (const std::uint32_t rate : {2400u, 9600u, 14400u}) {
    SCOPED_TRACE(rate);
    Dialect dialect;
    dialect.max_line_rate = rate;
    make(dialect);
    const HayesModemOptions options;
    // 125 ms of the call's rate at 10 bits a byte, and no less than the least
    // stop mark.
    const std::size_t stop_bytes = std::max<std::size_t>(rate / 80, flow_stop_min_bytes);
    // Four seconds of the call's line time.
    loop::Rng data_rng(world.seed());
    const std::string from_a = random_bytes(data_rng, rate * 4 / 10);
    const std::string connect = "\r\nCONNECT " + std::to_string(rate) + "\r\n";
    std::string got_b;
    FlowMarks marks_in_call{};
    spawn("A", [&] {
      a->open();
      EXPECT_EQ(modem_a->flow_marks(), flow_marks(0, 0, options.line_buffer_bytes));
      a->type("ATE0\r");
      EXPECT_EQ(modem_a->send_pending(), 5u) << "still on the port's wire";
      ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
      EXPECT_EQ(modem_a->send_pending(), 0u);
      a->type("ATD200\r");
      ASSERT_TRUE(a->expect(connect, loop::s_to_us(60)));
      marks_in_call = modem_a->flow_marks();
      a->exchange(from_a, 0, loop::s_to_us(30));
      a->idle(loop::s_to_us(6));
    });
    spawn("B", [&] {
      b->open();
      b->type("ATS0=1\r");
      ASSERT_TRUE(b->expect(connect, loop::s_to_us(60)));
      got_b = b->exchange("", from_a.size(), loop::s_to_us(30));
    });
    run();
    EXPECT_TRUE(got_b == from_a);
    EXPECT_EQ(marks_in_call, (FlowMarks{stop_bytes, stop_bytes / 2}));
    const ModemCounts& counts = modem_a->counts();
    EXPECT_EQ(counts.line_buffer_overflow, 0u);
    EXPECT_GE(counts.line_buffer_peak, stop_bytes / 2) << "CTS had work to do";
    EXPECT_LE(counts.line_buffer_peak, stop_bytes + options.transmit_buffer_bytes);
    int cts_drops = 0;
    for (const TraceEntry& e : modem_a->trace().entries()) {
      cts_drops += e.what == TraceWhat::cts && e.value == 0;
    }
    EXPECT_GT(cts_drops, 1);
  }
}

// A station that ignores CTS still finds the whole line buffer, and loses what
// comes once it is full: every byte either reaches the far side or is counted.
TEST_F(CallFixture, AStationIgnoringCtsFillsTheLineBufferAndLosesTheRest) {
  make(rate_9600());
  loop::Rng data_rng(world.seed());
  const std::string from_a = random_bytes(data_rng, 10000);
  std::string got_b;
  spawn("A", [&] {
    connect_ab(*a, *b);
    a->exchange(from_a, 0, loop::s_to_us(30), nullptr, false);
    a->idle(loop::s_to_us(10));
  });
  spawn("B", [&] {
    b->open();
    b->type("ATS0=1\r");
    ASSERT_TRUE(b->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
    got_b = b->exchange("", from_a.size(), loop::s_to_us(20));
  });
  run();
  const ModemCounts& counts = modem_a->counts();
  EXPECT_GT(counts.line_buffer_overflow, 0u);
  EXPECT_EQ(counts.line_buffer_peak, HayesModemOptions{}.line_buffer_bytes);
  EXPECT_EQ(got_b.size() + counts.line_buffer_overflow, from_a.size());
  // What arrived is what was sent, with the lost bytes left out.
  std::size_t i = 0;
  for (const char c : got_b) {
    while (i < from_a.size() && from_a[i] != c) ++i;
    ++i;
  }
  EXPECT_LE(i, from_a.size()) << "a byte came that was not sent in that order";
}

TEST_F(CallFixture, FaultsReachTheData) {
  make(rate_9600());
  loop::Rng data_rng(world.seed());
  const std::string from_a = random_bytes(data_rng, 2000);
  std::string got_b;
  spawn("A", [&] {
    connect_ab(*a, *b);
    line::LineFaults faults;
    faults.bit_error_rate = 1e-3;
    exchange->wire_from("100")->set_faults(faults);
    a->exchange(from_a, 0, loop::s_to_us(10));
    a->idle(loop::s_to_us(3));
    // Carrier loss in the middle of a block.
    a->exchange(std::string(1000, 'x'), 0, loop::ms_to_us(300));
    exchange->wire_from("100")->cut_carrier();
    a->idle(loop::s_to_us(5));
  });
  spawn("B", [&] {
    b->open();
    b->type("ATS0=1\r");
    ASSERT_TRUE(b->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
    got_b = b->exchange("", from_a.size(), loop::s_to_us(10));
    EXPECT_TRUE(b->expect("\r\nNO CARRIER\r\n", loop::s_to_us(5)));
  });
  run();
  ASSERT_GE(got_b.size(), from_a.size());
  int differing = 0;
  for (std::size_t i = 0; i < from_a.size(); ++i) differing += got_b[i] != from_a[i];
  EXPECT_GT(differing, 0);
  EXPECT_LT(differing, 200);
}

struct FailureCase {
  const char* name;
  NumberBehaviour caller;
  NumberBehaviour callee;
  Dialect dialect;
  std::string setup;  // after "ATE0"
  bool callee_off_hook;
  std::string expected;
};

TEST_F(CallFixture, BusyNoAnswerNoDialTone) {
  NumberBehaviour normal, busy, no_answer, no_tone;
  busy.answer = NumberBehaviour::Answer::busy;
  no_answer.answer = NumberBehaviour::Answer::no_answer;
  no_tone.dial_tone = false;
  Dialect plain, spaced, answer_text;
  spaced.spaced_no_dial_tone = true;
  answer_text.report_no_answer = true;
  answer_text.progress_texts = true;
  const std::vector<FailureCase> cases = {
      {"busy number", normal, busy, plain, "", false, "\r\nBUSY\r\n"},
      {"busy number at X0", normal, busy, plain, "X0", false, "\r\nNO CARRIER\r\n"},
      {"callee off hook", normal, normal, plain, "", true, "\r\nBUSY\r\n"},
      {"no answer", normal, no_answer, plain, "S7=15", false, "\r\nNO CARRIER\r\n"},
      {"no answer reported", normal, no_answer, answer_text, "S7=15", false,
       "\r\nDIALTONE\r\n\r\nRINGING\r\n\r\nRINGING\r\n\r\nRINGING\r\n\r\nNO ANSWER\r\n"},
      {"no dial tone", no_tone, normal, plain, "", false, "\r\nNO DIALTONE\r\n"},
      {"no dial tone, spaced", no_tone, normal, spaced, "", false, "\r\nNO DIAL TONE\r\n"},
      {"no dial tone at X3", no_tone, normal, plain, "X3S7=5", false, "\r\nNO CARRIER\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.dialect, c.caller, c.callee);
    std::string seen;
    spawn("A", [&] {
      a->open();
      a->type("ATE0" + c.setup + "\r");
      ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
      a->idle(loop::s_to_us(1));
      a->type("ATD200\r");
      a->idle(loop::s_to_us(40));
      seen = a->unseen();
      EXPECT_EQ(modem_a->mode(), Mode::command);
    });
    spawn("B", [&] {
      b->open();
      b->type("ATE0\r");
      if (c.callee_off_hook) b->type("ATD999;\r");  // off hook in command mode
      b->idle(loop::s_to_us(41));
    });
    run();
    EXPECT_EQ(seen, c.expected);
  }
}

// Glare: B dials out while A's call rings at B, so B's modem takes the line
// off hook to dial rather than to answer. A's call finds a busy line and A
// reports BUSY; B's own call finds A's line in use and B reports BUSY too.
// Neither modem goes online (a modem that answered here would connect two
// originating stations). ATA on a ringing line still answers.
TEST_F(CallFixture, DiallingOutOfARingingLineGivesBothCallersBusy) {
  make();
  std::string seen_a, seen_b;
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
    a->type("ATD200\r");
    a->idle(loop::s_to_us(20));
    seen_a = a->unseen();
    EXPECT_EQ(modem_a->mode(), Mode::command);
  });
  spawn("B", [&] {
    b->open();
    b->type("ATE0\r");
    ASSERT_TRUE(b->expect("OK\r\n", loop::s_to_us(1)));
    ASSERT_TRUE(b->expect("\r\nRING\r\n", loop::s_to_us(5)));
    b->type("ATD100\r");
    b->idle(loop::s_to_us(15));
    seen_b = b->unseen();
    EXPECT_EQ(modem_b->mode(), Mode::command);
  });
  run();
  EXPECT_EQ(seen_a, "\r\nBUSY\r\n");
  EXPECT_EQ(seen_b, "\r\nBUSY\r\n");

  make();
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
    a->type("ATD200\r");
    EXPECT_TRUE(a->expect("CONNECT 14400\r\n", loop::s_to_us(20)));
  });
  spawn("B", [&] {
    b->open();
    ASSERT_TRUE(b->expect("\r\nRING\r\n", loop::s_to_us(5)));
    b->type("ATA\r");
    EXPECT_TRUE(b->expect("CONNECT 14400\r\n", loop::s_to_us(20)));
  });
  run();
}

// A failed dial and ATDL: the redial really dials again; "ATD...;" returns to
// command mode.
TEST_F(CallFixture, RedialAndReturnToCommandMode) {
  NumberBehaviour busy;
  busy.answer = NumberBehaviour::Answer::busy;
  make(rate_9600(), {}, busy);
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
    a->type("ATD200\r");
    ASSERT_TRUE(a->expect("\r\nBUSY\r\n", loop::s_to_us(20)));
    a->type("ATDL\r");
    ASSERT_TRUE(a->expect("\r\nBUSY\r\n", loop::s_to_us(20)));
    EXPECT_EQ(exchange->calls_to("200"), 2);
    a->type("A/");
    ASSERT_TRUE(a->expect("\r\nBUSY\r\n", loop::s_to_us(20)));
    EXPECT_EQ(exchange->calls_to("200"), 3);
    exchange->set_behaviour("200", {});
    a->type("ATD200;\r");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(20)));
    EXPECT_EQ(modem_a->mode(), Mode::dialled);
    a->type("ATS7?\r");
    ASSERT_TRUE(a->expect("\r\n050\r\n\r\nOK\r\n", loop::s_to_us(2)));
    a->idle(loop::s_to_us(3));
    a->type("ATH\r");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(2)));
    EXPECT_EQ(a->unseen(), "");
    EXPECT_EQ(modem_a->mode(), Mode::command);
  });
  spawn("B", [&] {
    b->open();
    b->idle(loop::s_to_us(80));
  });
  run();
  // The dial with ';' rang B.
  EXPECT_NE(modem_b->trace().bytes(TraceWhat::to_station).find("RING"), std::string::npos);
}

// The escape needs its guard times; plus signs inside data are data.
TEST_F(CallFixture, EscapeWithAndWithoutGuardTimes) {
  make(rate_9600());
  spawn("A", [&] {
    connect_ab(*a, *b);
    a->idle(loop::s_to_us(2));
    a->type("x+++y");  // no guard before or after
    a->idle(loop::s_to_us(2));
    a->type("+++x");  // guard before, data after
    a->idle(loop::s_to_us(2));
    EXPECT_EQ(modem_a->mode(), Mode::online);
    a->type("+++");
    ASSERT_TRUE(a->expect("\r\nOK\r\n", loop::s_to_us(3)));
    EXPECT_EQ(modem_a->mode(), Mode::online_command);
    EXPECT_TRUE(modem_a->modem_lines().dcd);
    a->type("ATO\r");
    ASSERT_TRUE(a->expect("\r\nCONNECT 9600\r\n", loop::s_to_us(3)));
    a->type("back");
    a->idle(loop::s_to_us(1));
    // S12=0: the escape needs no guard time.
    a->idle(loop::s_to_us(2));
    a->type("+++");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(3)));
    a->type("ATS12=0O\r");
    ASSERT_TRUE(a->expect("CONNECT 9600\r\n", loop::s_to_us(3)));
    a->type("ab+++");
    ASSERT_TRUE(a->expect("OK\r\n", loop::ms_to_us(100)));
    a->idle(loop::s_to_us(1));
    a->type("ATH\r");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(3)));
  });
  std::string got;
  spawn("B", [&] {
    b->open();
    b->type("ATE0S0=1\r");
    ASSERT_TRUE(b->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
    ASSERT_TRUE(b->expect("NO CARRIER", loop::s_to_us(60)));
    got = modem_b->trace().bytes(TraceWhat::to_station);
  });
  run();
  EXPECT_NE(got.find("x+++y+++x+++back+++ab+++\r\nNO CARRIER"), std::string::npos) << got;
}

// DTR drop under each &D during a call.
TEST_F(CallFixture, DtrDropUnderEachSetting) {
  struct Row {
    int d;
    std::string expected;
    Mode mode_after;
    bool s7_reset;
  };
  const std::vector<Row> rows = {
      {0, "", Mode::online, false},
      {1, "\r\nOK\r\n", Mode::online_command, false},
      {2, "\r\nNO CARRIER\r\n", Mode::command, false},
      {3, "\r\nNO CARRIER\r\n", Mode::command, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.d);
    make(rate_9600());
    std::string seen;
    spawn("A", [&] {
      a->open();
      a->type("ATE0S7=40&D" + std::to_string(row.d) + "\r");
      ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
      a->type("ATD200\r");
      ASSERT_TRUE(a->expect("CONNECT 9600\r\n", loop::s_to_us(60)));
      // A blip shorter than S25 is ignored.
      modem_a->set_dtr(false);
      a->idle(loop::ms_to_us(20));
      modem_a->set_dtr(true);
      a->idle(loop::ms_to_us(200));
      EXPECT_EQ(modem_a->mode(), Mode::online);
      modem_a->set_dtr(false);
      a->idle(loop::s_to_us(1));
      seen = a->unseen();
      EXPECT_EQ(modem_a->mode(), row.mode_after);
      EXPECT_EQ(modem_a->settings().s[sreg::carrier_wait_s], row.s7_reset ? 50 : 40);
      modem_a->set_dtr(true);
      a->type("ATH\r");
      a->idle(loop::s_to_us(3));
    });
    spawn("B", [&] {
      b->open();
      b->type("ATS0=1\r");
      b->idle(loop::s_to_us(30));
    });
    run();
    EXPECT_EQ(seen, row.expected);
  }
}

// A scripted party answers after two rings at 2400; the suffix and the
// numeric form follow the dialect and V.
TEST_F(CallFixture, ScriptedAnswerAndConnectForms) {
  Dialect arq = rate_9600();
  arq.connect_suffix = "/ARQ";
  make(arq);
  exchange->add_scripted("300", ScriptedAnswer{2, 2400});
  spawn("A", [&] {
    a->open();
    a->type("ATE0\r");
    ASSERT_TRUE(a->expect("OK\r\n", loop::s_to_us(1)));
    a->type("ATD300\r");
    ASSERT_TRUE(a->expect("\r\nCONNECT 2400/ARQ\r\n", loop::s_to_us(30)));
    exchange->scripted_send("300", "\r\n: ");
    ASSERT_TRUE(a->expect("\r\n: ", loop::s_to_us(1)));
    a->type("upl:upl\r");
    a->idle(loop::s_to_us(1));
    EXPECT_EQ(exchange->scripted_received("300"), "upl:upl\r");
    exchange->scripted_hang_up("300");
    ASSERT_TRUE(a->expect("\r\nNO CARRIER\r\n", loop::s_to_us(5)));
    a->type("ATV0D300\r");
    ASSERT_TRUE(a->expect("10\r", loop::s_to_us(30)));
  });
  run();
}

}  // namespace
}  // namespace qrv::modem
