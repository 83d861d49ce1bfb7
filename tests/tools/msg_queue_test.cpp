// qrv-msg's operations on the queue beside a station: cancel and retry of a
// queued file, which leave alone the file a running station is in a call
// with, and status, which tells a running station from a status file left
// behind by the station's lock.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/message_header.h"
#include "hosted/station_lock.h"
#include "hosted/station_status.h"
#include "tests/tools/msg_run.h"
#include "tests/tools/tool_dir.h"
#include "tools/qrv-msg/station.h"

namespace qrv::tools::testing {
namespace {

using engine::MessageHeader;
using nlohmann::json;

// The status file of a station in a call, sending O0000001 to 200.
hosted::StatusFields in_a_call(const std::string& queue_file = "O0000001") {
  // Each value is text, numbers included, and the tool's JSON passes them on as text. The update
  // time lies 2 s before 12:00:00, the tool's clock in these tests, and the label WEEKLY differs
  // from the label in the queued file, so a test can tell which of the two sources a line of
  // output came from.
  return {{"format", "1"},
          {"started", "2024-05-01 11:58:01"},
          {"updated", "2024-05-01 11:59:58"},
          {"state", "call"},
          {"call", "originating"},
          {"call_started", "2024-05-01 11:59:26"},
          {"queue_file", queue_file},
          {"number", "200"},
          {"request", "upload"},
          {"label", "WEEKLY"},
          {"transfer", "sending"},
          {"file", queue_file},
          {"window", "48"},
          {"blocks", "96"},
          {"blocks_total", "315"},
          {"transfer_started", "2024-05-01 11:59:43"},
          {"bytes_per_second", "781"},
          {"seconds_left", "35"}};
}

// Gives each test a directory with two queued uploads, O0000001 to 200 with the label note and
// O0000002 to 300, and a lock not yet taken. A test that needs a running station takes the lock
// and writes a status file; one that needs a dead station writes the status file alone.
class MsgToolQueueOps : public ::testing::Test {
 protected:
  MsgToolQueueOps() {
    // The name setup must belong to an existing file, because one of the refusals below names it
    // and then checks that nothing has changed.
    dir.write("setup", std::string(512, ' '));
    EXPECT_EQ(run_msg(dir, {"upload", "--number", "200", "--label", "note", "-"}, "first").status,
              0);
    EXPECT_EQ(run_msg(dir, {"upload", "--number", "300", "-"}, "second").status, 0);
  }
  std::uint8_t attempt_state(const std::string& name) const {
    // The cast matters where char is signed: a byte of 0x80 would otherwise come out as -128.
    return std::uint8_t(dir.read(name).at(MessageHeader::attempt_state_offset));
  }
  void station_in_a_call(const std::string& queue_file = "O0000001") {
    // Both calls return an error text, empty on success. The test process holds the lock itself
    // and so plays the part of the running station.
    ASSERT_EQ(lock.acquire(dir.path()), "");
    ASSERT_EQ(hosted::write_station_status(dir.path(), in_a_call(queue_file)), "");
  }
  ToolDir dir;
  // Declared after dir and so destroyed before it: the lock goes while its directory still exists.
  hosted::StationLock lock;
};

TEST_F(MsgToolQueueOps, CancelRemovesTheQueuedFileAndNothingElse) {
  const auto before = dir.snapshot();
  // The name is given in lower case and still finds the file; the answer uses the name in the
  // directory.
  const ToolRun run = run_msg(dir, {"cancel", "o0000001"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "cancelled " + dir.file("O0000001") + ": upload to 200 \"note\", 3 attempts left\n");
  // Comparing the whole directory, less the one entry, catches stray files as well as changes to
  // the others.
  auto expected = before;
  expected.erase("O0000001");
  EXPECT_EQ(dir.snapshot(), expected) << "no temporary file is left behind";
  // A file that is no message may go too.
  dir.write("OJUNK", "junk");
  EXPECT_EQ(run_msg(dir, {"cancel", "OJUNK"}).out,
            "cancelled " + dir.file("OJUNK") + ": not a message file, 4 bytes\n");
}

TEST_F(MsgToolQueueOps, CancelAndRetryRefuseWhatIsNoQueuedFile) {
  // These copies hold a valid queued message, so a refusal can rest on the name alone: the wrong
  // first letter here, the extension in the next.
  dir.write("I0000", dir.read("O0000001"));
  dir.write("O1.TXT", dir.read("O0000001"));
  // Writing a file below it makes ODIR a directory, whose name would otherwise pass for a queue
  // file.
  dir.write("ODIR/x", "");
  struct Case {
    std::string name;
    std::string reason;
  };
  // A path is refused even when it leads to a queued file of this very directory, as the absolute
  // one does: the commands take bare names.
  const Case cases[] = {
      {"I0000", "\"I0000\" is no queue file"},
      {"setup", "\"setup\" is no queue file"},
      {"O1.TXT", "\"O1.TXT\" is no queue file"},
      {"../O0000001", "is no queue file"},
      {dir.file("O0000001"), "is no queue file"},
      {"OMISSING", "there is no OMISSING in the queue"},
      {"ODIR", dir.file("ODIR") + " is a directory"},
  };
  // Taken after the extra files are written, since those belong to the state that must not change.
  const auto before = dir.snapshot();
  for (const char* command : {"cancel", "retry"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.name);
      const ToolRun run = run_msg(dir, {command, c.name});
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      EXPECT_EQ(dir.snapshot(), before);
    }
  }
}

TEST_F(MsgToolQueueOps, RetryGivesTheAttemptsBackAndClearsTheTriedFlag) {
  {
    // Three calls use up the three default attempts. The block then closes this station before the
    // tool runs on the same file.
    StationDir station(dir.path(), test_now);
    ASSERT_EQ(station.engine().spend_attempt("O0000001"), 0);
    ASSERT_EQ(station.engine().spend_attempt("O0000001"), 0);
    ASSERT_EQ(station.engine().spend_attempt("O0000001"), 0);
  }
  // The top bit is the tried flag and the lower seven hold the attempts left, so 0x80 means tried
  // and none left.
  ASSERT_EQ(attempt_state("O0000001"), 0x80);
  const std::string before = dir.read("O0000001");
  const ToolRun run = run_msg(dir, {"retry", "O0000001"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "retry " + dir.file("O0000001") +
                         ": 3 attempts, tried flag cleared; the next new-files scan takes it\n");
  // 3 is the default count again, with the top bit clear.
  EXPECT_EQ(attempt_state("O0000001"), 3);
  std::string expected = before;
  // Just this byte is exchanged in the earlier copy, so any other change made by retry fails the
  // comparison.
  expected[MessageHeader::attempt_state_offset] = 3;
  EXPECT_EQ(dir.read("O0000001"), expected) << "only the attempt byte changed";
  // As the station's new-files scan judges it.
  std::uint8_t header[MessageHeader::due_read_size];
  StationDir station(dir.path(), test_now);
  // The verdict comes from the engine's own header reader and due check, not from the tool's
  // message, so the promise printed above is tested against the code that will keep it.
  ASSERT_EQ(station.engine().read_due_header("O0000001", header), 0);
  EXPECT_EQ(engine::header_is_due(header, 1, station.now()), 1);

  EXPECT_EQ(run_msg(dir, {"retry", "--attempts", "7", "O0000002"}).status, 0);
  EXPECT_EQ(attempt_state("O0000002"), 7);
  // The same file is retried again without having been tried since: the count is set to the given
  // number, not added to the 7 there, and the wording turns to the singular.
  EXPECT_EQ(run_msg(dir, {"retry", "--attempts", "1", "O0000002"}).out,
            "retry " + dir.file("O0000002") +
                ": 1 attempt, tried flag cleared; the next new-files scan takes it\n");

  ASSERT_EQ(
      run_msg(dir,
              {"upload", "--number", "1", "--after", "2024-06-01 10:00", "--name", "OLATER", "-"},
              "later")
          .status,
      0);
  // retry does not lift the hold: the file gets its attempts back but still waits for its send
  // time, and the message says so in place of the promise of the next scan.
  EXPECT_EQ(run_msg(dir, {"retry", "OLATER"}).out,
            "retry " + dir.file("OLATER") +
                ": 3 attempts, tried flag cleared; held until 2024-06-01 10:00:00\n");
}

TEST_F(MsgToolQueueOps, RetryRefusesFilesNoStationWouldSendWhole) {
  dir.write("OJUNK", "junk");
  // Keeps the header and 2 of the 5 bytes of content, so the header promises more than the file
  // holds.
  dir.write("OCUT", dir.read("O0000001").substr(0, 258));
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // 127 is the most that seven bits can hold; 128 would set the tried flag. 0 is refused too,
  // since it would leave the file with no attempt to make.
  const Case cases[] = {
      {{"retry", "OJUNK"}, "OJUNK is not a message file"},
      {{"retry", "OCUT"}, "OCUT is damaged: content cut short"},
      {{"retry", "--attempts", "0", "O0000001"}, "--attempts: 0 is not a number from 1 to 127"},
      {{"retry", "--attempts", "128", "O0000001"}, "--attempts"},
  };
  const auto before = dir.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ToolRun run = run_msg(dir, c.args);
    // A number out of range ends with 1, like the refused files, not with the 2 of a malformed
    // command line.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(dir.snapshot(), before);
  }
}

TEST_F(MsgToolQueueOps, TheFileOfARunningCallIsLeftAlone) {
  station_in_a_call();
  // The snapshot is taken after the station's files are in place, so it also shows that a refused
  // command leaves the lock and status files alone.
  const auto before = dir.snapshot();
  for (const char* command : {"cancel", "retry"}) {
    const ToolRun run = run_msg(dir, {command, "O0000001"});
    EXPECT_EQ(run.status, 1);
    // The number and the time in the message come from the status file, which is how the tool
    // knows that the call holds this file.
    EXPECT_EQ(run.err,
              "qrv-msg: O0000001 is in a call of the running station now (to 200, since "
              "2024-05-01 11:59:26); " +
                  std::string(command) + " it once the call is over\n");
    EXPECT_EQ(dir.snapshot(), before);
  }
  // Every other file may change meanwhile.
  EXPECT_EQ(run_msg(dir, {"retry", "O0000002"}).status, 0);
  EXPECT_EQ(run_msg(dir, {"cancel", "O0000002"}).status, 0);
  EXPECT_FALSE(dir.exists("O0000002"));

  // A status file left by a station that no longer runs holds nothing back.
  lock.release();
  // The status file still names O0000001 as in a call; with the lock released that no longer
  // counts.
  EXPECT_EQ(run_msg(dir, {"cancel", "O0000001"}).status, 0);
  EXPECT_FALSE(dir.exists("O0000001"));
}

TEST_F(MsgToolQueueOps, NewFilesNeverTakeTheNameOfARunningCall) {
  // The station is in a call with O0000003, which it has already deleted
  // (delivered) or which was cancelled: at the end of the call it deletes
  // or changes that name, so a new file must not have it.
  station_in_a_call("O0000003");
  // Files 1 and 2 exist, so the next free number in the directory would be 3. The name is held by
  // the status file alone, and the upload must go on to 4.
  const ToolRun run = run_msg(dir, {"upload", "--number", "1", "-"}, "new");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(dir.exists("O0000003"));
  EXPECT_TRUE(dir.exists("O0000004")) << run.out;
  const ToolRun named = run_msg(dir, {"upload", "--number", "1", "--name", "O0000003", "-"}, "x");
  // A name chosen by the user is refused, not changed to another.
  EXPECT_EQ(named.status, 1);
  EXPECT_FALSE(dir.exists("O0000003"));
}

TEST_F(MsgToolQueueOps, StatusOfARunningStationInACall) {
  station_in_a_call();
  // A third file, held until the next morning, makes the counts differ: 3 files in the queue but 2
  // due.
  ASSERT_EQ(
      run_msg(dir,
              {"upload", "--number", "555", "--after", "2024-05-02 08:00", "--name", "OLATER", "-"},
              "later")
          .status,
      0);
  std::string send_log;
  // Seven records, two more than status shows, so the output must start with the third, at 09:02.
  for (int i = 0; i < 7; ++i) {
    // The station's record: date, time, number, duration and label in their
    // columns; direction and result at the end.
    char text[81];
    std::snprintf(text, sizeof text, "2024-05-01  09:0%d  %-20s 00:1%d  %-12s", i, "200", i,
                  "REPORT");
    std::string record(text);
    record.resize(72, ' ');
    send_log += record + "-> OK \r\n";
  }
  dir.write("send.log", send_log);
  // The tool's clock is 2 s after the status was written.
  const loop::LocalTime now{2024, 5, 1, 12, 0, 0, 0};
  const ToolRun run = run_msg(dir, {"status"}, "", false, now);
  EXPECT_EQ(run.status, 0) << run.err;
  // The lock is held by the test process, so its own number is the one expected.
  const std::string pid = std::to_string(getpid());
  // The lines come from different sources: the call with its label WEEKLY from the status file,
  // the next file with its label note from the queue, and the counts from the queue at the tool's
  // clock. O0000001 is counted as due although it is in a call.
  EXPECT_EQ(run.out,
            "station    running (process " + pid +
                "), started 2024-05-01 11:58:01\n"
                "now        in a call to 200 since 11:59:26: upload O0000001 \"WEEKLY\"\n"
                "           sending O0000001: block 96 of 315, 781 bytes/s, about 35 s left\n"
                "updated    2024-05-01 11:59:58 (2 s ago)\n"
                "queue      3 files, 2 due now, 0 failed before\n"
                "next       O0000001 to 200, upload \"note\": in a call now\n"
                "calls      the last 5 of send.log:\n"
                "DATE       TIME  DIR RESULT NUMBER               DURATION LABEL\n"
                "2024-05-01 09:02 ->  OK     200                  00:12    REPORT\n"
                "2024-05-01 09:03 ->  OK     200                  00:13    REPORT\n"
                "2024-05-01 09:04 ->  OK     200                  00:14    REPORT\n"
                "2024-05-01 09:05 ->  OK     200                  00:15    REPORT\n"
                "2024-05-01 09:06 ->  OK     200                  00:16    REPORT\n");

  // Needs the same clock as the run above, as what is due now depends on it.
  const json status = json::parse(run_msg(dir, {"status", "--json"}, "", false, now).out);
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["pid"], pid);
  EXPECT_EQ(status["stale"], false);
  EXPECT_EQ(status["status"]["state"], "call");
  // Fields of the status file stay text, while counts the tool works out itself, such as
  // queue_files, are numbers.
  EXPECT_EQ(status["status"]["blocks"], "96");
  EXPECT_EQ(status["status"]["seconds_left"], "35");
  EXPECT_EQ(status["queue_files"], 3);
  EXPECT_EQ(status["due_now"], 2);
  EXPECT_EQ(status["next"]["name"], "O0000001");
  EXPECT_EQ(status["next"]["when"], "in a call now");
  ASSERT_EQ(status["recent_calls"].size(), 5u);
  // Calls are listed from the oldest to the latest, so the last of the five is the most recent.
  EXPECT_EQ(status["recent_calls"][4]["time"], "09:06");
}

TEST_F(MsgToolQueueOps, StatusOfAnIdleStationForecastsTheNextScan) {
  // Without the lock the same status file would be read as that of a station that has ended.
  ASSERT_EQ(lock.acquire(dir.path()), "");
  ASSERT_EQ(hosted::write_station_status(dir.path(), {{"format", "1"},
                                                      {"started", "2024-05-01 11:00:00"},
                                                      {"updated", "2024-05-01 11:59:50"},
                                                      {"state", "idle"},
                                                      {"next_new_scan", "2024-05-01 12:00:05"},
                                                      {"next_full_scan", "2024-05-01 12:00:41"},
                                                      {"last_call", "answering"},
                                                      {"last_call_ended", "2024-05-01 11:40:00"},
                                                      {"last_call_file", "I0007"},
                                                      {"last_call_result", "received"}}),
            "");
  {
    StationDir station(dir.path(), test_now);
    // The tried flag takes O0000001 out of the new-files scans. It then waits for the full scan at
    // 12:00:41, so O0000002, untried, is the next to go at 12:00:05 although its name comes
    // second.
    ASSERT_EQ(station.engine().spend_attempt("O0000001"), 0);
  }
  const ToolRun run = run_msg(dir, {"status"});
  EXPECT_NE(run.out.find("now        idle; next new-files scan about 12:00:05, full scan about "
                         "12:00:41\n"),
            std::string::npos)
      << run.out;
  // The direction answering and the file I0007 are turned into one line on the last call, which is
  // separate from send.log, where no call is recorded here.
  EXPECT_NE(run.out.find("last call  2024-05-01 11:40:00, answered, I0007: received\n"),
            std::string::npos)
      << run.out;
  // O0000001 failed once: the new-files scan takes O0000002 first.
  EXPECT_NE(run.out.find("next       O0000002 to 300, upload: due now, at the next scan (about "
                         "12:00:05)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("calls      none in send.log\n"), std::string::npos);
}

TEST_F(MsgToolQueueOps, StatusTellsAStationThatEndedByItsLock) {
  // Never a station here.
  const ToolRun none = run_msg(dir, {"status"});
  // rfind with position 0 looks at the start alone, so this demands that the output begin with the
  // text.
  EXPECT_EQ(none.out.rfind("station    not running\n", 0), 0u) << none.out;
  EXPECT_NE(none.out.find("O0000001 to 200, upload \"note\": due now, at the next scan; no "
                          "station runs here to send it\n"),
            std::string::npos)
      << none.out;
  const json none_json = json::parse(run_msg(dir, {"status", "--json"}).out);
  EXPECT_EQ(none_json["running"], false);
  // With neither lock nor status file both keys are null, not absent, so a reader can ask for them
  // without a check.
  EXPECT_TRUE(none_json["status"].is_null());
  EXPECT_TRUE(none_json["pid"].is_null());

  // Killed in the middle of a call: its file still says so, but no lock is
  // held.
  ASSERT_EQ(hosted::write_station_status(dir.path(), in_a_call()), "");
  // The status text is still shown, but under then instead of now, as the past state of a station
  // that ended in mid-call.
  const ToolRun killed = run_msg(dir, {"status"});
  EXPECT_EQ(killed.out.rfind("station    not running; the last station here ended without "
                             "stopping\n"
                             "then       in a call to 200 since 11:59:26",
                             0),
            0u)
      << killed.out;
  // The queue part must follow the lock as well: with no station running, O0000001 is not held by
  // a call.
  EXPECT_EQ(killed.out.find("in a call now"), std::string::npos);
  // Stale means that the file describes a running station while no lock is held. The clean stop
  // below has no lock either but is not stale, because its state is stopped.
  EXPECT_EQ(json::parse(run_msg(dir, {"status", "--json"}).out)["stale"], true);

  // Stopped cleanly.
  ASSERT_EQ(
      hosted::write_station_status(
          dir.path(), {{"format", "1"}, {"state", "stopped"}, {"stopped", "2024-05-01 11:30:00"}}),
      "");
  EXPECT_EQ(
      run_msg(dir, {"status"})
          .out.rfind(
              "station    not running; the last station here stopped at 2024-05-01 11:30:00\n", 0),
      0u);
  EXPECT_EQ(json::parse(run_msg(dir, {"status", "--json"}).out)["stale"], false);

  // Just started: the lock, but no file yet.
  std::filesystem::remove(dir.file(hosted::station_status_name));
  ASSERT_EQ(lock.acquire(dir.path()), "");
  EXPECT_NE(run_msg(dir, {"status"}).out.find("no status file yet"), std::string::npos);
}

}  // namespace
}  // namespace qrv::tools::testing
