// Whole exchanges between two stations on virtual time: each with its own
// file root and virtual modem on the in-process phone exchange, driven as the
// schedulers drive them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "testing/station_harness.h"

namespace qrv::engine::testing {
namespace {

std::string content_of(std::size_t n, int seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(char((i * 31 + std::size_t(seed)) & 0xFF));
  return s;
}

// The send.log record the caller must have written for its call. The caller
// reads its clock for the due test, at the connection, (for a download) to
// stamp the received file, at the end of the transfer and to log: the record
// carries the last reading and the time between connection and end.
std::string expected_send_record(const HarnessStation& caller, const std::string& number_field,
                                 const std::string& label, bool download, bool failed) {
  const auto& readings = caller.platform->readings();
  const bool stamped = download && !failed;
  if (readings.size() != (stamped ? 5u : 4u)) return "(unexpected clock readings)";
  const ClockRecord& start = readings[1].clock;
  const ClockRecord& end = readings[stamped ? 3 : 2].clock;
  const ClockRecord& now = readings.back().clock;
  const std::int32_t d = (ticks_between(start, end) & 0x7FFF) + 126;
  char text[80];
  std::snprintf(text, sizeof text, "%d-%.2d-%.2d  %.2d:%.2d  %s %.2d:%.2d  %.12s", now.year,
                now.month, now.day, now.hour, now.minute, number_field.c_str(), d / 1080,
                (d % 1080) / 18, label.c_str());
  std::string record(text);
  record.resize(72, ' ');
  record += download ? "<- " : "-> ";
  record += failed ? "ERR" : "OK ";
  record += "\r\n";
  return record;
}

std::string padded_number(const std::string& number) {
  std::string n = number;
  n.resize(20, ' ');
  return n;
}

struct ExchangeCall : ::testing::Test {
  StationNetwork net;
  HarnessStation& a = net.add_station("100");
  HarnessStation& b = net.add_station("200");

  void scan(std::int16_t mode = 1) {
    const loop::RunStatus status =
        net.run_call(a, [mode](Engine& engine) { engine.scan_queue(mode); });
    ASSERT_EQ(status, loop::RunStatus::finished)
        << net.world.stuck_report() << " seed " << net.world.seed() << "\nA:\n"
        << a.console() << "\nB:\n"
        << b.console();
  }
  std::uint8_t attempt_state(const std::string& name) const {
    return std::uint8_t(a.read_file(name).at(MessageHeader::attempt_state_offset));
  }
};

TEST_F(ExchangeCall, QueuedUploadIsDeliveredLoggedAndDeleted) {
  const std::string file = message_file(
      {.number = "200", .attempt_state = 3, .log_label = "REPORT", .content = content_of(3000, 7)});
  a.write_file("O1", file);
  scan();

  ASSERT_TRUE(b.has_file("I0000")) << b.console();
  std::string expected = padded_to_records(file);
  const std::string received = b.read_file("I0000");
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_EQ(received[MessageHeader::attempt_state_offset], 1);
  // The stamp's time is B's clock at the end; everything else is A's file.
  expected[MessageHeader::attempt_state_offset] = 1;
  expected.replace(MessageHeader::received_at_offset, 4, received,
                   MessageHeader::received_at_offset, 4);
  EXPECT_EQ(received, expected);
  EXPECT_NE(received.substr(MessageHeader::received_at_offset, 4), std::string(4, '\0'));
  EXPECT_EQ(b.read_file("CNTI"), "0001");

  EXPECT_FALSE(a.has_file("O1"));
  EXPECT_EQ(a.read_file("send.log"),
            expected_send_record(a, padded_number("200"), "REPORT", false, false));
  EXPECT_NE(a.console().find("\nOriginating call.\n"), std::string::npos) << a.console();
  EXPECT_NE(b.console().find("\nRing.\n"), std::string::npos) << b.console();
  EXPECT_NE(b.console().find("\nAnswering call.\n"), std::string::npos) << b.console();
  EXPECT_NE(b.console().find("Connect QRV 14400.\n"), std::string::npos) << b.console();
  // B logs nothing for an upload it received.
  EXPECT_FALSE(b.has_file("mailbox.log"));
  EXPECT_FALSE(b.has_file("send.log"));
}

// A counter written as `echo 4 > CNTI` writes it: the upload is named from its
// digits, and the counter goes on in four digits.
TEST_F(ExchangeCall, CounterWithALineEndNamesTheUploadFromItsDigits) {
  b.write_file("CNTI", "4\n");
  a.write_file("O1", message_file({.number = "200", .content = content_of(500, 3)}));
  scan();
  EXPECT_TRUE(b.has_file("I0004")) << b.console();
  EXPECT_EQ(b.read_file("CNTI"), "0005");
  EXPECT_FALSE(a.has_file("O1"));
}

TEST_F(ExchangeCall, CounterReachesTheDiskBeforeTheReceiverInvitesTheSender) {
  a.write_file("O1", message_file({.number = "200", .content = content_of(200, 1)}));
  scan();
  ASSERT_TRUE(b.has_file("I0000"));
  // On B's line: the upload answer, then the commit of CNTI, and only then the
  // receiver's first sync byte.
  const auto& events = b.line->line_events();
  std::string sent;
  std::size_t answer_end = std::string::npos;
  std::size_t commit_at = std::string::npos, sync_at = std::string::npos;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == LinePlatform::LineEvent::Kind::sent) {
      sent.push_back(char(events[i].byte));
      if (answer_end == std::string::npos && sent.ends_with("\r\nrdy:rdy.\r\n! ")) answer_end = i;
      if (answer_end != std::string::npos && sync_at == std::string::npos &&
          events[i].byte == 'W' && i > answer_end)
        sync_at = i;
    } else if (answer_end != std::string::npos && commit_at == std::string::npos) {
      commit_at = i;
    }
  }
  ASSERT_NE(answer_end, std::string::npos) << sent;
  ASSERT_NE(commit_at, std::string::npos);
  ASSERT_NE(sync_at, std::string::npos);
  EXPECT_LT(commit_at, sync_at);
}

