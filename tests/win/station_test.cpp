// The application, the main window and the scheduler, as whole stations on
// virtual time: window geometry, the start-up sequence and each of its
// failures, the scan cadence, and an incoming call.
#include <gtest/gtest.h>

#include <memory>

#include "platform/line/memory_link.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "platform/winapi/comm_port.h"
#include "testing/station_rig.h"

namespace qrv::win::testing {
namespace {

using namespace winapi;

constexpr loop::micros tick_us = 55'000;

// Each axis is divided first and multiplied after: 1024 / 6 = 170 for the left edge and 170 * 5 =
// 850 for the right, 768 / 5 = 153 for the top and 153 * 4 = 612 for the bottom. Multiplying first
// would give 853 and 614, so the order of the two steps is part of the result.
TEST(MainWindowRect, IsTheMiddleOfTheScreenWithDivisionsFirst) {
  struct Case {
    int w, h;
    RECT rect;
  };
  const Case cases[] = {
      {640, 480, RECT{106, 96, 530, 384}},
      {800, 600, RECT{133, 120, 665, 480}},
      {1024, 768, RECT{170, 153, 850, 612}},
      {1280, 1024, RECT{213, 204, 1065, 816}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main_window_rect(c.w, c.h), c.rect) << c.w << "x" << c.h;
  }
}

// A station with a virtual modem on Com1 in the in-process exchange.
class StationTest : public ::testing::Test {
 protected:
  explicit StationTest(loop::LocalTime start_time = loop::VirtualWorld::Options{}.start_time)
      : world_{loop::VirtualWorld::Options{loop::test_seed(8), start_time}} {
    line_ = &exchange_.add_line("100");
    modem::HayesModemOptions options;
    options.name = "modem 100";
    modem_ = std::make_unique<modem::HayesModem>(world_, *line_, options);
  }
  ~StationTest() override { rig_.reset(); }

  StationRig& make(StationRig::Options options) {
    // A second call builds the new rig before the old one is destroyed, and references to the old
    // one are dead afterwards. The window test calls this once per screen size.
    rig_ = std::make_unique<StationRig>(world_, "qrvw", options);
    return *rig_;
  }
  StationRig& make_with_modem(const SetupSpec& setup = {}) {
    StationRig::Options options;
    options.com[0] = modem_.get();
    StationRig& rig = make(options);
    // The setup file has to be in the directory before the start, which is left to the caller so
    // that a test can add files of its own first.
    rig.dir().write("setup", setup_file(setup));
    return rig;
  }

