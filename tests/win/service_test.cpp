// What the operator of a station that runs as a service sees, on virtual
// time: the calls log, the warning of a port slower than its calls, the
// console as log lines, and the stop that waits for the call in progress and
// cancels it once it has taken too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/station_harness.h"
#include "testing/station_rig.h"
#include "testing/temp_dir.h"
#include "win/call_log.h"

namespace qrv::win::testing {
namespace {

using engine::WorkReport;
using engine::testing::message_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line of the calls log without its time and duration; "(bad start)" when
// those are not there.
std::string without_time(const std::string& line) {
  static const std::regex start(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} seconds=[0-9]+ ");
  std::smatch m;
  return std::regex_search(line, m, start) ? m.suffix().str() : "(bad start) " + line;
}

SetupSpec at_rate(int rate, const std::string& options = "") {
  SetupSpec setup;
  setup.rate = rate;
  setup.options = options;
  return setup;
}

// Station A (number 100) calls station B (200), each with its setup.
class Stations : public StationPair {
 public:
  explicit Stations(const SetupSpec& a_setup, const SetupSpec& b_setup, bool log_lines = false)
      : StationPair(options(a_setup, b_setup, log_lines)) {}
  static Options options(const SetupSpec& a_setup, const SetupSpec& b_setup, bool log_lines) {
    Options o;
    o.seed = loop::test_seed(41);
    o.a_setup = a_setup;
    o.b_setup = b_setup;
    o.a.console_log_lines = log_lines;
    return o;
  }
  // Runs a fiber that asks A to stop once its console shows `text`.
  void stop_a_when(const std::string& text, loop::micros cancel_after_us) {
    world.spawn("operator", [this, text, cancel_after_us] {
      while (a->console().find(text) == std::string::npos) world.sleep_for(loop::ms_to_us(100));
      stop_asked_us = world.now_us();
      a->station().request_stop("SIGTERM", cancel_after_us);
    });
  }
  // Runs until the station has ended (or the limit has passed); the time.
  loop::micros finish_time(StationRig& rig, loop::micros limit_us) {
    const loop::micros until = world.now_us() + limit_us;
    while (!rig.finished() && world.now_us() < until) world.run_for(loop::ms_to_us(100));
    return world.now_us();
  }

