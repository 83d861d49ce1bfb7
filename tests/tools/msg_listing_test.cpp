// qrv-msg's listings: the incoming files with their decoded headers, and the
// machine-readable form (--json) of every listing, read back with a JSON
// library of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/message_header.h"
#include "tests/tools/msg_run.h"
#include "tests/tools/tool_dir.h"
#include "tools/qrv-msg/message_file.h"
#include "tools/qrv-msg/station.h"

namespace qrv::tools::testing {
namespace {

using engine::MessageHeader;
using nlohmann::json;

// The checks are EXPECT because ASSERT cannot return from a function that has a result, so a
// failed one is recorded and parsing goes on. Text that is not JSON makes json::parse throw, which
// fails the test. A run expected to end with another status than 0 is parsed directly instead.
json parsed(const ToolRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.back(), '\n');
  return json::parse(run.out);
}

// Marks a file of the directory as the station marks what it receives.
void stamp(const ToolDir& dir, const std::string& name, bool download, const loop::LocalTime& at) {
  // The station's clock is set to the wanted time, and the stamp takes its reception time from
  // there: the listing shows these very values again.
  StationDir station(dir.path(), at);
  engine::Engine& e = station.engine();
  const std::int16_t handle = e.file_open(name.c_str());
  // ASSERT leaves this helper only. The calling test or constructor carries on with an unstamped
  // file.
  ASSERT_EQ(e.file_error, 0) << name;
  e.stamp_received_header(handle, e.frame_buffer, download ? 1 : 0);
  e.file_close(handle);
}

// A message as a peer's station receives it: padded to whole records.
std::string as_received(std::string file) {
  // Rounds up to the next multiple of 128 and leaves exact multiples alone: 356 bytes give (356 +
  // 127) / 128 = 3 records, so 384, and 384 stays 384.
  file.resize((file.size() + 127) / 128 * 128, '\0');
  return file;
}

// Each test gets a fresh directory with four incoming files: one received by upload, one by
// download, one unstamped and cut short, and one without a header. Three more files have contents
// that would list well but names that must keep them out.
class MsgToolIncoming : public ::testing::Test {
 protected:
  MsgToolIncoming() {
    EXPECT_EQ(run_msg(dir, {"upload", "--number", "2", "--label", "note", "--name", "ON", "-"},
                      std::string(100, 'n'))
                  .status,
              0);
    EXPECT_EQ(
        run_msg(dir, {"mailbox", "put", "--as", "NEWS.TXT", "-"}, std::string(300, 'w')).status, 0);
    dir.write("I0000", as_received(dir.read("ON")));
    stamp(dir, "I0000", false, {2024, 4, 30, 22, 15, 4, 0});
    dir.write("I0001", as_received(dir.read("mailbox/NEWS.TXT")));
    stamp(dir, "I0001", true, {2024, 5, 1, 9, 0, 0, 0});
    // What a receiver killed in the middle of an upload may have left: an
    // unstamped beginning, the sender's attempt count still in it.
    dir.write("I0002", dir.read("ON").substr(0, 300));
    dir.write("I0003", "no header at all");
    // Not the station's incoming names.
    dir.write("INCOMING.TMP", dir.read("I0000"));
    dir.write("I12", dir.read("I0000"));
    dir.write("IDEA", dir.read("I0000"));
  }
  ToolDir dir;
};

TEST_F(MsgToolIncoming, ListsTheReceivedFilesWithTheirHeaders) {
  const ToolRun run = run_msg(dir, {"incoming"});
  // A damaged file still gets its row, but turns the exit status to 1. Standard error names I0002
  // alone; I0003, which has no header to contradict, is just marked in the table.
  EXPECT_EQ(run.status, 1) << "I0002 is cut short";
  // SIZE is the size on disk with the padding: I0000 is 256 header bytes and 100 of content, 356,
  // padded to 384.
  EXPECT_EQ(run.out,
            "NAME   RECEIVED            VIA           SIZE  LABEL\n"
            "I0000  2024-04-30 22:15:04 upload         384  note\n"
            "I0001  2024-05-01 09:00:00 download       640  NEWS.TXT\n"
            "I0002  -                   unstamped      300  note (DAMAGED)\n"
            "I0003  -                   -               16  (not a message file)\n"
            "4 files received\n");
  EXPECT_EQ(run.err, "qrv-msg: " + dir.file("I0002") +
                         " is damaged: content cut short: the header records 100 bytes of "
                         "content, the file holds 44\n");

  // Not read through parsed(), which expects status 0: the damaged I0002 makes this form end with
  // 1 as well.
  const json files = json::parse(run_msg(dir, {"incoming", "--json"}).out);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0]["name"], "I0000");
  EXPECT_EQ(files[0]["received_at"], "2024-04-30 22:15:04");
  EXPECT_EQ(files[0]["received_via"], "upload");
  EXPECT_EQ(files[0]["label"], "note");
  EXPECT_EQ(files[0]["content_size"], 100);
  EXPECT_EQ(files[0]["size"], 384);
  // Padding is no damage. The file holds 128 bytes after the header where 100 are recorded; more
  // than recorded is fine, fewer is not.
  EXPECT_TRUE(files[0]["damage"].is_null());
  EXPECT_EQ(files[1]["received_via"], "download");
  EXPECT_EQ(files[1]["label"], "NEWS.TXT");
  EXPECT_EQ(files[1]["content_size"], 300);
  // A message without a stamp has the reception keys with null in them, while a file that is no
  // message, such as files[3], lacks the keys.
  EXPECT_TRUE(files[2]["received_at"].is_null());
  EXPECT_TRUE(files[2]["received_via"].is_null());
  EXPECT_EQ(files[2]["damage"].get<std::string>().rfind("content cut short", 0), 0u);
  EXPECT_EQ(files[3]["message"], false);
  EXPECT_FALSE(files[3].contains("received_at"));

  ToolDir empty;
  EXPECT_EQ(run_msg(empty, {"incoming"}).out, "no incoming files\n");
  // With --json an empty directory gives an empty array and not the sentence, so a program reading
  // it needs no special case.
  EXPECT_EQ(run_msg(empty, {"incoming", "--json"}).out, "[]\n");
}