  // The order of these members matters: the exchange is initialised from the world, and
  // destruction runs from the bottom up, so the rig goes before the modem and the modem before the
  // exchange and its line. line_ points to the line that add_line returned and owns nothing.
  loop::VirtualWorld world_;
  modem::VirtualExchange exchange_{world_, world_.rng().fork()};
  modem::PhoneLine* line_ = nullptr;
  std::unique_ptr<modem::HayesModem> modem_;
  std::unique_ptr<StationRig> rig_;
};

TEST_F(StationTest, WindowFollowsTheScreenSizeAndShowsItsTitleLines) {
  for (const auto& [w, h, rect] : {std::tuple{640, 480, RECT{106, 96, 530, 384}},
                                   std::tuple{800, 600, RECT{133, 120, 665, 480}}}) {
    StationRig::Options options;
    options.desktop.screen_width = w;
    options.desktop.screen_height = h;
    StationRig& rig = make(options);
    rig.start();
    // 500 ms is enough to create and paint the window but ends before the first tick at 1000 ms.
    // The missing setup file has therefore not been noticed yet, and the close below still gives
    // exit code 0.
    world_.run_for(loop::ms_to_us(500));
    CMainWindow* window = rig.station().main_window();
    ASSERT_NE(window, nullptr);
    RECT r;
    window->GetWindowRect(&r);
    EXPECT_EQ(r, rect) << w << "x" << h;
    EXPECT_EQ(window->m_hWnd->title(), "QRVW");
    EXPECT_EQ(window->m_hWnd->class_name(), "AfxFrameWnd");
    EXPECT_EQ(window->m_hWnd->icon().argb, qrvw_icon().argb) << "the program's icon 2";
    EXPECT_EQ(window->m_nTimerId, 1);
    EXPECT_EQ(window->m_bFirstTick, 1);
    EXPECT_EQ(window->m_nIdleTicks, 0);
    // Painted: blue everywhere but where the two lines are.
    const Surface& s = window->m_hWnd->surface();
    EXPECT_EQ(s.pixel(0, 0), client_color);
    EXPECT_EQ(s.pixel(s.width() - 1, s.height() - 1), client_color);
    EXPECT_GT(s.width() * 20 - s.count(RECT{0, 20, s.width(), 36}, client_color), 0)
        << "the title line at y = 20";
    EXPECT_GT(s.width() * 16 - s.count(RECT{164, 40, s.width(), 56}, client_color), 0)
        << "the notice line at (164, 40)";
    EXPECT_EQ(s.count(RECT{0, 0, 164, 16}, client_color), 164 * 16);
    rig.close_and_finish();
    EXPECT_EQ(rig.exit_code, 0) << "closed by the user before the first tick";
  }
}

TEST_F(StationTest, NoSetupFileShowsTheReasonThenTheBoxAfter54TicksAndEnds) {
  StationRig::Options options;
  options.com[0] = modem_.get();
  StationRig& rig = make(options);
  rig.start();
  world_.run_for(loop::s_to_us(30));
  ASSERT_TRUE(rig.finished());
  EXPECT_EQ(rig.exit_code, 1);
  const std::string reason = "Setup file not found, please run SETUP.EXE first\n";
  EXPECT_EQ(rig.console(), reason);
  EXPECT_EQ(rig.console_time_of(reason), loop::ms_to_us(1000)) << "the first tick";
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: Error in SETUP file\n");
  // Input is switched off while a tick does its work, and a box shown in that state could not be
  // answered.
  EXPECT_TRUE(rig.boxes[0].input_enabled) << "switched back on for the box";
  // 54 ticks of 55 ms are 2970 ms, so the box comes at 3970 ms. During that delay the reason
  // already stands on the console.
  EXPECT_EQ(rig.boxes[0].at_us, loop::ms_to_us(1000) + 54 * tick_us);
  const auto& records = rig.station().desktop().message_boxes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, MB_OK);
  EXPECT_NE(records[0].owner, nullptr) << "owned by the main window";
  EXPECT_TRUE(rig.station().desktop().windows().empty());
  EXPECT_TRUE(rig.station().desktop().hardware_input_enabled());
  EXPECT_EQ(rig.station().desktop().running_timers(), 0);
}

TEST_F(StationTest, PortTheMachineLacksEndsTheProgram) {
  StationRig::Options options;
  options.com[0] = modem_.get();  // Com3 is not there
  StationRig& rig = make(options);
  SetupSpec setup;
  setup.port = 3;
  setup.options = "-d";
  rig.dir().write("setup", setup_file(setup));
  rig.start();
  world_.run_for(loop::s_to_us(30));
  ASSERT_TRUE(rig.finished());
  EXPECT_EQ(rig.exit_code, 1);
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: Communication Port not ready\n");
  EXPECT_TRUE(rig.boxes[0].input_enabled) << "switched back on for the box";
  // A successful com_open clears the trace flag, so the option has to be applied after the open,
  // and here that step runs although the open failed.
  EXPECT_EQ(rig.station().engine().trace_flag(), 1) << "the trace is set whether the port opened";
  EXPECT_EQ(rig.boxes[0].at_us, loop::ms_to_us(1000)) << "at once on the first tick";
  EXPECT_EQ(rig.console().find("Modem"), std::string::npos) << rig.console();
  EXPECT_FALSE(modem_->dtr()) << "the modem was never touched";
}

TEST_F(StationTest, SilentModemFailsTheResetAndClosesThePort) {
  // Only the station's end of the link is used; nothing answers from the other end, so the OK to
  // the reset does not come.
  line::MemoryLink link(world_, {}, world_.rng().fork());
  StationRig::Options options;
  options.com[0] = &link.a();
  StationRig& rig = make(options);
  rig.dir().write("setup", setup_file({}));
  rig.start();
  world_.run_for(loop::s_to_us(120));
  ASSERT_TRUE(rig.finished());
  EXPECT_EQ(rig.exit_code, 1);
  // rfind with position 0 looks at the start of the text alone, so this asks that the console
  // begins with the line. With no answer to the reset, the setup step must not be reached.
  EXPECT_EQ(rig.console().rfind("Modem reset.\n", 0), 0u) << rig.console();
  EXPECT_EQ(rig.console().find("Modem setup."), std::string::npos);
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: Modem reset failed\n");
  EXPECT_TRUE(rig.boxes[0].input_enabled) << "switched back on for the box";
  EXPECT_GT(rig.boxes[0].at_us, loop::s_to_us(3)) << "after the reset's wait for OK";
  EXPECT_FALSE(rig.station().platform().serial().is_open()) << "OnClose closed the port";
  EXPECT_FALSE(rig.station().desktop().comm_ports().port(0).is_open());
}

TEST_F(StationTest, ModemThatRefusesTheInitialisationFailsTheSetup) {
  SetupSpec setup;
  setup.init = "X4 Q9";  // a command the modem answers with ERROR
  StationRig& rig = make_with_modem(setup);
  rig.start();
  world_.run_for(loop::s_to_us(120));
  ASSERT_TRUE(rig.finished());
  EXPECT_EQ(rig.exit_code, 1);
  // This line comes after the reset has succeeded, which separates this failure from that of a
  // silent modem; the box then names the setup step.
  EXPECT_NE(rig.console().find("Modem setup.\n"), std::string::npos) << rig.console();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: Modem setup failed\n");
  EXPECT_TRUE(rig.boxes[0].input_enabled) << "switched back on for the box";
}

TEST_F(StationTest, SuccessfulStartLeavesTheWindowMinimisedWithTheTimerRunning) {
  StationRig& rig = make_with_modem();
  // What a reception cut short by a crash left; the start-up removes it.
  rig.dir().write("INCOMING.TMP", "half a message");
  rig.dir().write("I0000", "a whole message");
  rig.start();
  world_.run_for(loop::s_to_us(40));
  ASSERT_FALSE(rig.finished()) << rig.console();
  const auto started = work_of(rig.work, Work::started);
  ASSERT_EQ(started.size(), 1u) << rig.console();
  EXPECT_NE(rig.console().find("Modem reset.\n"), std::string::npos);
  EXPECT_NE(rig.console().find("Modem ready.\n"), std::string::npos);
  CMainWindow* window = rig.station().main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->m_bFirstTick, 0);
  EXPECT_TRUE(window->IsIconic());
  EXPECT_TRUE(rig.station().desktop().hardware_input_enabled());
  EXPECT_EQ(rig.station().desktop().running_timers(), 1);
  EXPECT_TRUE(rig.boxes.empty());
  EXPECT_TRUE(modem_->dtr());
  EXPECT_EQ(rig.station().engine().speed_lock(), 1) << "without -b the rate stays put";
  // Without -b the port keeps one rate and relies on CTS to hold output back when the connection
  // is slower. With -b the options test below expects both the other way round: no speed lock and
  // no CTS flow control.
  EXPECT_TRUE(rig.station().platform().serial().control_block().fOutxCtsFlow);
  EXPECT_FALSE(rig.dir().has("INCOMING.TMP"));
  EXPECT_EQ(rig.dir().read("I0000"), "a whole message");