  loop::micros stop_asked_us = -1;
};

TEST(Service, CallsLogHasALinePerAnsweredCall) {
  Stations s(at_rate(38400), at_rate(38400));
  s.b->dir().write("user", "guest   \n");
  s.b->dir().write("mailbox/NEWS.TXT",
                   message_file({.number = "1", .content = std::string(6000, 'n')}));
  // 300 header bytes and 3000 of content: 26 blocks.
  s.a->dir().write("O1", message_file({.number = "200", .content = std::string(3000, 'u')}));
  s.a->dir().write("O2", message_file({.number = "200",
                                       .download = true,
                                       .request_user = "guest",
                                       .request_name = "NEWS.TXT"}));
  s.a->dir().write("O3", message_file({.number = "200",
                                       .download = true,
                                       .request_user = "nobody",
                                       .request_name = "NEWS.TXT"}));
  s.a->dir().write(
      "O4",
      message_file(
          {.number = "200", .download = true, .request_user = "guest", .request_name = "OLD.TXT"}));
  s.a->start();
  s.b->start();
  // All four calls in the first new-files scan, before the full scan tries
  // the refused ones again.
  s.world.run_for(loop::s_to_us(150));
  ASSERT_FALSE(s.a->dir().has("O2")) << s.report();

  const std::vector<std::string> lines = lines_of(s.b->dir().read(call_log_name));
  ASSERT_EQ(lines.size(), 4u) << s.b->dir().read(call_log_name) << s.report();
  const std::vector<std::string> expected = {
      "rate=14400 request=upload file=I0000 result=received blocks=26",
      "rate=14400 request=download user=guest file=news.txt result=served blocks=50",
      "rate=14400 request=download user=nobody file=news.txt result=refused "
      "reason=user-not-allowed",
      "rate=14400 request=download user=guest file=old.txt result=refused reason=file-not-found",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(without_time(lines[i]), expected[i]);
  }
  // The times are B's local time at each ring, in the order of the calls.
  EXPECT_LT(lines[0], lines[1]);
  // A answered nothing.
  EXPECT_FALSE(s.a->dir().has(call_log_name));
  EXPECT_TRUE(s.a->notices.empty()) << s.a->notices[0];
}

// The log line of each way an answered call can go, from the reports alone;
// what the caller sent cannot add a line or a field.
TEST(CallLog, EveryWayACallGoesIsOneLine) {
  using Step = WorkReport::Step;
  struct Case {
    const char* what;
    std::vector<WorkReport> reports;  // between call_started and call_ended
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no connection", {}, "result=no-connection"},
      {"no command",
       {{.step = Step::connected, .divisor = 12}},
       "rate=9600 request=none result=no-command"},
      {"an upload that failed",
       {{.step = Step::connected, .divisor = 48},
        {.step = Step::request, .text = "upl:upl\r"},
        {.step = Step::transfer_started, .path = "I0007", .window_frames = 8},
        {.step = Step::window_done, .blocks = 8},
        {.step = Step::transfer_ended, .blocks = 11, .result = -1}},
       "rate=2400 request=upload file=I0007 result=failed blocks=11"},
      {"an upload with no incoming file to go into",
       {{.step = Step::connected, .divisor = 8}, {.step = Step::request, .text = "upl:upl"}},
       "rate=14400 request=upload result=failed"},
      {"a request with a bad check value",
       {{.step = Step::connected, .divisor = 8},
        {.step = Step::request, .text = "dnl guest   a.txt|1"},
        {.step = Step::refused, .text = "err:err:err\n# "}},
       "rate=14400 request=download user=guest file=a.txt result=refused reason=bad-request"},
      {"a served file that is not a message",
       {{.step = Step::connected, .divisor = 8},
        {.step = Step::request, .text = "dnl guest   a.txt|1"},
        {.step = Step::refused, .text = "ncp:ncp:ncp\n# "}},
       "rate=14400 request=download user=guest file=a.txt result=refused "
       "reason=not-a-message-file"},
      {"a request cut short: no user, no name",
       {{.step = Step::connected, .divisor = 8},
        {.step = Step::request, .text = "dnl|5"},
        {.step = Step::refused, .text = "err:err:err\n# "}},
       "rate=14400 request=download user= result=refused reason=bad-request"},
      {"a hostile request",
       {{.step = Step::connected, .divisor = 8},
        {.step = Step::request, .text = "dnl a\nb c=d\x01 x\ny\tz\xff result=served|9\r"},
        {.step = Step::refused, .text = "noa:noa:noa:\n# "}},
       "rate=14400 request=download user=a?b?c=d? file=?x?y?z??result=served result=refused "
       "reason=user-not-allowed"},
  };
  for (const Case& c : cases) {
    loop::VirtualWorld world;
    qrv::testing::TempDir dir;
    CallLog log(world, dir.path());
    log.report({.step = Step::call_started});
    for (const WorkReport& r : c.reports) log.report(r);
    log.report({.step = Step::call_ended});
    const std::string text = dir.read(call_log_name);
    ASSERT_EQ(lines_of(text).size(), 1u) << c.what << ": " << text;
    EXPECT_EQ(without_time(lines_of(text)[0]), c.line) << c.what;
    EXPECT_EQ(log.new_write_error(), nullptr);
  }
  // This station's own calls are in send.log, not here.
  loop::VirtualWorld world;
  qrv::testing::TempDir dir;
  CallLog log(world, dir.path());
  log.report({.step = Step::call_started, .path = "O1"});
  log.report({.step = Step::call_ended, .path = "O1"});
  EXPECT_FALSE(dir.has(call_log_name));
  // A log that cannot be written says so once.
  dir.write(std::string(call_log_name) + "/x", "");
  for (int call = 0; call < 2; ++call) {
    log.report({.step = Step::call_started});
    log.report({.step = Step::call_ended});
    const char* error = log.new_write_error();
    if (call == 0) {
      ASSERT_NE(error, nullptr);
      EXPECT_NE(std::string(error).find(call_log_name), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, nullptr);
    }
  }
}

TEST(Service, PortSlowerThanTheCallIsToldOnce) {
  struct Case {
    int rate;
    const char* options;
    bool told;
  };
  for (const Case& c : {Case{9600, "", true}, Case{19200, "", false}, Case{2400, "-b", false}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + c.options);
    Stations s(at_rate(c.rate, c.options), at_rate(c.rate, c.options));
    // Two calls: the warning comes once.
    s.a->dir().write("O1", message_file({.number = "200", .content = "one"}));
    s.a->dir().write("O2", message_file({.number = "200", .content = "two"}));
    s.a->start();
    s.b->start();
    // During a call the send depth is the slower rate's, the call's or the
    // port's; between calls the port's.
    const winapi::UINT port_depth = SerialAdapter::send_depth_bytes(std::uint32_t(c.rate));
    const winapi::UINT call_depth =
        SerialAdapter::send_depth_bytes(std::min(14400u, std::uint32_t(c.rate)));
    std::set<winapi::UINT> depths;
    for (int step = 0; step < 2000 && s.a->dir().has("O2"); ++step) {
      s.world.run_for(loop::ms_to_us(100));
      if (s.a->made()) depths.insert(s.a->station().platform().serial().send_depth_bytes());
    }
    s.world.run_for(loop::s_to_us(10));
    ASSERT_FALSE(s.a->dir().has("O2")) << s.report();
    EXPECT_TRUE(depths.count(call_depth)) << c.rate;
    EXPECT_EQ(s.a->station().platform().serial().send_depth_bytes(), port_depth);
    const std::string warning = "Com1: the call connected at 14400 bit/s but the port runs at " +
                                std::to_string(c.rate) +
                                " bit/s; set the setup's rate to 38400 or use option b";
    const std::vector<std::string> told = {warning};
    EXPECT_EQ(s.a->notices, c.told ? told : std::vector<std::string>{});
    EXPECT_EQ(s.b->notices, c.told ? told : std::vector<std::string>{});
    s.a->close_and_finish();
    s.b->close_and_finish();
  }
}

TEST(Service, ConsoleAsLogLinesHasTheCountOnceAWindow) {
  Stations s(at_rate(38400), at_rate(38400), true);
  // 300 header bytes and 13000 of content: 104 blocks, windows of 48.
  s.a->dir().write("O1", message_file({.number = "200", .content = std::string(13000, 'w')}));
  s.a->start();
  s.b->start();
  s.world.run_for(loop::s_to_us(200));
  ASSERT_FALSE(s.a->dir().has("O1")) << s.report();
  const std::string console = s.a->console();
  EXPECT_EQ(console.find('\r'), std::string::npos);
  static const std::regex line_form("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.+)$");
  std::vector<std::string> texts;
  for (const std::string& line : lines_of(console)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    texts.push_back(m[1]);
  }
  const auto count = [&texts](const std::string& text) {
    return std::count(texts.begin(), texts.end(), text);
  };
  EXPECT_EQ(count("48"), 1) << console;
  EXPECT_EQ(count("96"), 1);
  EXPECT_EQ(count("104"), 1);
  EXPECT_EQ(count("47"), 0);
  EXPECT_EQ(count("Successful transmission of 104 blocks"), 1) << console;
  EXPECT_EQ(count("Modem ready."), 1);
  // Each chunk of the stream is whole lines.
  for (const Stream& s : s.a->stream) EXPECT_EQ(s.text.back(), '\n') << s.text;
  // B keeps the console as it stands, with the counts in one place.
  EXPECT_NE(s.b->console().find("\r2\r3\r"), std::string::npos);
}

TEST(Service, StopWhenIdleEndsAtOnce) {
  Stations s(at_rate(38400), at_rate(38400));
  s.a->start();
  s.world.run_for(loop::s_to_us(30));
  ASSERT_EQ(work_of(s.a->work, Work::started).size(), 1u) << s.a->console();
  const loop::micros asked = s.world.now_us();
  s.a->station().request_stop("SIGTERM", loop::s_to_us(60));
  const loop::micros ended = s.finish_time(*s.a, loop::s_to_us(60));
  ASSERT_TRUE(s.a->finished());
  EXPECT_LT(ended - asked, loop::s_to_us(1));
  EXPECT_EQ(s.a->exit_code, 0);
  EXPECT_EQ(s.a->notices, std::vector<std::string>{"SIGTERM: stopping"});
}

// A call that takes longer than the stop timeout is cancelled through the
// protocol (the receiver deletes what it got), its file stays queued as it
// was, and the station ends soon after.
TEST(Service, StopDuringALongTransferCancelsItAfterTheTimeout) {
  Stations s(at_rate(38400), at_rate(38400));
  // 1565 blocks: about two minutes at 14400 bit/s.
  const std::string upload = message_file({.number = "200", .content = std::string(200000, 'l')});
  s.a->dir().write("O1", upload);
  s.a->dir().write("O2", message_file({.number = "200", .content = "next"}));
  s.stop_a_when("Transmitting.", loop::s_to_us(30));
  s.a->start();
  s.b->start();
  const loop::micros ended = s.finish_time(*s.a, loop::s_to_us(300));
  ASSERT_TRUE(s.a->finished()) << s.report();
  ASSERT_GE(s.stop_asked_us, 0);
  EXPECT_EQ(s.a->exit_code, 0);
  EXPECT_GE(ended - s.stop_asked_us, loop::s_to_us(30));
  EXPECT_LT(ended - s.stop_asked_us, loop::s_to_us(50)) << s.report();
  EXPECT_EQ(s.a->notices,
            (std::vector<std::string>{"SIGTERM: stopping once the call in progress has ended "
                                      "(cancelling it if it goes on for more than 30 s)",
                                      "cancelling the call in progress: the stop was asked 30 s "
                                      "ago"}));
  EXPECT_NE(s.a->console().find("Transfer canceled from keyboard."), std::string::npos);
  EXPECT_EQ(s.a->dir().read("O1"), upload) << "queued as it was, attempts and all";
  EXPECT_TRUE(s.a->dir().has("O2")) << "no further call";
  s.world.run_for(loop::s_to_us(30));
  EXPECT_FALSE(s.b->dir().has("I0000"));
  EXPECT_FALSE(s.b->dir().has("INCOMING.TMP"));
  const std::vector<std::string> calls = lines_of(s.b->dir().read(call_log_name));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(" request=upload file=I0000 result=failed blocks="), std::string::npos)
      << calls[0];
  s.b->close_and_finish();
}

// A call that ends within the stop timeout runs to its end: the message is
// delivered, and nothing is cancelled.
TEST(Service, StopDuringAShortTransferLetsItFinish) {
  Stations s(at_rate(38400), at_rate(38400));
  s.a->dir().write("O1", message_file({.number = "200", .content = std::string(20000, 's')}));
  s.stop_a_when("Transmitting.", loop::s_to_us(60));
  s.a->start();
  s.b->start();
  const loop::micros ended = s.finish_time(*s.a, loop::s_to_us(300));
  ASSERT_TRUE(s.a->finished()) << s.report();
  EXPECT_LT(ended - s.stop_asked_us, loop::s_to_us(60));
  EXPECT_EQ(s.a->exit_code, 0);
  EXPECT_EQ(s.a->notices.size(), 1u);
  EXPECT_FALSE(s.a->dir().has("O1")) << s.report();
  EXPECT_TRUE(s.b->dir().has("I0000"));
  s.b->close_and_finish();
}

}  // namespace
}  // namespace qrv::win::testing