TEST_F(ExchangeCall, DownloadRequestOfAListedUserArrivesAndIsLogged) {
  const std::string wanted = message_file({.number = "999", .content = content_of(1000, 3)});
  b.write_file("user", "* stations allowed to download\nguest   \n");
  b.write_file("mailbox/REPORT.DAT", wanted);
  a.write_file("O2", message_file({.number = "200",
                                   .download = true,
                                   .request_user = "Guest",
                                   .request_name = "Report.Dat"}));
  scan();

  ASSERT_TRUE(a.has_file("I0000")) << a.console();
  const std::string received = a.read_file("I0000");
  std::string expected = padded_to_records(wanted);
  expected[MessageHeader::attempt_state_offset] = 3;
  expected.replace(MessageHeader::received_at_offset, 4, received,
                   MessageHeader::received_at_offset, 4);
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(a.has_file("O2"));
  EXPECT_EQ(a.read_file("send.log"),
            expected_send_record(a, padded_number("200"), "Report.Dat", true, false));
  // The request went out in lower case with the check over exactly those
  // bytes.
  const std::string line = "dnl guest   report.dat";
  const std::string request =
      line + "|" + std::to_string(Engine::block_check(line.data(), std::uint16_t(line.size()))) +
      "\r";
  EXPECT_NE(a.line->sent_text().find(request), std::string::npos) << a.line->sent_text();
  EXPECT_NE(b.line->sent_text().find("rdy:rdy:rdy\r\n# "), std::string::npos);

  // B reads its clock once, to log the download it served.
  const auto& readings = b.platform->readings();
  ASSERT_EQ(readings.size(), 1u);
  const ClockRecord& c = readings[0].clock;
  char line_text[100];
  std::snprintf(line_text, sizeof line_text, "%d-%.2d-%.2d  %.2d:%.2d  GUEST    REPORT.DAT\r\n",
                c.year, c.month, c.day, c.hour, c.minute);
  EXPECT_EQ(b.read_file("mailbox.log"), line_text);
}

// Every refusal of the command service, end to end: B's reply line, A's console
// line, A's send.log record, the attempt A spent, and nothing received or
// logged as served.
struct Refusal {
  const char* what;
  const char* user_file;  // null: B has none
  const char* request_name;
  const char* reply;
  const char* console_line;
};