  rig.close_and_finish();
  EXPECT_EQ(rig.exit_code, 0);
  EXPECT_FALSE(rig.station().desktop().comm_ports().port(0).is_open());
  EXPECT_FALSE(modem_->dtr()) << "closing the port drops DTR";
}

TEST_F(StationTest, OptionsOfTheSetupReachThePortAndTheTrace) {
  SetupSpec setup;
  setup.options = "-b -d";
  StationRig& rig = make_with_modem(setup);
  rig.start();
  world_.run_for(loop::s_to_us(40));
  ASSERT_EQ(work_of(rig.work, Work::started).size(), 1u) << rig.console();
  EXPECT_EQ(rig.station().engine().trace_flag(), 1);
  EXPECT_EQ(rig.station().engine().speed_lock(), 0);
  EXPECT_FALSE(rig.station().platform().serial().control_block().fOutxCtsFlow);
  // The trace echoes what is sent: "ATZ" and its line end as one '?'.
  EXPECT_NE(rig.console().find("ATZ?"), std::string::npos) << rig.console();
}

TEST_F(StationTest, ScansFollowTheIdleTicks) {
  StationRig& rig = make_with_modem();
  rig.start();
  world_.run_for(loop::s_to_us(200));
  const auto started = work_of(rig.work, Work::started);
  ASSERT_EQ(started.size(), 1u) << rig.console();
  const loop::micros t0 = started[0].at_us;
  std::vector<std::pair<Work, std::uint16_t>> seen;
  for (const WorkAt& w : rig.work) {
    if (w.work != Work::scan_new && w.work != Work::scan_full) continue;
    seen.emplace_back(w.work, w.idle_ticks);
    // An empty queue takes no time, so every tick stays on the 3-second grid
    // from the start.
    EXPECT_EQ((w.at_us - t0) % loop::s_to_us(3), 0) << w.idle_ticks;
  }
  // New-files scans fall on idle ticks 5, 10, 15 and 20 and the full scan on 22, after which the
  // count starts from zero. With ticks 3 s apart that is 15, 30, 45, 60 and 66 s after the start,
  // then 81 s for the next new-files scan.
  const std::vector<std::pair<Work, std::uint16_t>> expected = {
      {Work::scan_new, 5},   {Work::scan_new, 10}, {Work::scan_new, 15}, {Work::scan_new, 20},
      {Work::scan_full, 22}, {Work::scan_new, 5},  {Work::scan_new, 10}, {Work::scan_new, 15},
      {Work::scan_new, 20},  {Work::scan_full, 22}};
  // The length is asserted first because resize would fill a short list with default entries. It
  // then cuts off whatever part of a third round fitted into the run.
  ASSERT_GE(seen.size(), expected.size());
  seen.resize(expected.size());
  EXPECT_EQ(seen, expected);
  const auto scans = work_of(rig.work, Work::scan_new);
  EXPECT_EQ(scans[0].at_us - t0, loop::s_to_us(15));
  const auto full = work_of(rig.work, Work::scan_full);
  EXPECT_EQ(full[0].at_us - t0, loop::s_to_us(66));
  EXPECT_EQ(scans[4].at_us - full[0].at_us, loop::s_to_us(15)) << "the count starts again";
  EXPECT_EQ(rig.console().find("Originating"), std::string::npos) << "nothing was due";
}