TEST(MsgToolJson, QueueListingCarriesWhatTheTableShows) {
  ToolDir dir;
  ASSERT_EQ(
      run_msg(dir, {"upload", "--number", "555", "--label", "REPORT", "--name", "OA", "-"}, "x")
          .status,
      0);
  ASSERT_EQ(run_msg(dir,
                    {"upload", "--number", "556", "--kind", "fax", "--after", "2024-06-01 10:00",
                     "--name", "OB", "-"},
                    "y")
                .status,
            0);
  ASSERT_EQ(run_msg(dir, {"download", "--number", "555", "--user", "u", "--file", "NEWS.TXT",
                          "--name", "OC"})
                .status,
            0);
  {
    StationDir station(dir.path(), test_now);
    // Spending an attempt is what a failed call leaves behind: the count falls from the default 3
    // to 2 and the tried flag is set, as the expected object below shows.
    ASSERT_EQ(station.engine().spend_attempt("OA"), 0);
  }
  dir.write("OJUNK", "junk");
  // The queue holds a junk file, yet parsed() expects status 0: a file that is no message is
  // listed but is not an error.
  const json all = parsed(run_msg(dir, {"list", "--json"}));
  ASSERT_EQ(all.size(), 4u);
  // The whole object is compared, so a key added or dropped fails the test too. The size is the
  // 256-byte header and the one byte "x". A tried file is still due, but only a full scan takes
  // it.
  const json expected_1 =
      json::parse(R"J({"name": "OA", "size": 257, "message": true, "type": "upload",
      "number": "555", "kind": "DATA", "send_after": null, "attempts_left": 2, "tried": true,
      "label": "REPORT", "due_now": true, "next_scan": "full scan only (tried)",
      "damage": null})J");
  EXPECT_EQ(all[0], expected_1);
  EXPECT_EQ(all[1]["kind"], "FAX");
  EXPECT_EQ(all[1]["send_after"], "2024-06-01 10:00:00");
  EXPECT_EQ(all[1]["due_now"], false);
  EXPECT_EQ(all[2]["type"], "download");
  EXPECT_EQ(all[2]["label"], "NEWS.TXT");
  const json expected_2 = json::parse(R"J({"name": "OJUNK", "size": 4, "message": false,
      "due_now": false, "next_scan": "none (not a message file)", "damage": null})J");
  EXPECT_EQ(all[3], expected_2);

  const json failed = parsed(run_msg(dir, {"list", "--json", "--failed"}));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["name"], "OA");
  // OA and OC have the number 555; OB has 556, and the junk file has no number at all.
  EXPECT_EQ(parsed(run_msg(dir, {"list", "--json", "--number", "555"})).size(), 2u);
  ToolDir empty;
  EXPECT_EQ(run_msg(empty, {"list", "--json"}).out, "[]\n");
}

