// The rules of the message exchange on one station: log records and lines,
// the incoming-file counter, the user file, the check value, mailbox names,
// the connect table, the prompt loop's end and the reply table; the queue scan
// where no call is placed; the answering side against a scripted caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "testing/station_harness.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

ClockRecord clock_at(int year, int month, int day, int hour, int minute) {
  ClockRecord c{};
  c.year = std::uint16_t(year);
  c.month = std::uint8_t(month);
  c.day = std::uint8_t(day);
  c.hour = std::uint8_t(hour);
  c.minute = std::uint8_t(minute);
  return c;
}

std::string send_record(const std::string& number, std::int32_t duration, const char* label,
                        std::int16_t failed, std::int16_t download) {
  char record[Engine::SendLogRecord::size];
  Engine::format_send_log_record(record, clock_at(1993, 5, 7, 9, 5),
                                 reinterpret_cast<const std::uint8_t*>(number.data()), duration,
                                 label, failed, download);
  return std::string(record, sizeof record);
}

TEST(SendLog, RecordsHaveFixedColumnsAndTrueDurations) {
  const std::string number = "0123456" + std::string(13, ' ');
  struct Case {
    std::string number;
    std::int32_t duration;
    const char* label;
    std::int16_t failed, download;
    std::string text;  // bytes 0..71 without their padding
    const char* tail;  // bytes 72..79
  };
  const Case cases[] = {
      // 2000 units: t = 2126, 1 minute and 1046 / 18 = 58 seconds.
      {number, 2000, "REPORT", 0, 0, "1993-05-07  09:05  " + number + " 01:58  REPORT",
       "-> OK \r\n"},
      {number, 0, "REPORT", 1, 1, "1993-05-07  09:05  " + number + " 00:07  REPORT", "<- ERR\r\n"},
      // Past the signed 16-bit sum: the true 30 minutes 27 seconds.
      {number, 32767, "X", 1, 0, "1993-05-07  09:05  " + number + " 30:27  X", "-> ERR\r\n"},
      {number, 32642, "X", 0, 1, "1993-05-07  09:05  " + number + " 30:20  X", "<- OK \r\n"},
      // A zero byte ends the number; the rest moves left.
      {std::string("0123", 4) + '\0' + std::string(15, ' '), 18, "LABEL", 0, 0,
       "1993-05-07  09:05  0123 00:08  LABEL", "-> OK \r\n"},
      // Twelve label characters at most.
      {number, 18, "ABCDEFGHIJKLMNOP", 0, 0,
       "1993-05-07  09:05  " + number + " 00:08  ABCDEFGHIJKL", "-> OK \r\n"},
  };
  for (const Case& c : cases) {
    std::string expected = c.text;
    expected.resize(72, ' ');
    expected += c.tail;
    EXPECT_EQ(send_record(c.number, c.duration, c.label, c.failed, c.download), expected) << c.text;
  }
}

struct ExchangeStation : ::testing::Test {
  Station s;
  Engine& e = s.engine;
  TestPlatform& p = s.platform;
};

TEST_F(ExchangeStation, SendLogIsCreatedThenAppendedTo) {
  const std::string number = "0123456" + std::string(13, ' ');
  p.write_host_file("O1", message_file({.number = "0123456"}));
  EXPECT_EQ(e.write_send_log("O1", 2000, 0, 0, "REPORT"), 0);
  EXPECT_EQ(e.write_send_log("O1", 0, 1, 1, "REPORT"), 0);
  const std::string log = p.read_host_file("send.log");
  ASSERT_EQ(log.size(), 160u);
  EXPECT_EQ(log.substr(0, 80), [&] {
    std::string r = "1993-05-17  14:30  " + number + " 01:58  REPORT";
    r.resize(72, ' ');
    return r + "-> OK \r\n";
  }());
  EXPECT_EQ(log.substr(152), "<- ERR\r\n");
  EXPECT_EQ(p.console(), "");
  EXPECT_EQ(p.host_files().open_count(), 0u);
}

TEST_F(ExchangeStation, SendLogNeedsTheMessageFile) {
  EXPECT_EQ(e.write_send_log("O9", 0, 0, 0, "X"), -1);
  EXPECT_EQ(p.console(), "File open error.\n");
  EXPECT_FALSE(p.host_file_exists("send.log"));
}