TEST_F(StationTest, RingIsAnsweredAtTheNextTick) {
  StationRig& rig = make_with_modem();
  // A caller on the exchange: its modem dials the station's number.
  modem::PhoneLine& caller_line = exchange_.add_line("200");
  modem::HayesModem caller(world_, caller_line, {});
  rig.start();
  loop::micros dialled_at = 0;
  // The fiber holds references to caller and dialled_at, so it has to end while this function is
  // still running: 25.7 s plus 40 s is 65.7 s, well inside the 120 s run.
  world_.spawn("caller", [&] {
    world_.sleep_for(loop::s_to_us(25) + loop::ms_to_us(700));
    caller.set_dtr(true);
    caller.set_rts(true);
    const std::string dial = "ATX4DT100\r";
    caller.send({reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size()});
    dialled_at = world_.now_us();
    // Stay on the line for a while, then hang up.
    world_.sleep_for(loop::s_to_us(40));
    caller.set_dtr(false);
  });
  world_.run_for(loop::s_to_us(120));
  const auto started = work_of(rig.work, Work::started);
  ASSERT_EQ(started.size(), 1u) << rig.console();
  const auto answers = work_of(rig.work, Work::answer);
  ASSERT_EQ(answers.size(), 1u) << rig.console();
  const WorkAt& answer = answers[0];
  const loop::micros t0 = started[0].at_us;
  EXPECT_EQ((answer.at_us - t0) % loop::s_to_us(3), 0) << "on a tick";
  // The first ring comes half a second after the dialling (plus the digits),
  // and the tick after it answers.
  EXPECT_GT(answer.at_us, dialled_at + loop::ms_to_us(500));
  EXPECT_LE(answer.at_us, dialled_at + loop::s_to_us(2) + loop::s_to_us(3));
  // The answered tick is not an idle tick.
  EXPECT_EQ(answer.idle_ticks, (answer.at_us - t0) / loop::s_to_us(3) - 1);
  EXPECT_NE(rig.console().find("Ring."), std::string::npos) << rig.console();
  EXPECT_NE(rig.console().find("Connect QRV"), std::string::npos) << rig.console();
  CMainWindow* window = rig.station().main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsIconic()) << "minimised again after the call";
  rig.close_and_finish();
  EXPECT_EQ(rig.exit_code, 0);
}