TEST(MsgToolJson, ShowDecodesQueuedAndReceivedFiles) {
  ToolDir dir;
  ASSERT_EQ(run_msg(dir, {"download", "--number", "777", "--user", "guest", "--file", "R.DAT",
                          "--profile", "2", "--attempts", "5"})
                .status,
            0);
  const json queued = parsed(run_msg(dir, {"show", "--json", "O0000001"}));
  EXPECT_EQ(queued["file"], "O0000001");
  EXPECT_EQ(queued["message"], true);
  // This form gives the header's text fields at full width, blanks included: 20 characters for the
  // number, 6 for the kind, 8 for the user, 50 for the requested name. The queue listing trims
  // them.
  EXPECT_EQ(queued["phone_number"], "777                 ");
  EXPECT_EQ(queued["message_kind"], "DATA  ");
  EXPECT_EQ(queued["download"], true);
  EXPECT_EQ(queued["request_user"], "guest   ");
  EXPECT_EQ(queued["request_name"], std::string("R.DAT") + std::string(45, ' '));
  EXPECT_EQ(queued["profile_selector"], 2);
  EXPECT_EQ(queued["attempts_left"], 5);
  EXPECT_EQ(queued["tried"], false);
  EXPECT_TRUE(queued["received_at"].is_null());
  EXPECT_FALSE(queued.contains("log_label"));

  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "--label", "L", "-"}, "body").status, 0);
  dir.write("I0000", as_received(dir.read("O0000002")));
  stamp(dir, "I0000", false, test_now);
  const json received = parsed(run_msg(dir, {"show", "--json", "I0000"}));
  EXPECT_EQ(received["received_at"], "2024-05-01 12:00:00");
  EXPECT_EQ(received["received_via"], "upload");
  // The stamp reuses the byte that counted the attempts. The default 3 has become the mark 1 of a
  // file received as an upload, so showing it as attempts_left would be wrong.
  EXPECT_EQ(received["attempt_state"], 1);
  EXPECT_FALSE(received.contains("attempts_left"));
  EXPECT_EQ(received["log_label"], "L           ");
  EXPECT_EQ(received["content_size"], 4);
  // The queued file was 256 + 4 = 260 bytes and was padded to 384, which leaves 124 bytes behind
  // the content.
  EXPECT_EQ(received["padding"], 124);
  EXPECT_EQ(received["content_size_recorded"], true);

  // A damaged file: the JSON says what is wrong, and the status is 1.
  dir.write("OCUT", dir.read("O0000002").substr(0, 258));
  const ToolRun cut = run_msg(dir, {"show", "--json", "OCUT"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(json::parse(cut.out)["damage"],
            "content cut short: the header records 4 bytes of content, the file holds 2");
}

TEST(MsgToolJson, BytesOfAnyValueStayValidJson) {
  ToolDir dir;
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "--label", "plain", "-"}, "x").status, 0);
  std::string file = dir.read("O0000001");
  // A label written by another program: a quote, a backslash, a control
  // character and bytes above 127.
  const std::string label = "\"\\\x01\xE9\xFF\x7F      ";
  // The label is six odd bytes and six blanks, exactly the 12 of the field. A replacement of
  // another length would shift all that follows it in the file.
  file.replace(MessageHeader::log_label_offset, MessageHeader::log_label_size, label);
  dir.write("O0000001", file);
  // A lone byte 0xE9 or 0xFF is not valid UTF-8 and the JSON library rejects it, so getting
  // through parsed() is already half of the test.
  const json shown = parsed(run_msg(dir, {"show", "--json", "O0000001"}));
  // Each byte as the Latin-1 character of its value.
  EXPECT_EQ(shown["log_label"], "\"\\\x01\xC3\xA9\xC3\xBF\x7F      ");
  const json listed = parsed(run_msg(dir, {"list", "--json"}));
  // The listing trims the trailing blanks, but not the 0x7F before them.
  EXPECT_EQ(listed[0]["label"], "\"\\\x01\xC3\xA9\xC3\xBF\x7F");
}