TEST_F(ExchangeStation, MailboxLogLineIsUpperCasedAndBounded) {
  char request[] = "dnl guest   Report.Dat|12345\r";
  EXPECT_EQ(e.write_mailbox_log(request), 0);
  // Every bar became a zero byte.
  EXPECT_EQ(std::string(request), "dnl guest   Report.Dat");

  const std::string long_name(70, 'n');
  std::string long_request = "dnl guest   " + long_name + "|1";
  EXPECT_EQ(e.write_mailbox_log(long_request.data()), 0);
  char short_request[] = "dnl ab";
  EXPECT_EQ(e.write_mailbox_log(short_request), 0);

  const std::string first = "1993-05-17  14:30  GUEST    REPORT.DAT\r\n";
  const std::string second = "1993-05-17  14:30  GUEST    " + std::string(50, 'N') + "\r\n";
  const std::string third = "1993-05-17  14:30        AB \r\n";
  EXPECT_EQ(second.size(), Engine::mailbox_log_line_max);
  EXPECT_EQ(p.read_host_file("mailbox.log"), first + second + third);
}

TEST_F(ExchangeStation, LogThatCannotBeCreatedCostsOnlyItsRecord) {
  std::filesystem::create_directory(p.root() + "/send.log");
  p.write_host_file("O1", message_file({.number = "1"}));
  EXPECT_EQ(e.write_send_log("O1", 0, 0, 0, "X"), -1);
  EXPECT_EQ(p.console(), "Error opening logfile\n");
}

// A disk too full for a whole record: the log keeps its earlier records and
// nothing of this one, the console says so, and the next record, once there
// is room again, starts where a record must.
TEST_F(ExchangeStation, RecordThatDoesNotFitIsCutOffWhole) {
  p.write_host_file("O1", message_file({.number = "0123456"}));
  ASSERT_EQ(e.write_send_log("O1", 0, 0, 0, "FIRST"), 0);
  char first_request[] = "dnl guest   FIRST.DAT|1";
  ASSERT_EQ(e.write_mailbox_log(first_request), 0);
  const std::string send_before = p.read_host_file("send.log");
  const std::string mailbox_before = p.read_host_file("mailbox.log");

  p.disk().limit_write_bytes(30);
  EXPECT_EQ(e.write_send_log("O1", 0, 1, 0, "FULL"), -1);
  p.disk().limit_write_bytes(30);
  char full_request[] = "dnl guest   FULL.DAT|1";
  EXPECT_EQ(e.write_mailbox_log(full_request), -1);
  EXPECT_EQ(p.console(), "Error writing logfile\nError writing logfile\n");
  EXPECT_EQ(p.read_host_file("send.log"), send_before);
  EXPECT_EQ(p.read_host_file("mailbox.log"), mailbox_before);

  p.disk().unlimit_write_bytes();
  EXPECT_EQ(e.write_send_log("O1", 0, 1, 0, "AFTER"), 0);
  const std::string log = p.read_host_file("send.log");
  ASSERT_EQ(log.size(), 160u);
  EXPECT_EQ(log.substr(80, 19), log.substr(0, 19));  // the date and time where they belong
  EXPECT_EQ(log.substr(152), "-> ERR\r\n");
  EXPECT_EQ(p.host_files().open_count(), 0u);
}

// --- The incoming-file counter ----------------------------------------------

struct CounterCase {
  const char* cnti;  // null: no CNTI yet
  std::vector<std::string> taken;
  const char* name;
  const char* cnti_after;
};