class DownloadRefusal : public ExchangeCall, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DownloadRefusal, IsAnsweredByOneLineAndCostsAnAttempt) {
  const Refusal& r = GetParam();
  const std::string message = message_file({.number = "999", .content = content_of(300, 5)});
  if (r.user_file != nullptr) b.write_file("user", r.user_file);
  b.write_file("mailbox/PLAIN.TXT", "just text, no message header\r\n");
  b.write_file("mailbox/sub/FILE", message);
  // Files outside the mailbox that would be served if a name could reach them.
  b.write_file("SETUP", message);
  std::filesystem::create_directories(b.root() + "-outside");
  {
    std::ofstream out(b.root() + "-outside/SECRET", std::ios::binary);
    out << message;
  }
  std::filesystem::create_symlink(b.root() + "-outside/SECRET", b.root() + "/mailbox/LINK");
  a.write_file("O3", message_file({.number = "200",
                                   .attempt_state = 3,
                                   .download = true,
                                   .request_user = "guest",
                                   .request_name = r.request_name}));
  scan();
  std::filesystem::remove_all(b.root() + "-outside");

  EXPECT_NE(b.line->sent_text().find(std::string("\r\n: ") + r.reply), std::string::npos)
      << b.line->sent_text();
  EXPECT_NE(a.console().find(std::string("\n") + r.console_line + "\n\nHangup"), std::string::npos)
      << a.console();
  std::string label = std::string(r.request_name).substr(0, 12);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  EXPECT_EQ(a.read_file("send.log"),
            expected_send_record(a, padded_number("200"), label, true, true));
  ASSERT_TRUE(a.has_file("O3"));
  EXPECT_EQ(attempt_state("O3"), 0x82);
  EXPECT_FALSE(a.has_file("I0000"));
  EXPECT_FALSE(b.has_file("mailbox.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DownloadRefusal,
    ::testing::Values(
        Refusal{"user_not_listed", "* only these\nother   \n", "sub\\file", "noa:noa:noa:\r\n# ",
                "No Access."},
        Refusal{"no_user_file", nullptr, "sub\\file", "noa:noa:noa:\r\n# ", "No Access."},
        Refusal{"user_line_cut_by_cr", "guest\r\n", "sub\\file", "noa:noa:noa:\r\n# ",
                "No Access."},
        Refusal{"no_such_file", "guest   \n", "missing.dat", "fnf:fnf:fnf\r\n# ",
                "File not found."},
        Refusal{"parent_directory", "guest   \n", "..\\setup", "fnf:fnf:fnf\r\n# ",
                "File not found."},
        Refusal{"leading_backslash", "guest   \n", "\\setup", "fnf:fnf:fnf\r\n# ",
                "File not found."},
        Refusal{"drive", "guest   \n", "c:setup", "fnf:fnf:fnf\r\n# ", "File not found."},
        Refusal{"link_out_of_the_station", "guest   \n", "link", "fnf:fnf:fnf\r\n# ",
                "File not found."},
        Refusal{"not_a_message", "guest   \n", "plain.txt", "ncp:ncp:ncp\r\n# ",
                "File is not in QRV format."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST_F(ExchangeCall, FileBelowTheMailboxIsServedToAUserListedInCapitals) {
  const std::string wanted = message_file({.number = "999", .content = content_of(500, 9)});
  b.write_file("user", "*\nGUEST   \r\n");
  b.write_file("mailbox/sub/FILE", wanted);
  a.write_file("O4", message_file({.number = "200",
                                   .download = true,
                                   .request_user = "guest",
                                   .request_name = "sub\\file"}));
  scan();
  ASSERT_TRUE(a.has_file("I0000")) << a.console();
  EXPECT_EQ(a.read_file("I0000").substr(MessageHeader::request_name_offset),
            padded_to_records(wanted).substr(MessageHeader::request_name_offset));
  EXPECT_FALSE(a.has_file("O4"));
  const std::string log = b.read_file("mailbox.log");
  EXPECT_TRUE(log.ends_with("  GUEST    SUB\\FILE\r\n")) << log;
}

// A's side of the reply table against a scripted answering party that reads
// the request and says what the test wants.
struct PartyReply {
  const char* what;
  const char* reply;  // null: the party hangs up instead
  const char* console_line;
};

class ReplyTable : public ::testing::TestWithParam<PartyReply> {};

TEST_P(ReplyTable, EveryRefusalIsReportedLoggedAndCostsAnAttempt) {
  const PartyReply& p = GetParam();
  StationNetwork net;
  HarnessStation& a = net.add_station("100");
  net.exchange->add_scripted("300", modem::ScriptedAnswer{1, 9600});
  a.write_file("O5", message_file({.number = "300",
                                   .attempt_state = 2,
                                   .download = true,
                                   .request_user = "guest",
                                   .request_name = "report.dat"}));
  bool replied = false;
  net.world.spawn("party", [&] {
    const loop::micros until = net.world.now_us() + loop::s_to_us(200);
    while (net.world.now_us() < until && !replied) {
      net.world.wait(net.world.now_us() + loop::ms_to_us(100), nullptr);
      const std::string& got = net.exchange->scripted_received("300");
      const std::size_t at = got.find("dnl ");
      if (at == std::string::npos || got.find('\r', at) == std::string::npos) continue;
      replied = true;
      if (p.reply == nullptr) {
        net.exchange->scripted_hang_up("300");
      } else if (*p.reply != '\0') {
        net.exchange->scripted_send("300", p.reply);
      }
    }
  });
  const loop::RunStatus status = net.run_call(a, [](Engine& engine) { engine.scan_queue(0); });
  ASSERT_EQ(status, loop::RunStatus::finished) << net.world.stuck_report() << a.console();
  EXPECT_TRUE(replied);
  EXPECT_NE(a.console().find(std::string("\n") + p.console_line + "\n"), std::string::npos)
      << a.console();
  EXPECT_EQ(a.read_file("send.log"),
            expected_send_record(a, padded_number("300"), "report.dat", true, true));
  EXPECT_EQ(std::uint8_t(a.read_file("O5").at(MessageHeader::attempt_state_offset)), 0x81);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ReplyTable,
    ::testing::Values(PartyReply{"error", "err:err:err\r\n# ", "Transmission error."},
                      PartyReply{"not_found", "fnf:fnf:fnf\r\n# ", "File not found."},
                      PartyReply{"no_access", "noa:noa:noa:\r\n# ", "No Access."},
                      PartyReply{"not_message", "ncp:ncp:ncp\r\n# ", "File is not in QRV format."},
                      PartyReply{"silent", "", "No answer"},
                      PartyReply{"something_else", "what? ", "Unknown response."},
                      PartyReply{"carrier_lost", nullptr, "Unknown response."}),
    [](const ::testing::TestParamInfo<PartyReply>& info) { return std::string(info.param.what); });

TEST_F(ExchangeCall, UploadWithoutReadyIsLoggedAsFailed) {
  // The party answers the phone but never says "rdy" to the offer.
  net.exchange->add_scripted("300", modem::ScriptedAnswer{1, 9600});
  a.write_file("O6", message_file({.number = "300", .attempt_state = 1, .log_label = "NOTE"}));
  scan(0);
  EXPECT_EQ(a.read_file("send.log"),
            expected_send_record(a, padded_number("300"), "NOTE", false, true));
  EXPECT_EQ(attempt_state("O6"), 0x80);
}

// A number with modem commands behind a CR (written by a program other than
// qrv-msg) is not dialled: it costs an attempt like a failed call, and the
// modem stays as the station set it up, so the next message goes out.
TEST_F(ExchangeCall, NumberWithModemCommandsIsNotDialledAndTheNextMessageGoesOut) {
  a.write_file("O8", message_file({.number = "200\rATH\rATZ", .attempt_state = 3}));
  a.write_file("O9", message_file({.number = "200", .content = content_of(300, 9)}));
  scan(0);
  EXPECT_NE(a.console().find("\nOriginating call.\nBad number, not dialled: O8\n"),
            std::string::npos)
      << a.console();
  EXPECT_EQ(a.console().find("ATZ"), std::string::npos) << a.console();
  EXPECT_EQ(attempt_state("O8"), 0x82);
  EXPECT_EQ(net.exchange->calls_to("200"), 1);
  EXPECT_FALSE(a.has_file("O9"));
  EXPECT_TRUE(b.has_file("I0000"));
  EXPECT_EQ(a.read_file("send.log").size(), 80u) << "only the delivered message is logged";
}

// A message too large for the block protocol's count is not dialled: it would
// fail at its block 32768 on every attempt, an hour into each call. It stays
// queued, whole, with an attempt spent.
TEST_F(ExchangeCall, MessageTooLargeForTheProtocolIsNotDialled) {
  const std::string file = message_file({.number = "200",
                                         .attempt_state = 3,
                                         .content = std::string(BlockFrame::file_bytes_max, 'x')});
  a.write_file("O1", file);
  scan(0);
  EXPECT_NE(a.console().find("\nOriginating call.\nMessage too large, not dialled: O1\n"),
            std::string::npos)
      << a.console();
  EXPECT_EQ(net.exchange->calls_to("200"), 0);
  EXPECT_EQ(attempt_state("O1"), 0x82);
  EXPECT_EQ(a.read_file("O1").size(), file.size());
  EXPECT_FALSE(a.has_file("send.log"));
}

TEST_F(ExchangeCall, FailedFileIsRetriedOnlyByFullScansUntilItsAttemptsAreUsedUp) {
  modem::NumberBehaviour busy;
  busy.answer = modem::NumberBehaviour::Answer::busy;
  net.exchange->set_behaviour("200", busy);
  a.write_file("O7", message_file({.number = "200", .attempt_state = 3}));
  std::vector<std::uint8_t> states;
  std::vector<std::size_t> dials;
  const auto count_dials = [&] {
    std::size_t n = 0;
    for (std::size_t at = a.console().find("Dialing"); at != std::string::npos;
         at = a.console().find("Dialing", at + 1))
      ++n;
    return n;
  };
  const loop::RunStatus status = net.run_call(a, [&](Engine& engine) {
    for (std::int16_t mode : {1, 1, 0, 1, 0, 0, 0}) {
      engine.scan_queue(mode);
      states.push_back(attempt_state("O7"));
      dials.push_back(count_dials());
    }
  });
  ASSERT_EQ(status, loop::RunStatus::finished) << net.world.stuck_report();
  EXPECT_EQ(states, (std::vector<std::uint8_t>{0x82, 0x82, 0x81, 0x81, 0x80, 0x80, 0x80}));
  EXPECT_EQ(dials, (std::vector<std::size_t>{1, 1, 2, 2, 3, 3, 3}));
  // A call that never connected is not logged.
  EXPECT_FALSE(a.has_file("send.log"));
  EXPECT_EQ(net.exchange->calls_to("200"), 3);
}

// The work reports of a station, without their ticks.
struct WorkRow {
  WorkReport::Step step;
  std::string path = "";
  bool sending = false;
  int blocks = 0, window = 0, result = 0;
  std::string text = "";
  int divisor = 0;
  bool operator==(const WorkRow&) const = default;
};
void PrintTo(const WorkRow& r, std::ostream* os) {
  *os << "{step " << int(r.step) << ", path " << ::testing::PrintToString(r.path) << ", sending "
      << r.sending << ", blocks " << r.blocks << ", window " << r.window << ", result " << r.result
      << ", text " << ::testing::PrintToString(r.text) << ", divisor " << r.divisor << "}";
}
std::vector<WorkRow> work_rows(const HarnessStation& station) {
  std::vector<WorkRow> rows;
  for (const ClockPlatform::Work& w : station.platform->work()) {
    rows.push_back(
        {w.step, w.path, w.sending, w.blocks, w.window_frames, w.result, w.text, w.divisor});
  }
  return rows;
}

TEST_F(ExchangeCall, BothSidesReportCallsTransfersAndEveryWindow) {
  using Step = WorkReport::Step;
  // 300 header bytes and 13000 of content: 104 blocks, two whole windows of
  // 48 at 14400 bit/s and a part.
  const std::string file = message_file({.number = "200", .content = content_of(13000, 3)});
  a.write_file("O1", file);
  b.write_file("mailbox/NEWS.TXT", message_file({.number = "1", .content = content_of(6000, 4)}));
  b.write_file("user", "guest   \n");
  a.write_file("O2", message_file({.number = "200",
                                   .download = true,
                                   .request_user = "guest",
                                   .request_name = "NEWS.TXT"}));
  a.write_file("O3", message_file({.number = "300"}));  // a number nobody has
  a.write_file("O4", message_file({.number = "200",
                                   .download = true,
                                   .request_user = "guest",
                                   .request_name = "OLD.TXT"}));  // not in the mailbox
  scan();
  ASSERT_TRUE(b.has_file("I0000")) << b.console();
  ASSERT_TRUE(a.has_file("I0000")) << a.console();

  const std::vector<WorkRow> caller = {
      {.step = Step::call_started, .path = "O1"},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::transfer_started, .path = "O1", .sending = true, .window = 48},
      {.step = Step::window_done, .blocks = 48},
      {.step = Step::window_done, .blocks = 96},
      {.step = Step::transfer_ended, .blocks = 104},
      {.step = Step::call_ended, .path = "O1"},
      {.step = Step::call_started, .path = "O2"},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::transfer_started, .path = "I0000", .window = 48},
      {.step = Step::window_done, .blocks = 48},
      {.step = Step::transfer_ended, .blocks = 50},
      {.step = Step::call_ended, .path = "O2"},
      {.step = Step::call_started, .path = "O3"},
      {.step = Step::call_ended, .path = "O3", .result = -1},
      {.step = Step::call_started, .path = "O4"},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::call_ended, .path = "O4", .result = -2},
  };
  EXPECT_EQ(work_rows(a), caller) << a.console();
  const std::vector<WorkRow> answerer = {
      {.step = Step::call_started},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::request, .text = "upl:upl\r"},
      {.step = Step::transfer_started, .path = "I0000", .window = 48},
      {.step = Step::window_done, .blocks = 48},
      {.step = Step::window_done, .blocks = 96},
      {.step = Step::transfer_ended, .blocks = 104},
      {.step = Step::call_ended},
      {.step = Step::call_started},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::request, .text = "dnl guest   news.txt|40791\r"},
      // The served file as the caller asked for it.
      {.step = Step::transfer_started, .path = "mailbox\\news.txt", .sending = true, .window = 48},
      {.step = Step::window_done, .blocks = 48},
      {.step = Step::transfer_ended, .blocks = 50},
      {.step = Step::call_ended},
      {.step = Step::call_started},
      {.step = Step::connected, .divisor = 8},
      {.step = Step::request, .text = "dnl guest   old.txt|33697\r"},
      {.step = Step::refused, .text = "fnf:fnf:fnf\n# "},
      {.step = Step::call_ended},
  };
  EXPECT_EQ(work_rows(b), answerer) << b.console();
  // Reports come as the work goes, not all at its end.
  const auto& work = a.platform->work();
  EXPECT_LT(work[3].tick, work[4].tick);
  EXPECT_LT(work[4].tick, work[5].tick);
}