TEST_F(StationTest, StartedMinimisedTheFirstTickRestoresAndMinimisesAgain) {
  StationRig::Options options;
  options.com[0] = modem_.get();
  options.show_command = SW_SHOWMINIMIZED;
  StationRig& rig = make(options);
  rig.dir().write("setup", setup_file({}));
  rig.start();
  world_.run_for(loop::ms_to_us(500));
  CMainWindow* window = rig.station().main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsIconic());
  // The clock now stands at 1500 ms: past the first tick, yet still in the middle of the modem
  // dialogue, when the window is restored and input is off.
  world_.run_for(loop::ms_to_us(1000));
  EXPECT_FALSE(window->IsIconic()) << "restored for the start-up dialogue";
  EXPECT_FALSE(rig.station().desktop().hardware_input_enabled()) << "input off while it works";
  world_.run_for(loop::s_to_us(30));
  ASSERT_EQ(work_of(rig.work, Work::started).size(), 1u);
  EXPECT_TRUE(window->IsIconic());
  EXPECT_TRUE(rig.station().desktop().hardware_input_enabled());
}

TEST_F(StationTest, NoTimerMeansNoWindowAndTheProgramEnds) {
  StationRig::Options options;
  // With no timer to hand out, the window cannot get the ticks that drive the start-up and the
  // scans, so no window stays on the desktop and the program ends with 1.
  options.desktop.timers_available = 0;
  StationRig& rig = make(options);
  rig.start();
  world_.run_for(loop::s_to_us(5));
  ASSERT_TRUE(rig.finished());
  EXPECT_EQ(rig.exit_code, 1);
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: No timer available\n");
  EXPECT_TRUE(rig.station().desktop().windows().empty());
}

TEST_F(StationTest, WindowThatCannotBeDestroyedStaysWithItsTimerStoppedAndPortClosed) {
  StationRig& rig = make_with_modem();
  rig.start();
  world_.run_for(loop::s_to_us(40));
  ASSERT_EQ(work_of(rig.work, Work::started).size(), 1u);
  // The desktop is told to refuse the destruction after a full start, so that there is a running
  // timer and an open port to give up. Both are gone although the window stays, so closing
  // releases them without depending on the destruction.
  rig.station().desktop().destroy_window_fails = true;
  rig.station().request_close();
  world_.run_for(loop::s_to_us(1));
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].text, "Error: Window not destroyed\n");
  EXPECT_FALSE(rig.finished());
  EXPECT_EQ(rig.station().desktop().running_timers(), 0);
  EXPECT_FALSE(rig.station().platform().serial().is_open());
  // The refusal is lifted so that a second close can end the program. That close meets a timer
  // already stopped and a port already closed, and has to cope with both.
  rig.station().desktop().destroy_window_fails = false;
  rig.close_and_finish();
}

}  // namespace
}  // namespace qrv::win::testing