TEST_F(ExchangeStation, CounterNamesIncomingFilesAndPassesOverTakenOnes) {
  const CounterCase cases[] = {
      {nullptr, {}, "I0000", "0001"},
      {"0041", {}, "I0041", "0042"},
      {"9999", {}, "I9999", "0001"},
      // The name is always four digits: the counter's leading digits (behind
      // blanks) give the number, and a counter without any counts as 0.
      {"ABCD", {}, "I0000", "0001"},
      {"4\n", {}, "I0004", "0005"},
      {" 42 ", {}, "I0042", "0043"},
      {"12AB", {}, "I0012", "0013"},
      {"-123", {}, "I0000", "0001"},
      {"", {}, "I0000", "0001"},  // left empty by a disk that was full when it was made
      // Taken names are passed over, the counter going on behind the one given.
      {"0041", {"I0041", "I0042"}, "I0043", "0044"},
      {"9998", {"I9998", "I9999", "I0001"}, "I0002", "0003"},
      {"ABCD", {"I0000"}, "I0001", "0002"},
  };
  for (const CounterCase& c : cases) {
    Station fresh;
    if (c.cnti != nullptr) fresh.platform.write_host_file("CNTI", c.cnti);
    for (const std::string& t : c.taken) fresh.platform.write_host_file(t, "older message");
    const std::uint32_t commits = fresh.platform.disk().commit_count();
    const char* name = fresh.engine.next_incoming_name();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name) << ::testing::PrintToString(c.cnti);
    EXPECT_EQ(fresh.platform.read_host_file("CNTI"), c.cnti_after) << c.name;
    EXPECT_GT(fresh.platform.disk().commit_count(), commits);
    for (const std::string& t : c.taken) {
      EXPECT_EQ(fresh.platform.read_host_file(t), "older message");
    }
    EXPECT_EQ(fresh.platform.host_files().open_count(), 0u);
  }
}

TEST_F(ExchangeStation, CounterThatCannotBeOpenedGivesNoName) {
  std::filesystem::create_directory(p.root() + "/CNTI");
  EXPECT_EQ(e.next_incoming_name(), nullptr);
  EXPECT_EQ(p.console(), "Couldn't open CNTI\n");
  // The receive then fails as a create failure, sending nothing.
  EXPECT_EQ(e.receive_file_blocks(e.next_incoming_name(), 8, 0), -1);
  EXPECT_NE(p.console().find("file open error\n"), std::string::npos);
  EXPECT_EQ(p.sent_text(), "");
}

// A counter made while the disk was full stays empty; the first name is
// I0000 all the same, and once there is room the counter goes on from it.
TEST_F(ExchangeStation, CounterMadeOnAFullDiskStillNamesFourDigits) {
  p.disk().limit_write_bytes(0);
  EXPECT_STREQ(e.next_incoming_name(), "I0000");
  EXPECT_EQ(p.read_host_file("CNTI"), "");
  p.disk().unlimit_write_bytes();
  EXPECT_STREQ(e.next_incoming_name(), "I0000");
  EXPECT_EQ(p.read_host_file("CNTI"), "0001");
}

TEST(Counter, ValuesCountLettersAsZeroAndWrapToOne) {
  EXPECT_EQ(Engine::counter_value("0000"), 0);
  EXPECT_EQ(Engine::counter_value("0123"), 123);
  EXPECT_EQ(Engine::counter_value("ABCD"), 0);
  EXPECT_EQ(Engine::counter_value("-123"), 0);
  EXPECT_EQ(Engine::counter_value("+123"), 0);
  EXPECT_EQ(Engine::counter_value(" 42 "), 42);
  EXPECT_EQ(Engine::counter_value("4\n"), 4);
  EXPECT_EQ(Engine::counter_value("7A12"), 7);
  EXPECT_EQ(Engine::counter_value(""), 0);
  EXPECT_EQ(Engine::next_counter_value(0), 1);
  EXPECT_EQ(Engine::next_counter_value(9998), 9999);
  EXPECT_EQ(Engine::next_counter_value(9999), 1);
}

// --- The user file -----------------------------------------------------------

TEST_F(ExchangeStation, ReadLineGivesPiecesOfSeventyNineBytesAndDropsAnUnendedLastLine) {
  const std::string long_line(100, 'x');
  p.write_host_file("user", "one\n" + long_line + "\n" + "last");
  std::uint16_t error = 0;
  const std::int16_t handle = p.files().file_open("user", error);
  ASSERT_EQ(error, 0);
  char buffer[80];
  std::vector<std::string> lines;
  while (e.read_line(buffer, 80, handle) == 0) lines.push_back(buffer);
  p.files().file_close(handle, error);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"one\n", std::string(79, 'x'), std::string(21, 'x') + "\n"}));
}