TEST(MsgToolJson, LogsMailboxAndUsers) {
  ToolDir dir;
  std::string record(80, ' ');
  // A record has fixed columns: date at 0, time at 12, number at 19 (20 wide), duration at 40,
  // label at 47 (12 wide), which makes 59 characters. Direction and result start at 72, and the
  // line end fills it up to 80.
  record.replace(0, 59, "2024-05-01  09:05  0123456              01:58  REPORT      ");
  record.replace(72, 8, "-> OK \r\n");
  std::string odd(80, ' ');
  odd.replace(0, 9, "garbage 1");
  odd.replace(72, 8, "<- ERR\r\n");
  dir.write("send.log", record + odd + "cut");
  const json send = parsed(run_msg(dir, {"log", "send", "--json"}));
  ASSERT_EQ(send.size(), 3u);
  const json expected_3 = json::parse(R"J({"date": "2024-05-01", "time": "09:05", "type": "upload",
      "result": "OK", "number": "0123456", "duration": "01:58", "label": "REPORT"})J");
  EXPECT_EQ(send[0], expected_3);
  // The two parts of a record are read apart: the front is unreadable and kept raw, while the
  // direction and result at column 72 still give type and result.
  const json expected_4 = json::parse(R"J({"date": null, "time": null, "type": "download",
      "result": "ERR", "raw": "garbage 1"})J");
  EXPECT_EQ(send[1], expected_4);
  // The file is 163 bytes, two records of 80 and a rest of 3, which is reported by its length.
  const json expected_5 = json::parse(R"J({"cut_record_bytes": 3})J");
  EXPECT_EQ(send[2], expected_5);

  dir.write("mailbox.log", "2024-05-01  09:07  GUEST    REPORT.DAT\r\nodd line");
  const json mailbox_log = parsed(run_msg(dir, {"log", "mailbox", "--json"}));
  ASSERT_EQ(mailbox_log.size(), 2u);
  const json expected_6 = json::parse(R"J({"date": "2024-05-01", "time": "09:07",
      "user": "GUEST", "file": "REPORT.DAT"})J");
  EXPECT_EQ(mailbox_log[0], expected_6);
  const json expected_7 = json::parse(R"J({"raw": "odd line", "line_end_missing": true})J");
  EXPECT_EQ(mailbox_log[1], expected_7);
  ToolDir empty;
  EXPECT_EQ(run_msg(empty, {"log", "send", "--json"}).out, "[]\n");

  // A caller's text is in the log with "?" for blanks, so a field never
  // holds one; a line without the date is kept raw.
  dir.write("qrvw-calls.log",
            "2026-12-20 16:31:10 seconds=20 rate=14400 request=download user=a?b "
            "file=news.txt result=refused reason=user-not-allowed\n"
            "2026-12-20 16:33:30 seconds=25 result=no-connection\nnot a line\n");
  const json calls = parsed(run_msg(dir, {"log", "calls", "--json"}));
  ASSERT_EQ(calls.size(), 3u);
  // Seconds and rate are JSON numbers, the other values strings. A key that a line lacks is left
  // out, as the rate is in the second call.
  EXPECT_EQ(calls[0], json::parse(R"J({"date": "2026-12-20", "time": "16:31:10", "seconds": 20,
      "rate": 14400, "request": "download", "user": "a?b", "file": "news.txt",
      "result": "refused", "reason": "user-not-allowed"})J"));
  EXPECT_EQ(calls[1], json::parse(R"J({"date": "2026-12-20", "time": "16:33:30", "seconds": 25,
      "result": "no-connection"})J"));
  EXPECT_EQ(calls[2], json::parse(R"J({"raw": "not a line"})J"));

  ASSERT_EQ(run_msg(dir, {"mailbox", "put", "--as", "A.TXT", "-"}, "a").status, 0);
  dir.write("mailbox/JUNK", "no magic");
  const json mailbox = parsed(run_msg(dir, {"mailbox", "list", "--json"}));
  ASSERT_EQ(mailbox.size(), 2u);
  const json expected_8 =
      json::parse(R"J({"name": "A.TXT", "size": 257, "served": true, "damage": null})J");
  EXPECT_EQ(mailbox[0], expected_8);
  EXPECT_EQ(mailbox[1]["served"], false);

  dir.write("user", "* comment\nguest   \nBob\n");
  const json users = parsed(run_msg(dir, {"user", "list", "--json"}));
  ASSERT_EQ(users.size(), 2u);
  const json expected_9 =
      json::parse(R"J({"line": 2, "id": "guest", "admitted": true, "problem": null})J");
  EXPECT_EQ(users[0], expected_9);
  EXPECT_EQ(users[1]["line"], 3);
  EXPECT_EQ(users[1]["admitted"], false);
  EXPECT_EQ(users[1]["text"], "Bob");
}

TEST(MsgToolJson, OnlyListingsTakeIt) {
  ToolDir dir;
  const auto before = dir.snapshot();
  // Status 2 marks a wrong command line, as opposed to 1 for a bad value or file. The last case
  // shows the order: X does not exist, yet the pair --json and --content is refused first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"user", "add", "guest", "--json"},
        std::vector<std::string>{"mailbox", "put", "--as", "A", "--json", "-"},
        std::vector<std::string>{"upload", "--number", "1", "--json", "-"},
        std::vector<std::string>{"show", "--json", "--content", "X"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun run = run_msg(dir, args, "x");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.snapshot(), before);
  }
}

}  // namespace
}  // namespace qrv::tools::testing