namespace qrv::win::testing {
namespace {

// A queued upload to 200, due from `send_after` on.
std::string queued_upload(engine::DosDateTime send_after) {
  using engine::MessageHeader;
  std::string bytes(300, '\0');
  bytes.replace(MessageHeader::magic_offset, MessageHeader::magic_size, MessageHeader::magic);
  // The packed date goes in low byte first, whatever the byte order of the host: 0x1A2B is stored
  // as 2B, then 1A, then zeros.
  for (std::size_t i = 0; i < MessageHeader::date_time_size; ++i) {
    bytes[MessageHeader::send_after_offset + i] = char(send_after >> (8 * i));
  }
  std::string number = "200";
  // Padding the number to the width of its field makes the replacement as long as what it
  // replaces, so the fields behind it keep their offsets.
  number.resize(MessageHeader::phone_number_size, ' ');
  bytes.replace(MessageHeader::phone_number_offset, number.size(), number);
  bytes[MessageHeader::attempt_state_offset] = 3;
  return bytes;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". An empty part would be found at each position and at the end, three times in
// "ab".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class StationIn1970Test : public StationTest {
 protected:
  StationIn1970Test() : StationTest(loop::LocalTime{1970, 1, 1, 0, 0, 0, 0}) {}
};

// 1970 lies ten years before the first DOS year. Packed without a limit, -10 in a seven-bit year
// field becomes 118, and 1980 + 118 is 2098. Held at 1980, the clock stays behind the message's
// date and no call is made.
TEST_F(StationIn1970Test, ClockIsHeldAt1980AndTheConsoleSaysSoOnce) {
  StationRig& rig = make_with_modem();
  // Due in 1995: a clock that packed 1970 as 2098 would send it at once.
  const engine::DosDateTime due_1995 =
      engine::Engine::pack_dos_date_time(engine::ClockRecord{0, 0, 0, 12, 1, 6, 1995});
  rig.dir().write("O0000001", queued_upload(due_1995));
  rig.start();
  world_.run_for(loop::s_to_us(200));  // the start, and past two full scans
  ASSERT_EQ(work_of(rig.work, Work::started).size(), 1u) << rig.console();
  ASSERT_GE(work_of(rig.work, Work::scan_full).size(), 2u) << rig.console();
  const std::string notice = "Clock before 1980: using 1980-01-01\n";
  EXPECT_EQ(count_of(rig.console(), notice), 1u) << rig.console();
  EXPECT_LT(rig.console().find(notice), rig.console().find("Modem reset.")) << "at the start";
  EXPECT_EQ(rig.notices, std::vector<std::string>{"Clock before 1980: using 1980-01-01"});
  EXPECT_EQ(rig.console().find("Originating"), std::string::npos) << rig.console();
  EXPECT_TRUE(rig.dir().has("O0000001"));
  rig.close_and_finish();
  EXPECT_EQ(rig.exit_code, 0);
}

// 2107 is the last year a DOS date can hold, 1980 + 127. Starting at 23:59:00 on its last day puts
// the passing of that limit 60 s into the run, after the start-up has ended.
class StationAtTheEndOf2107Test : public StationTest {
 protected:
  StationAtTheEndOf2107Test() : StationTest(loop::LocalTime{2107, 12, 31, 23, 59, 0, 0}) {}
};

TEST_F(StationAtTheEndOf2107Test, ClockThatPassesTheLastDosYearIsToldOnceAtTheNextTick) {
  StationRig& rig = make_with_modem();
  rig.start();
  world_.run_for(loop::s_to_us(200));
  const auto started = work_of(rig.work, Work::started);
  ASSERT_EQ(started.size(), 1u) << rig.console();
  const std::string notice = "Clock after 2107: using 2107-12-31";
  EXPECT_EQ(rig.notices, std::vector<std::string>{notice});
  EXPECT_EQ(count_of(rig.console(), notice + "\n"), 1u) << rig.console();
  // The clock passes 2107 one minute after the start; the tick after that
  // says so.
  const loop::micros told_at = rig.console_time_of(notice);
  // The limit is passed at 60 s and noticed at a tick, so the notice may come up to 3 s late. It
  // must also be later than the start, which shows that the running station reports it and not the
  // start-up.
  EXPECT_GE(told_at, loop::s_to_us(60));
  EXPECT_LE(told_at, loop::s_to_us(60 + 3));
  EXPECT_GT(told_at, started[0].at_us);
  CMainWindow* window = rig.station().main_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsIconic()) << "minimised again after the line";
  rig.close_and_finish();
  EXPECT_EQ(rig.exit_code, 0);
}

}  // namespace
}  // namespace qrv::win::testing