TEST_F(ExchangeStation, UsersAreMatchedOnEightBytesWithoutRegardToCase) {
  p.write_host_file("user", "*guest   comment\nGuest\r\nKarl    \nOTTO    \r\nlast    ");
  struct Case {
    const char* user;
    std::int16_t allowed;
  };
  const Case cases[] = {
      {"guest   ", 0},  // only the comment and "Guest" with its CR
      {"karl    ", 1}, {"KARL    ", 1},
      {"otto    ", 1}, {"last    ", 0},  // the last line has no line feed
      {"karl   x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(e.user_allowed(c.user), c.allowed) << c.user;
  p.write_host_file("user", "Guest   \n");
  EXPECT_EQ(e.user_allowed("guest   "), 1);
  EXPECT_EQ(p.host_files().open_count(), 0u);
}

// --- Check value, names, tables ----------------------------------------------

TEST(CheckValue, EachProgramReadsItsOwnWay) {
  struct Case {
    const char* text;
    std::uint16_t windowed, resident;
  };
  const Case cases[] = {
      {"12345\r", 12345, 12345}, {" \t77", 77, 0}, {"+5", 5, 5},
      {"-1", 65535, 65535},      {"65536", 0, 0},  {"65537", 1, 0},
      {"70000\r", 4464, 0},      {"", 0, 0},       {"x1", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Engine::parse_check_value(c.text, Variant::windowed), c.windowed) << c.text;
    EXPECT_EQ(Engine::parse_check_value(c.text, Variant::resident), c.resident) << c.text;
  }
}

TEST(MailboxNames, OnlyNamesBelowTheMailboxAreSafe) {
  EXPECT_TRUE(Engine::mailbox_name_safe("report.dat"));
  EXPECT_TRUE(Engine::mailbox_name_safe("sub\\file"));
  EXPECT_FALSE(Engine::mailbox_name_safe("..\\setup"));
  EXPECT_FALSE(Engine::mailbox_name_safe("sub\\..\\..\\setup"));
  EXPECT_FALSE(Engine::mailbox_name_safe("\\setup"));
  EXPECT_FALSE(Engine::mailbox_name_safe("/setup"));
  EXPECT_FALSE(Engine::mailbox_name_safe("c:setup"));
  EXPECT_FALSE(Engine::mailbox_name_safe("c:\\qrv\\setup"));
}

TEST(ConnectTable, SpeedsWindowsAndLines) {
  struct Case {
    const char* reply;
    std::int16_t divisor, window;
    const char* line;
  };
  const Case cases[] = {
      {"\r\nCONNECT 14400\r\n", 8, 48, "Connect QRV 14400."},
      {"\r\nCONNECT 9600/ARQ\r\n", 12, 32, "Connect QRV 9600."},
      {"CONNECT 7200", 16, 24, "Connect QRV 7200."},
      {"CONNECT 4800", 24, 16, "Connect QRV 4800."},
      {"CONNECT 2400", 48, 8, "Connect QRV 2400."},
      {"CONNECT 1200", 96, 8, "Connect QRV 1200."},
      {"CONNECT 300", 384, 8, "Connect QRV 300."},
      {"\r\nCONNECT\r\n", 384, 8, "Connect QRV 300."},
      {"CONNECT 19200", 0, 0, nullptr},
      {"\r\nNO CARRIER\r\n", 0, 0, nullptr},
      {"", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const Engine::ConnectReaction r = Engine::connect_reaction(c.reply);
    EXPECT_EQ(r.divisor, c.divisor) << c.reply;
    EXPECT_EQ(r.window_frames, c.window) << c.reply;
    if (c.line == nullptr) {
      EXPECT_EQ(r.console_line, nullptr);
    } else {
      EXPECT_STREQ(r.console_line, c.line);
    }
  }
}

TEST(PromptLoop, EndsOnACommandOrAShortLine) {
  EXPECT_TRUE(Engine::prompt_answered(0, ""));
  EXPECT_TRUE(Engine::prompt_answered(8, "upl:upl\r"));
  EXPECT_TRUE(Engine::prompt_answered(20, "twenty bytes of text"));
  EXPECT_FALSE(Engine::prompt_answered(21, "twenty-one bytes text"));
  EXPECT_TRUE(Engine::prompt_answered(30, "xxxxxxxxxxxxxxxxxxxxxxxxxx dnl"));
}

TEST(DownloadReplies, JudgedInOrder) {
  using R = Engine::DownloadReply;
  EXPECT_EQ(Engine::classify_download_reply(""), R::no_answer);
  EXPECT_EQ(Engine::classify_download_reply("err:err:err\r\n#"), R::transmission_error);
  EXPECT_EQ(Engine::classify_download_reply("fnf:rdy"), R::not_found);
  EXPECT_EQ(Engine::classify_download_reply("noa:noa:noa:\r\n#"), R::no_access);
  EXPECT_EQ(Engine::classify_download_reply("ncp:ncp:ncp\r\n#"), R::not_message);
  EXPECT_EQ(Engine::classify_download_reply("rdy:rdy:rdy\r\n#"), R::ready);
  EXPECT_EQ(Engine::classify_download_reply("\r\nNO"), R::unknown);
}

// --- The queue without calls -------------------------------------------------

TEST_F(ExchangeStation, EmptyQueueAndFilesNotDuePrintNothing) {
  e.scan_queue(0);
  p.write_host_file("O1", "");                                           // size 0
  p.write_host_file("O2", "not a message file at all, no magic......");  // no magic
  p.write_host_file("O3", message_file({.number = "1", .attempt_state = 0}));
  p.write_host_file("O4", message_file({.number = "1", .attempt_state = 0x82}));
  p.write_host_file("O5.TXT", message_file({.number = "1"}));  // has an extension
  p.write_host_file("X6", message_file({.number = "1"}));
  // Due tomorrow.
  const DosDateTime tomorrow = (DosDateTime((1993 - 1980) * 512 + 5 * 32 + 18) << 16);
  p.write_host_file("O7", message_file({.number = "1", .send_after = tomorrow}));
  e.scan_queue(1);
  EXPECT_EQ(p.console(), "");
  EXPECT_EQ(p.con_begins(), 0);
  EXPECT_EQ(p.sent_text(), "");
  EXPECT_EQ(p.host_files().open_count(), 0u);
}

TEST_F(ExchangeStation, SpentAttemptIsCommittedBeforeTheScanGoesOn) {
  p.write_host_file("O1", message_file({.number = "1", .attempt_state = 3}));
  const std::uint32_t commits = p.disk().commit_count();
  EXPECT_EQ(e.spend_attempt("O1"), 0);
  EXPECT_EQ(p.disk().commit_count(), commits + 1);
  EXPECT_EQ(std::uint8_t(p.read_host_file("O1").at(MessageHeader::attempt_state_offset)), 0x82);
}

// --- The answering side against a scripted caller ------------------------------

// The answering settings of a user's setup: ATA, one ring, 9600 bit/s.
void answer_like_a_user(Engine& e) {
  std::strcpy(e.setup_info.answer_command, "ATA\r");
  e.setup_info.ring_count = 1;
  e.setup_info.bit_rate = 9600;
}

// The tick at which the engine sent the last byte of the k-th (0-based)
// occurrence of text; -1 when there is none.
std::int64_t tick_of(const TestPlatform& p, const std::string& text, int k = 0) {
  const std::string sent = p.sent_text();
  std::size_t at = sent.find(text);
  for (; k > 0 && at != std::string::npos; --k) at = sent.find(text, at + 1);
  if (at == std::string::npos) return -1;
  return p.sent()[at + text.size() - 1].tick;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

struct AnsweringStation : ExchangeStation {
  AnsweringStation() { answer_like_a_user(e); }
  // The modem's ring rest and connect, then the caller's line after the
  // prompt.
  void caller_says(const std::string& line) {
    p.send("\nRING\r\n").expect("ATA\r").send("\r\nCONNECT 9600\r\n", 60);
    p.expect("\r\n: ").send(line, 5);
  }
};

TEST_F(AnsweringStation, WrongCheckValueIsRefusedBeforeTheUserFileIsRead) {
  p.write_host_file("user", "guest   \n");
  std::filesystem::create_directories(p.root() + "/mailbox");
  p.write_host_file("mailbox/R", message_file({.number = "1"}));
  caller_says("dnl guest   r|1\r");
  p.expect("err:err:err\r\n# ");
  e.answer_call();
  EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
  EXPECT_FALSE(p.host_file_exists("mailbox.log"));
}

TEST_F(AnsweringStation, RequestWithoutBarIsAnError) {
  caller_says("dnl guest   report.dat\r");
  p.expect("err:err:err\r\n# ");
  e.answer_call();
  EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
  EXPECT_NE(p.console().find("\nRing.\n\nAnswering call.\nConnect QRV 9600.\n"), std::string::npos)
      << p.console();
}

TEST_F(AnsweringStation, ShortRequestIsRefusedWithoutReadingPastIt) {
  p.write_host_file("user", "ab\n");
  const std::string line = "dnl ab";
  caller_says(line + "|" + std::to_string(Engine::block_check(line.data(), 6)) + "\r");
  p.expect("noa:noa:noa:\r\n# ");
  e.answer_call();
  EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
}

TEST_F(AnsweringStation, RingsThatStopLeaveTheModemAlone) {
  e.setup_info.ring_count = 3;
  p.send("\nRING\r\n");
  e.answer_call();
  EXPECT_EQ(p.console(), "\nRing.\n\nPress (Space) to answer phone.\n");
  EXPECT_EQ(p.sent_text(), "");
}

TEST_F(AnsweringStation, UnknownConnectHangsUp) {
  p.send("\nRING\r\n").expect("ATA\r").send("\r\nCONNECT 19200\r\n", 60);
  e.answer_call();
  EXPECT_NE(p.sent_text().find("ATH\r"), std::string::npos) << p.sent_text();
  EXPECT_EQ(p.sent_text().find("\r\n: "), std::string::npos);
}

// The first prompt comes 36 ticks after the connect has been read, 180 with
// option n; a caller that sends a long line without a command is prompted
// again 126 ticks after its line ended, with option n too; a caller that then
// stays silent is hung up on.
TEST(AnsweringPrompt, WaitsFollowOptionNAndALongLineWithoutACommand) {
  struct Case {
    std::int16_t long_pause;
    std::int64_t first_wait;
  };
  for (const Case c : {Case{0, 36}, Case{1, 180}}) {
    SCOPED_TRACE(c.long_pause);
    Station s;
    Engine& e = s.engine;
    TestPlatform& p = s.platform;
    answer_like_a_user(e);
    e.setup_info.long_pause = c.long_pause;
    constexpr std::int64_t connect_delay = 60;
    constexpr std::int64_t line_delay = 5;
    p.send("\nRING\r\n").expect("ATA\r").send("\r\nCONNECT 9600\r\n", connect_delay);
    p.expect("\r\n: ").send(std::string(30, 'x'), line_delay).expect("\r\n: ");
    e.answer_call();
    EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
    ASSERT_TRUE(p.script_done()) << p.sent_text();

    // The connect reply ends 9 ticks after it came, the drain before the
    // prompt takes 2 ticks of quiet.
    const std::int64_t connect_at = tick_of(p, "ATA\r") + connect_delay;
    const std::int64_t first_prompt = tick_of(p, "\r\n: ", 0);
    EXPECT_GE(first_prompt - connect_at, 9 + c.first_wait + 2);
    EXPECT_LE(first_prompt - connect_at, 9 + c.first_wait + 2 + 3);
    // The long line ends 18 ticks after it came.
    const std::int64_t line_at = first_prompt + line_delay;
    const std::int64_t second_prompt = tick_of(p, "\r\n: ", 1);
    EXPECT_GE(second_prompt - line_at, 18 + 126 + 2);
    EXPECT_LE(second_prompt - line_at, 18 + 126 + 2 + 3);

    // Silence after the second prompt ends the loop: no third prompt, nothing
    // served, the line hung up.
    const std::string sent = p.sent_text();
    EXPECT_EQ(occurrences(sent, "\r\n: "), 2) << sent;
    EXPECT_EQ(sent.find("rdy"), std::string::npos) << sent;
    EXPECT_GT(tick_of(p, "ATH\r"), second_prompt + 180);
  }
}

// Every wait of the answering side to the tick, each at the last tick it
// still takes and the first it no longer does. The scheduler has taken the
// R of RING at tick 0. The rest of the ring is read with up to 360 ticks for
// its first byte and 18 of gap; ATA goes out paced (a tick before each
// byte); the station then settles 18 ticks and drains up to 128 bytes until
// 2 ticks are quiet, and reads the connect message with up to 360 ticks for
// its first byte and 9 of gap. With the rest of the ring at tick 1 ATA's last
// byte goes at tick 23.
TEST(AnsweringWaits, EveryWaitToTheTick) {
  const std::string connect = "\r\nCONNECT 9600\r\n";
  struct Case {
    const char* what;
    std::function<void(TestPlatform&)> script;
    std::int64_t ata_tick;  // the tick of ATA's first byte; -1 never sent
    bool connected;
  };
  const auto answered_then = [](const std::string& bytes, std::int64_t delay) {
    return [bytes, delay](TestPlatform& p) {
      p.send("ING\r\n", 1).expect("ATA\r").send(bytes, delay);
    };
  };
  const Case cases[] = {
      {"the ring's rest 360 ticks after its first byte",
       [](TestPlatform& p) { p.send("ING\r\n", 360); }, 379, false},
      {"the ring's rest 361 ticks after: not answered",
       [](TestPlatform& p) { p.send("ING\r\n", 361); }, -1, false},
      {"a gap of 18 ticks inside the ring",
       [](TestPlatform& p) { p.send("ING", 1).send("\r\n", 18); }, 38, false},
      {"a gap of 19 ticks ends the ring",
       [](TestPlatform& p) { p.send("ING", 1).send("\r\n", 19); }, 20, false},
      {"CONNECT during the settle is drained", answered_then(connect, 20), 20, false},
      {"CONNECT after the drain", answered_then(connect, 21), 20, true},
      {"CONNECT 380 ticks after ATA", answered_then(connect, 380), 20, true},
      {"CONNECT 381 ticks after ATA: too late", answered_then(connect, 381), 20, false},
      {"a gap of 9 ticks inside CONNECT",
       [](TestPlatform& p) {
         p.send("ING\r\n", 1).expect("ATA\r").send("\r\nCONNECT 96", 30).send("00\r\n", 9);
       },
       20, true},
      {"a gap of 10 ticks cuts CONNECT",
       [](TestPlatform& p) {
         p.send("ING\r\n", 1).expect("ATA\r").send("\r\nCONNECT 96", 30).send("00\r\n", 10);
       },
       20, false},
      // All at once during the settle: the drain takes 128 bytes of it.
      {"126 bytes of echo before CONNECT", answered_then(std::string(126, 'x') + connect, 5), 20,
       true},
      {"125 bytes of echo: the drain takes CONNECT's first bytes",
       answered_then(std::string(125, 'x') + connect, 5), 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station s;
    answer_like_a_user(s.engine);
    c.script(s.platform);
    s.engine.answer_call();
    const std::string sent = s.platform.sent_text();
    const std::size_t ata = sent.find("ATA\r");
    EXPECT_EQ(ata == std::string::npos ? -1 : s.platform.sent()[ata].tick, c.ata_tick);
    EXPECT_EQ(s.platform.console().find("Connect QRV 9600.") != std::string::npos, c.connected)
        << s.platform.console();
  }
}

// A caller line naming both commands is served as an upload, wherever the
// "dnl" stands in it.
TEST_F(AnsweringStation, LineWithBothCommandsIsServedAsAnUpload) {
  p.write_host_file("user", "guest   \n");
  caller_says("dnl guest   r|1 upl:upl\r");
  p.expect("\r\nrdy:rdy.\r\n! W");
  e.answer_call();
  EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
  const std::string sent = p.sent_text();
  EXPECT_EQ(sent.find("err:err:err"), std::string::npos) << sent;
  EXPECT_NE(p.console().find("\nQRV-receive\n"), std::string::npos) << p.console();
  // The upload service handed out the first incoming name; the silent caller
  // sent nothing, so the file is gone again.
  EXPECT_EQ(p.read_host_file("CNTI"), "0001");
  EXPECT_FALSE(p.host_file_exists("I0000"));
  EXPECT_FALSE(p.host_file_exists("mailbox.log"));
}

// The resident station with three rings: Space while it waits for the second
// ring answers at once, without the rings that were still to come.
TEST(AnsweringRings, SpaceAnswersAtOnce) {
  Station s(Variant::resident);
  Engine& e = s.engine;
  TestPlatform& p = s.platform;
  answer_like_a_user(e);
  e.setup_info.ring_count = 3;
  constexpr std::int64_t space_at = 40;
  p.key_at(space_at, key_space);
  p.send("\nRING\r\n").expect("ATA\r").send("\r\nCONNECT 9600\r\n", 60);
  e.answer_call();
  EXPECT_TRUE(p.mismatches().empty()) << p.mismatches().front();
  ASSERT_TRUE(p.script_done()) << p.sent_text();
  EXPECT_TRUE(p.console().starts_with(
      "\nRing.\n\nPress (Space) to answer phone.\n\nAnswering call.\nConnect QRV 9600.\n"))
      << p.console();
  // Four paced characters right after the key.
  const std::int64_t answered = tick_of(p, "ATA\r");
  EXPECT_GE(answered, space_at + 4);
  EXPECT_LE(answered, space_at + 4 + 2);
}

}  // namespace
}  // namespace qrv::engine::testing