// A station asked to stop during a scan finishes the call in progress and
// starts no other; a call that fails after the stop keeps its attempt.
TEST_F(ExchangeCall, StopDuringAScanEndsItAfterTheCallInProgress) {
  a.write_file("O1", message_file({.number = "200", .content = content_of(2000, 1)}));
  a.write_file("O2", message_file({.number = "200", .content = content_of(2000, 2)}));
  a.platform->stop_at_call = 1;
  scan();
  EXPECT_FALSE(a.has_file("O1")) << "the call in progress delivers\n" << a.console();
  EXPECT_TRUE(b.has_file("I0000"));
  EXPECT_EQ(a.read_file("O2"), message_file({.number = "200", .content = content_of(2000, 2)}));
  EXPECT_EQ(net.exchange->calls_to("200"), 1);
}

TEST_F(ExchangeCall, CallThatFailsAfterTheStopKeepsItsAttempt) {
  const std::string queued = message_file({.number = "300", .attempt_state = 3});
  a.write_file("O1", queued);
  a.platform->stop_at_call = 1;
  scan();
  EXPECT_NE(a.console().find("Hangup"), std::string::npos) << a.console();
  EXPECT_EQ(a.read_file("O1"), queued) << "no attempt spent";
}

TEST_F(ExchangeCall, FailedTransferIsReportedAsFailed) {
  // The receiver's disk fills up in the middle of the file.
  b.line->disk().limit_write_bytes(8000);
  a.write_file("O1", message_file({.number = "200", .content = content_of(20000, 5)}));
  scan();
  ASSERT_TRUE(a.has_file("O1")) << a.console();
  const auto& work = a.platform->work();
  ASSERT_GE(work.size(), 3u);
  EXPECT_EQ(work.back().step, WorkReport::Step::call_ended);
  EXPECT_EQ(work.back().result, -2) << a.console();
  EXPECT_EQ(work[work.size() - 2].step, WorkReport::Step::transfer_ended);
  EXPECT_EQ(work[work.size() - 2].result, -1);
}

}  // namespace
}  // namespace qrv::engine::testing
