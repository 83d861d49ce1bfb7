// qrv-msg: message files carry exactly the header bytes the engine's readers
// expect; the queue listing says what the scans will do; the mailbox, user
// file and logs follow the stations' rules; bad input changes nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/format.h"
#include "hosted/station_lock.h"
#include "testing/test_platform.h"
#include "tests/tools/msg_run.h"
#include "tests/tools/tool_dir.h"
#include "tools/qrv-msg/message_file.h"
#include "tools/qrv-msg/msg_command.h"
#include "tools/qrv-msg/station.h"

namespace qrv::tools::testing {
namespace {

using engine::MessageHeader;

// A station of the engine's tests holding a copy of one file of `dir`.
struct ReadBack {
  engine::testing::Station station;
  // Copies one file, byte for byte, into the engine's test platform. The tests then read it with
  // the engine's own readers, so an error shared by the tool's writer and the tool's reader would
  // still show.
  ReadBack(const ToolDir& dir, const std::string& name) {
    station.platform.write_host_file(name, dir.read(name));
  }
  // The reference points into this object, which must outlive its use.
  engine::Engine& engine() { return station.engine; }
};

TEST(MsgToolQueue, UploadCarriesTheHeaderTheEngineReads) {
  ToolDir dir;
  const ToolRun run =
      run_msg(dir,
              {"upload", "--number", "0123456", "--kind", "FAX", "--attempts", "5", "--after",
               "2024-05-01 13:30:20", "--profile", "2", "--label", "REPORT", "-"},
              "payload");
  ASSERT_EQ(run.status, 0) << run.err;
  // The size counts the header: 256 + 7 bytes of "payload" = 263.
  EXPECT_EQ(run.out, "queued " + dir.path() + "/O0000001: upload to 0123456, 263 bytes\n");
  const std::string file = dir.read("O0000001");
  ASSERT_EQ(file.size(), ToolHeader::header_size + 7);
  EXPECT_EQ(file.substr(ToolHeader::header_size), "payload");

  ReadBack back(dir, "O0000001");
  std::uint8_t header[MessageHeader::due_read_size];
  ASSERT_EQ(back.engine().read_due_header("O0000001", header), 0);
  EXPECT_EQ(engine::has_message_magic(header), 1);
  EXPECT_EQ(engine::read_le32(header + MessageHeader::send_after_offset),
            dos(2024, 5, 1, 13, 30, 20));
  EXPECT_EQ(header[MessageHeader::attempt_state_offset], 5);
  // DOS times run in steps of two seconds, so 13:30:18 is the last moment before the set time. The
  // pair shows that a message becomes due at its time and not one step later.
  EXPECT_EQ(engine::header_is_due(header, 1, dos(2024, 5, 1, 13, 30, 18)), 0);
  EXPECT_EQ(engine::header_is_due(header, 1, dos(2024, 5, 1, 13, 30, 20)), 1);

  engine::DialFields dial;
  ASSERT_EQ(back.engine().read_dial_fields("O0000001", dial), 0);
  EXPECT_STREQ(dial.phone_number, "0123456");
  EXPECT_EQ(dial.is_fax, 1);
  EXPECT_EQ(dial.profile_selector, 2);

  engine::DownloadRequest request;
  // The result is not an error code: 0 says that the file is an upload, 1 that it is a download
  // request, as in the download test below.
  EXPECT_EQ(back.engine().read_download_request("O0000001", request), 0);
  EXPECT_STREQ(request.log_label, "REPORT      ");
  // The engine's readers had nothing to complain about on the console.
  EXPECT_EQ(back.station.platform.console(), "");
}

TEST(MsgToolQueue, UploadDefaultsAreADataCallDueAtOnce) {
  ToolDir dir;
  dir.write("content.txt", "hello");
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "555", dir.file("content.txt")}).status, 0);
  ReadBack back(dir, "O0000001");
  std::uint8_t header[MessageHeader::due_read_size];
  ASSERT_EQ(back.engine().read_due_header("O0000001", header), 0);
  // Without --after the field holds 0, which lies before any DOS time, so the message is due at
  // once.
  EXPECT_EQ(engine::read_le32(header + MessageHeader::send_after_offset), 0u);
  EXPECT_EQ(header[MessageHeader::attempt_state_offset], 3);
  engine::DialFields dial;
  ASSERT_EQ(back.engine().read_dial_fields("O0000001", dial), 0);
  EXPECT_EQ(dial.is_fax, 0);
  EXPECT_EQ(dial.profile_selector, 0);
  // The field is compared over its full six bytes, blanks included, so the length is given and no
  // terminator is relied on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dial.message_kind), 6), "DATA  ");
}

TEST(MsgToolQueue, DownloadRequestCarriesPaddedUserAndName) {
  ToolDir dir;
  const ToolRun run = run_msg(dir, {"download", "--number", "777", "--user", "guest", "--file",
                                    "Report.Dat", "--attempts", "2", "--after", "now"});
  ASSERT_EQ(run.status, 0) << run.err;
  ReadBack back(dir, "O0000001");
  engine::DownloadRequest request;
  ASSERT_EQ(back.engine().read_download_request("O0000001", request), 1);
  // The user is padded to 8 characters and the name follows directly: "guest" and three blanks,
  // then "Report.Dat" with its case kept. The blanks that fill the name's field are gone here.
  EXPECT_STREQ(request.request_text, "guest   Report.Dat");
  EXPECT_STREQ(request.log_label, "Report.Dat");
  std::uint8_t header[MessageHeader::due_read_size];
  ASSERT_EQ(back.engine().read_due_header("O0000001", header), 0);
  EXPECT_EQ(header[MessageHeader::attempt_state_offset], 2);
  // "now" does not store the present time. The request is due even for a clock that stands in
  // 1990, so a station whose clock runs behind would still send it.
  EXPECT_EQ(engine::header_is_due(header, 1, dos(1990, 1, 1, 0, 0, 0)), 1);
}

TEST(MsgToolQueue, NamesAreFreshAndNeverReplaceAFile) {
  ToolDir dir;
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "-"}, "a").status, 0);
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "-"}, "b").status, 0);
  EXPECT_TRUE(dir.exists("O0000001"));
  EXPECT_TRUE(dir.exists("O0000002"));
  // A name in another case is the same DOS name; the next one follows it.
  dir.write("o0000007", dir.read("O0000001"));
  // The new number follows the highest one in use instead of filling a gap: O0000003 to O0000006
  // are free, yet 7 is followed by 8.
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "-"}, "c").status, 0);
  EXPECT_TRUE(dir.exists("O0000008"));

  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "--name", "Onight", "-"}, "d").status, 0);
  // A given name is stored in capitals, whatever case it was typed in.
  EXPECT_TRUE(dir.exists("ONIGHT"));
  const auto before = dir.snapshot();
  // The first two names are taken, "onight" by ONIGHT in another case. The others do not fit a
  // queue name: no leading O, an extension, and 12 characters where a DOS name has 8.
  for (const char* name : {"onight", "O0000002", "X1", "O1.TXT", "OTOOLONGNAME"}) {
    SCOPED_TRACE(name);
    const ToolRun refused = run_msg(dir, {"upload", "--number", "1", "--name", name, "-"}, "e");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(dir.snapshot(), before);
  }
  EXPECT_EQ(dir.read("O0000002").substr(ToolHeader::header_size), "b");
  // Looks for temporary files left behind by the writes that succeeded. The refused runs are
  // covered too, since each had to leave the directory equal to this snapshot.
  for (const auto& [name, bytes] : before) EXPECT_NE(name.rfind(".qrv-tmp", 0), 0u) << name;
}

TEST(MsgToolQueue, BadInputIsOneLineAndChangesNothing) {
  // The message is a part that standard error must contain. An empty one marks the opposite case,
  // a command that must succeed.
  struct BadCase {
    std::vector<std::string> args;
    const char* message;
  };
  // Many cases sit just past a limit: 21 digits for a field of 20, a label of 13 for 12, a user of
  // 9 for 8, a file name of 51 for 50. The dates fail for a missing 29 February, a 31 April, an
  // hour 24, and a year before 1980, where DOS time begins.
  const BadCase cases[] = {
      {{"upload", "--number", std::string(21, '1'), "-"}, "--number: \"111111111111111111111\""},
      {{"upload", "-"}, "--number: a phone number is needed"},
      {{"upload", "--number", "1", "--kind", "FAXFAX1", "-"}, "--kind:"},
      {{"upload", "--number", "1", "--kind", "BOGUS", "-"},
       "--kind: \"BOGUS\" is no kind of message; the kinds are DATA and FAX"},
      {{"upload", "--number", "1", "--kind", "FAX ", "-"}, "the kinds are DATA and FAX"},
      {{"upload", "--number", "1", "--label", "THIRTEEN_CHR", "-"}, ""},
      {{"upload", "--number", "1", "--label", "THIRTEEN_CHRS", "-"}, "--label:"},
      {{"upload", "--number", "1", "--attempts", "0", "-"}, "--attempts"},
      {{"upload", "--number", "1", "--attempts", "128", "-"}, "--attempts"},
      {{"upload", "--number", "1", "--profile", "4", "-"}, "--profile"},
      {{"upload", "--number", "1", "--after", "2023-02-29 10:00", "-"},
       "is not a date and time that exists"},
      {{"upload", "--number", "1", "--after", "2024-04-31 10:00", "-"},
       "not a date and time that exists"},
      {{"upload", "--number", "1", "--after", "2024-05-01 24:00", "-"},
       "not a date and time that exists"},
      {{"upload", "--number", "1", "--after", "2024-05-01", "-"}, "of the form"},
      {{"upload", "--number", "1", "--after", "1979-12-31 23:59", "-"}, "1980 to 2107"},
      {{"upload", "--number", "1", "missing-file"}, "cannot read missing-file"},
      {{"download", "--number", "1", "--user", "ninechars", "--file", "a"}, "--user:"},
      {{"download", "--number", "1", "--file", "a"}, "--user: a user identifier is needed"},
      {{"download", "--number", "1", "--user", "u", "--file", "..\\setup"}, "\"..\""},
      {{"download", "--number", "1", "--user", "u", "--file", "a|b"}, "|"},
      {{"download", "--number", "1", "--user", "u", "--file", std::string(51, 'n')}, "--file:"},
      {{"show", "NOTMSG"}, "NOTMSG is not a message file"},
      {{"show", "NOSUCH"}, "cannot read NOSUCH"},
      {{"user", "add", "longer_id"}, "user:"},
      {{"user", "add", "*x"}, "comment"},
      {{"user", "remove", "nobody"}, "nobody is not in the user file"},
      {{"mailbox", "put", "--as", "bad name", "-"}, "not a DOS name"},
      {{"mailbox", "put", "--as", "..\\up", "-"}, "not a DOS name"},
  };
  for (const BadCase& c : cases) {
    // Names the case in a failure message. The command {"upload", "-"} has no third argument, so
    // the second one is used there; no case has fewer than two.
    SCOPED_TRACE(c.args[c.args.size() > 2 ? 2 : 1]);
    // A new directory for each case keeps the one accepted upload from showing up in the snapshots
    // of later cases.
    ToolDir dir;
    dir.write("NOTMSG", "plain text");
    const auto before = dir.snapshot();
    const ToolRun run = run_msg(dir, c.args, "content");
    if (c.message[0] == '\0') {
      // A label of exactly 12 characters fits.
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // One line also means that a refused upload does not print the warning about the missing setup
    // file, although this directory has none. The warning belongs to messages that were really
    // queued.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.snapshot(), before);
  }
}

TEST(MsgToolQueue, KindsAreTakenInAnyCase) {
  // The first entry's type is deduced, and the plain braces after it are converted to that tuple
  // type.
  for (const auto& [given, stored, fax] : {std::tuple{"fax", "FAX   ", 1},
                                           {"Fax", "FAX   ", 1},
                                           {"data", "DATA  ", 0},
                                           {"DATA", "DATA  ", 0}}) {
    SCOPED_TRACE(given);
    ToolDir dir;
    ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "--kind", given, "-"}, "x").status, 0);
    ReadBack back(dir, "O0000001");
    engine::DialFields dial;
    ASSERT_EQ(back.engine().read_dial_fields("O0000001", dial), 0);
    // The stored kind is in capitals and padded to six, however it was typed. That keeps the bytes
    // in the file the same for each spelling.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dial.message_kind), 6), stored);
    EXPECT_EQ(dial.is_fax, fax);
  }
}

TEST(MsgToolQueue, UploadWithoutContentIsRefusedUnlessAsked) {
  ToolDir dir;
  const auto before = dir.snapshot();
  // No file, and standard input a terminal: the user forgot the file.
  const ToolRun forgot = run_msg(dir, {"upload", "--number", "1"}, "typed", true);
  // A forgotten file is a wrong command line, so the status is 2 with the usage. Empty content
  // further down is a well-formed command with a bad message, so it is 1 without the usage.
  EXPECT_EQ(forgot.status, 2);
  EXPECT_EQ(forgot.out, "");
  EXPECT_EQ(forgot.err.rfind("qrv-msg: upload: name the content file, or - to type it on standard "
                             "input\nusage: qrv-msg [--dir DIR] upload --number N",
                             0),
            0u)
      << forgot.err;
  EXPECT_EQ(forgot.err.find("download"), std::string::npos) << "the upload's usage only";
  // Empty content, from a pipe or a file.
  dir.write("empty.txt", "");
  // Here standard input counts as a pipe, so leaving out the file is allowed and reads it. All
  // three ways of giving the content end at the same check for emptiness.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"upload", "--number", "1", "-"},
        std::vector<std::string>{"upload", "--number", "1"},
        std::vector<std::string>{"upload", "--number", "1", dir.file("empty.txt")}}) {
    const ToolRun empty = run_msg(dir, args, "");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err,
              "qrv-msg: the message is empty; give --allow-empty to queue it all the same\n");
  }
  EXPECT_EQ(dir.snapshot().count("O0000001"), 0u);
  EXPECT_EQ(dir.snapshot().size(), before.size() + 1) << "only empty.txt was added";

  // An explicit "-" reads a terminal too; without a file a pipe is read.
  EXPECT_EQ(run_msg(dir, {"upload", "--number", "1", "-"}, "typed", true).status, 0);
  // The refused uploads used up no number: the first message queued here is still O0000001.
  EXPECT_EQ(dir.read("O0000001").substr(ToolHeader::header_size), "typed");
  EXPECT_EQ(run_msg(dir, {"upload", "--number", "1"}, "piped").status, 0);
  EXPECT_EQ(dir.read("O0000002").substr(ToolHeader::header_size), "piped");
  const ToolRun allowed = run_msg(dir, {"upload", "--number", "1", "--allow-empty", "-"}, "");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  // With --allow-empty the file is the bare header of 256 bytes.
  EXPECT_EQ(dir.read("O0000003").size(), ToolHeader::header_size);
}

TEST(MsgToolQueue, FilesThatCannotBeReadSayWhy) {
  ToolDir dir;
  // Writing a file inside it creates the directory that the test then offers as content.
  dir.write("folder/inside", "x");
  const auto before = dir.snapshot();
  const ToolRun folder = run_msg(dir, {"upload", "--number", "1", dir.file("folder")});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "qrv-msg: cannot read " + dir.file("folder") + ": it is a directory\n");
  const ToolRun missing = run_msg(dir, {"upload", "--number", "1", dir.file("nothing")});
  EXPECT_EQ(missing.err,
            "qrv-msg: cannot read " + dir.file("nothing") + ": No such file or directory\n");
  const ToolRun show = run_msg(dir, {"show", "NOSUCH"});
  EXPECT_EQ(show.status, 1);
  // A name given to show is looked for in the station's directory first and then taken as a path,
  // so the message says that both failed. An upload's content file has just the one place, and its
  // message has no such addition.
  EXPECT_EQ(show.err, "qrv-msg: cannot read NOSUCH: No such file or directory (neither in " +
                          dir.path() + " nor as a path)\n");
  EXPECT_EQ(run_msg(dir, {"show", dir.file("folder")}).err,
            "qrv-msg: cannot read " + dir.file("folder") + ": it is a directory\n");
  EXPECT_EQ(dir.snapshot(), before);
}

TEST(MsgToolQueue, QueueingWhereNoSetupIsWarnsAndQueues) {
  ToolDir dir;
  const ToolRun bare = run_msg(dir, {"upload", "--number", "1", "-"}, "x");
  EXPECT_EQ(bare.status, 0);
  EXPECT_TRUE(dir.exists("O0000001"));
  EXPECT_EQ(bare.err, "qrv-msg: warning: " + dir.path() +
                          " has no setup file, so no station runs there yet\n");
  const ToolRun request = run_msg(dir, {"download", "--number", "1", "--user", "u", "--file", "f"});
  EXPECT_EQ(request.status, 0);
  // A download request is queued through the same check, so the warning is the same to the letter.
  EXPECT_EQ(request.err, bare.err);
  // A file of blanks is enough: for this warning it matters that a setup file exists, not what it
  // says.
  dir.write("SETUP", std::string(512, ' '));
  const ToolRun set_up = run_msg(dir, {"upload", "--number", "1", "-"}, "x");
  EXPECT_EQ(set_up.status, 0);
  EXPECT_EQ(set_up.err, "") << "a setup file in any case is the station's";
}

// A message of more blocks than the block protocol counts could never be
// sent: it is refused with the reason, and the largest one that fits queued.
TEST(MsgToolQueue, UploadOfMoreBlocksThanAStationSendsIsRefused) {
  // The limit is on the whole file, header included: 32767 blocks of 128 bytes are 4194176, which
  // leaves 4193920 for the content. One byte more makes the 4194177 of the message below.
  const std::size_t fits = engine::BlockFrame::file_bytes_max - ToolHeader::header_size;
  ToolDir dir;
  const auto before = dir.snapshot();
  const ToolRun refused =
      run_msg(dir, {"upload", "--number", "1", "-"}, std::string(fits + 1, 'x'));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "qrv-msg: the message would be 4194177 bytes; a station sends at most 32767 blocks of "
            "128 bytes (4194176 bytes)\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(dir.snapshot(), before);
  const ToolRun largest = run_msg(dir, {"upload", "--number", "1", "-"}, std::string(fits, 'x'));
  EXPECT_EQ(largest.status, 0) << largest.err;
  // The largest message fills the last block exactly, so an off-by-one in the comparison would
  // fail on one side or the other.
  EXPECT_EQ(dir.read("O0000001").size(), engine::BlockFrame::file_bytes_max);
}

TEST(MsgToolList, SaysWhichScanTakesEachFile) {
  ToolDir dir;
  // Queues a message of one byte under the given name, with "-" as the last argument after the
  // extra options. ASSERT leaves only the lambda, so the test goes on after a failure here.
  auto queue = [&](const std::string& name, std::vector<std::string> more) {
    std::vector<std::string> args = {"upload", "--number", "555", "--name", name};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("-");
    ASSERT_EQ(run_msg(dir, args, "x").status, 0);
  };
  queue("OA", {});
  queue("OB", {"--attempts", "3"});
  queue("OC", {"--attempts", "1"});
  // The listing's clock stands at 2024-05-01 12:00:00. OD is due half an hour later, OE since two
  // seconds, the smallest step of DOS time.
  queue("OD", {"--after", "2024-05-01 12:30"});
  queue("OE", {"--after", "2024-05-01 11:59:58"});
  ASSERT_EQ(
      run_msg(dir, {"download", "--number", "777", "--user", "u", "--file", "f", "--name", "OF"})
          .status,
      0);
  {
    StationDir station(dir.path(), test_now);
    // OB goes from 3 attempts to 2 and stays sendable; OC goes from 1 to 0 and is finished. Both
    // carry the tried flag from now on.
    ASSERT_EQ(station.engine().spend_attempt("OB"), 0);
    ASSERT_EQ(station.engine().spend_attempt("OC"), 0);
  }
  dir.write("OEMPTY", "");
  dir.write("OJUNK", "not a message");
  // This file and XO1 are copies of a good message, so their names alone keep them out: one has an
  // extension, the other does not start with O.
  dir.write("O1.TXT", dir.read("OA"));
  dir.write("XO1", dir.read("OA"));

  const ToolRun run = run_msg(dir, {"list"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The last column tells the scans apart. An untried message is taken by the scan for new files,
  // a tried one only by a full scan, and one without attempts by neither. The rows are in the
  // order of the names, which is also the order the tool must print.
  const std::string rows[] = {
      "OA           555                  upload   DATA   now                    3 no         257  "
      "              new-files scan\n",
      "OB           555                  upload   DATA   now                    2 yes        257  "
      "              full scan only (tried)\n",
      "OC           555                  upload   DATA   now                    0 yes        257  "
      "              none (no attempts left)\n",
      "OD           555                  upload   DATA   2024-05-01 12:30:00    3 no         257  "
      "              new-files scan, once due\n",
      "OE           555                  upload   DATA   2024-05-01 11:59:58    3 no         257  "
      "              new-files scan\n",
      "OEMPTY                            -               -                      - -            0  "
      "              none (empty file, skipped)\n",
      "OF           777                  download DATA   now                    3 no         256  "
      "f             new-files scan\n",
      "OJUNK                             -               -                      - -           13  "
      "              none (not a message file)\n",
  };
  std::string expected =
      "NAME         NUMBER               TYPE     KIND   DUE                 LEFT TRIED     SIZE  "
      "LABEL         NEXT SCAN\n";
  for (const std::string& row : rows) expected += row;
  EXPECT_EQ(run.out, expected + "8 files in the queue\n");

  // The filters, alone and together: --due is what a scan would take now
  // (a full scan for a file that failed before), --failed every file whose
  // call has failed at least once.
  struct FilterCase {
    std::vector<std::string> filter;
    std::vector<std::string> names;
  };
  // The number must match as a whole, so "55" does not find 555. --due leaves out OC, which has no
  // attempts left, and OD, whose time has not come. Filters given together must all hold, so --due
  // with --failed leaves just OB.
  const FilterCase cases[] = {
      {{"--number", "777"}, {"OF"}},         {{"--number", "55"}, {}},
      {{"--due"}, {"OA", "OB", "OE", "OF"}}, {{"--failed"}, {"OB", "OC"}},
      {{"--due", "--failed"}, {"OB"}},       {{"--due", "--number", "555"}, {"OA", "OB", "OE"}},
  };
  for (const FilterCase& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun filtered = run_msg(dir, args);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    // When nothing matches, the column heads are left out too and the count line stands alone.
    std::string want = c.names.empty() ? "" : expected.substr(0, expected.find('\n') + 1);
    for (const std::string& name : c.names) {
      for (const std::string& row : rows) {
        // The blank after the name matters: without it "OE" would also pick the row of OEMPTY.
        if (row.rfind(name + " ", 0) == 0) want += row;
      }
    }
    // The total stays at 8, the whole queue, whatever the filter hides.
    want += std::to_string(c.names.size()) + " shown of 8 files in the queue\n";
    EXPECT_EQ(filtered.out, want);
  }
}

TEST(MsgToolList, WorksBesideARunningStation) {
  ToolDir dir;
  hosted::StationLock station_running;
  // The test itself holds the directory's lock in the role of the station; an empty string means
  // that it was acquired. Both the upload and the listing must work without getting it.
  ASSERT_EQ(station_running.acquire(dir.path()), "");
  ASSERT_EQ(run_msg(dir, {"upload", "--number", "555", "--name", "OA", "-"}, "x").status, 0);
  const ToolRun run = run_msg(dir, {"list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nOA "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("QRVW"), std::string::npos) << "the lock file is no queued file";
  EXPECT_TRUE(station_running.held());
}

TEST(MsgToolShow, DecodesQueuedAndReceivedFiles) {
  ToolDir dir;
  ASSERT_EQ(run_msg(dir,
                    {"upload", "--number", "0123", "--label", "MONTHLY", "--after",
                     "2024-06-02 08:15:30", "-"},
                    "report body")
                .status,
            0);
  // The name is found in any case but printed as it was typed, so the first line shows the small
  // letter.
  const ToolRun queued = run_msg(dir, {"show", "o0000001"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  EXPECT_EQ(queued.out,
            "file              o0000001, 267 bytes\n"
            "magic             \"-cip0-\"  (a message file)\n"
            "send_after        2024-06-02 08:15:30\n"
            "phone_number      \"0123                \"\n"
            "message_kind      \"DATA  \"  (data call)\n"
            "attempt_state     0x03  (3 attempts left, tried flag clear)\n"
            "received_at       0  (not received)\n"
            "download_flag     0  (upload)\n"
            "profile_selector  0  (none)\n"
            "log_label         \"MONTHLY     \"\n"
            "content           11 bytes from offset 256\n");

  // The file as a peer receives it: padded to whole records and stamped.
  std::string received = dir.read("O0000001");
  // The message has 256 + 11 = 267 bytes, and the next whole record ends at 384. The 117 bytes
  // between them are the padding that show reports below.
  received.resize(384, '\0');
  dir.write("I0000", received);
  {
    StationDir station(dir.path(), test_now);
    engine::Engine& e = station.engine();
    const std::int16_t handle = e.file_open("I0000");
    ASSERT_EQ(e.file_error, 0);
    // The 1 says that the file came in answer to a download request. It becomes the reception mark
    // 3 that show explains; a received upload gets 1.
    e.stamp_received_header(handle, e.frame_buffer, 1);
    e.file_close(handle);
  }
  const ToolRun incoming = run_msg(dir, {"show", "I0000"});
  ASSERT_EQ(incoming.status, 0) << incoming.err;
  EXPECT_NE(incoming.out.find("attempt_state     0x03  (reception mark 3: received in answer to "
                              "this station's download request)\n"
                              "received_at       2024-05-01 12:00:00\n"),
            std::string::npos)
      << incoming.out;
  EXPECT_NE(incoming.out.find("content           11 bytes from offset 256, then 117 bytes of "
                              "padding\n"),
            std::string::npos);
  // The length recorded in the header ends the output, so neither the padding nor a line end is
  // added. What comes out is the content as the sender gave it.
  const ToolRun content = run_msg(dir, {"show", "--content", "I0000"});
  EXPECT_EQ(content.out, "report body");
}

// Message files cut short: the content behind a header that records more, a
// file that ends inside qrv-msg's header, and one of another tool that ends
// before the header's last field.
class MsgToolDamaged : public ::testing::Test {
 protected:
  // OA is whole, with 256 + 1000 bytes. OB keeps the header and 100 bytes of content, and OC ends
  // inside the header. OD is 200 bytes long and has its tag blanked, which makes it look like the
  // file of another tool.
  MsgToolDamaged() {
    const std::string body(1000, 'b');
    EXPECT_EQ(run_msg(dir, {"upload", "--number", "555", "--name", "OA", "-"}, body).status, 0);
    whole = dir.read("OA");
    dir.write("OB", whole.substr(0, ToolHeader::header_size + 100));
    dir.write("OC", whole.substr(0, 100));
    std::string foreign = whole.substr(0, 200);
    // The tag decides how much header to expect. With it, a file needs the full 256 bytes; without
    // it, just the 237 that the fields take, since another tool need not write the rest.
    foreign.replace(ToolHeader::tag_offset, ToolHeader::tag_size, "    ");
    dir.write("OD", foreign);
  }
  ToolDir dir;
  std::string whole;
  const std::string cut_content =
      "content cut short: the header records 1000 bytes of content, the file holds 100";
  const std::string cut_header = "cut short inside its header: 100 bytes of its 256-byte header";
  const std::string cut_foreign =
      "cut short inside its header: 200 bytes, the header's fields take 237";
};

TEST_F(MsgToolDamaged, ShowGivesWhatThereIsAndFailsWithTheReason) {
  struct Case {
    const char* name;
    std::string content;  // what --content gives
    std::string damage;
  };
  // OC and OD end before any content starts, so there is nothing to give, but the command still
  // has to fail and say why.
  const Case cases[] = {
      {"OB", std::string(100, 'b'), cut_content},
      {"OC", "", cut_header},
      {"OD", "", cut_foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun content = run_msg(dir, {"show", "--content", c.name});
    EXPECT_EQ(content.status, 1);
    // What is left of the content is written out even though the status is 1, so a caller can save
    // it and still learn that it is incomplete.
    EXPECT_EQ(content.out, c.content);
    EXPECT_EQ(content.err, "qrv-msg: " + std::string(c.name) + " is damaged: " + c.damage + "\n");

    const ToolRun fields = run_msg(dir, {"show", c.name});
    EXPECT_EQ(fields.status, 1);
    // The number lies before the cut even in OC, the shortest file, so it is decoded like that of
    // a whole message.
    EXPECT_NE(fields.out.find("phone_number      \"555                 \"\n"), std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("DAMAGED           " + c.damage + "\n"), std::string::npos)
        << fields.out;
    // Both forms of show report the damage in the same words, so a script can rely on either.
    EXPECT_EQ(fields.err, content.err);
  }
  EXPECT_NE(run_msg(dir, {"show", "OB"})
                .out.find("content           100 bytes from offset 256 "
                          "(fewer than the header records)\n"),
            std::string::npos);
  const ToolRun intact = run_msg(dir, {"show", "--content", "OA"});
  EXPECT_EQ(intact.status, 0) << intact.err;
  EXPECT_EQ(intact.out, std::string(1000, 'b'));
  EXPECT_EQ(run_msg(dir, {"show", "OA"}).out.find("DAMAGED"), std::string::npos);
}

TEST_F(MsgToolDamaged, ListsEveryFileAndNamesEachDamagedOne) {
  const ToolRun run = run_msg(dir, {"list"});
  EXPECT_EQ(run.status, 1);
  // DAMAGED is added to the scan and does not replace it: the cut files still have a good
  // beginning, and the listing goes on saying which scan takes them.
  const std::string rows[] = {
      "OA           555                  upload   DATA   now                    3 no        1256  "
      "              new-files scan\n",
      "OB           555                  upload   DATA   now                    3 no         356  "
      "              new-files scan; DAMAGED\n",
      "OC           555                  upload   DATA   now                    3 no         100  "
      "              new-files scan; DAMAGED\n",
      "OD           555                  upload   DATA   now                    3 no         200  "
      "              new-files scan; DAMAGED\n",
  };
  for (const std::string& row : rows) EXPECT_NE(run.out.find(row), std::string::npos) << row;
  // Named as the tool names files of a directory other than the current one.
  EXPECT_EQ(run.err, "qrv-msg: " + dir.file("OB") + " is damaged: " + cut_content + "\n" +
                         "qrv-msg: " + dir.file("OC") + " is damaged: " + cut_header + "\n" +
                         "qrv-msg: " + dir.file("OD") + " is damaged: " + cut_foreign + "\n");
}

TEST_F(MsgToolDamaged, MailboxListNamesADamagedFile) {
  dir.write("mailbox/GOOD", whole);
  dir.write("mailbox/CUT", dir.read("OB"));
  const ToolRun run = run_msg(dir, {"mailbox", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("GOOD  1256 bytes  served\n"), std::string::npos) << run.out;
  // Damage does not stop a file from being served, since it still starts like a message. The
  // listing therefore says both things, and the status of 1 draws attention to it.
  EXPECT_NE(run.out.find("CUT  356 bytes  served, but damaged: " + cut_content + "\n"),
            std::string::npos)
      << run.out;
  // A mailbox file is named by its DOS path, with a backslash, while queued files are named by
  // their host path.
  EXPECT_EQ(run.err, "qrv-msg: mailbox\\CUT is damaged: " + cut_content + "\n");
}

TEST(MsgToolMailbox, PutsMessageFilesThatAStationServes) {
  ToolDir dir;
  dir.write("plain.txt", "plain content");
  ASSERT_EQ(run_msg(dir, {"mailbox", "put", dir.file("plain.txt"), "--as", "report.dat"}).status,
            0);
  // The name is stored in capitals. A file that is not a message gets a header put before it,
  // because stations refuse to serve a file without one.
  const std::string wrapped = dir.read("mailbox/REPORT.DAT");
  EXPECT_EQ(wrapped.substr(0, 6), "-cip0-");
  EXPECT_EQ(wrapped.substr(ToolHeader::header_size), "plain content");

  ASSERT_EQ(run_msg(dir, {"upload", "--number", "1", "-"}, "m").status, 0);
  ASSERT_EQ(run_msg(dir, {"mailbox", "put", dir.file("O0000001"), "--as", "sub\\msg"}).status, 0);
  // This one is a message already, so it is stored unchanged; a second header would end up in the
  // content. The DOS path also makes the directory SUB.
  EXPECT_EQ(dir.read("mailbox/SUB/MSG"), dir.read("O0000001"));
  dir.write("mailbox/JUNK", "no magic");

  const auto before = dir.snapshot();
  // "Report.Dat" and REPORT.DAT are the same DOS name, so this would overwrite the file. That
  // takes --replace, as in the next put.
  const ToolRun again =
      run_msg(dir, {"mailbox", "put", dir.file("plain.txt"), "--as", "Report.Dat"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos);
  EXPECT_EQ(dir.snapshot(), before);
  ASSERT_EQ(run_msg(dir, {"mailbox", "put", "--replace", "--as", "Report.Dat", "-"}, "v2").status,
            0);
  EXPECT_EQ(dir.read("mailbox/REPORT.DAT").substr(ToolHeader::header_size), "v2");

  const ToolRun list = run_msg(dir, {"mailbox", "list"});
  // SUB\MSG does not appear: the listing shows the files directly in the mailbox and does not go
  // into directories.
  EXPECT_EQ(list.out,
            "JUNK  8 bytes  refused to callers (not a message file)\n"
            "REPORT.DAT  258 bytes  served\n");
}

TEST(MsgToolMailbox, UsesTheMailboxDirectoryInAnySpelling) {
  for (const char* spelled : {"MAILBOX", "Mailbox"}) {
    SCOPED_TRACE(spelled);
    ToolDir dir;
    // Makes the mailbox directory in this spelling before the tool first needs it.
    dir.write(std::string(spelled) + "/OLD.DAT", "no magic");
    ASSERT_EQ(run_msg(dir, {"mailbox", "put", "--as", "a.dat", "-"}, "x").status, 0);
    EXPECT_EQ(dir.read(std::string(spelled) + "/A.DAT").substr(ToolHeader::header_size), "x");
    // A second directory in small letters would split the mailbox in two, with the old files in
    // one and the new ones in the other.
    EXPECT_FALSE(dir.exists("mailbox"));
    EXPECT_EQ(run_msg(dir, {"mailbox", "list"}).out,
              "A.DAT  257 bytes  served\n"
              "OLD.DAT  8 bytes  refused to callers (not a message file)\n");
  }
}

TEST(MsgToolUsers, PadsIdentifiersAndFlagsLinesThatMatchNobody) {
  ToolDir dir;
  ASSERT_EQ(run_msg(dir, {"user", "add", "guest"}).status, 0);
  // Identifiers are matched over 8 characters, so "guest" is written with three blanks after it. A
  // shorter line would match no caller.
  EXPECT_EQ(dir.read("user"), "guest   \n");
  // Case does not count between identifiers: GUEST is already there as guest, so it is refused and
  // the file stays as it was.
  const ToolRun twice = run_msg(dir, {"user", "add", "GUEST"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(dir.read("user"), "guest   \n");

  // One line for each rule: a comment, an identifier too short before its CR LF, a good one with
  // CR LF, a good one with a bare LF, and a last line that never ends.
  dir.write("user", "* stations allowed\nBob\r\nalice   \r\nguest   \nlast");
  const ToolRun list = run_msg(dir, {"user", "list"});
  EXPECT_EQ(list.out,
            "line 2: \"Bob\\r\" - shorter than 8 characters before its line end: it matches no "
            "caller\n"
            "alice\n"
            "guest\n"
            "line 5: \"last\" - last line without a line end: stations do not read it\n");
  ASSERT_EQ(run_msg(dir, {"user", "remove", "Guest"}).status, 0);
  // Just the matching line goes. The comment, both kinds of line end and the unfinished last line
  // are kept byte for byte.
  EXPECT_EQ(dir.read("user"), "* stations allowed\nBob\r\nalice   \r\nlast");
  const ToolRun add = run_msg(dir, {"user", "add", "carol"});
  ASSERT_EQ(add.status, 0);
  // The unfinished line is ended first; otherwise the new identifier would be joined to it as
  // "lastcarol". The tool mentions this, because it changes a line the user did not ask about.
  EXPECT_EQ(dir.read("user"), "* stations allowed\nBob\r\nalice   \r\nlast\ncarol   \n");
  EXPECT_NE(add.out.find("had no line end"), std::string::npos);
}

TEST(MsgToolLogs, PrintsBothLogsAsTables) {
  ToolDir dir;
  // Builds one 80-byte record of the send log. The columns hold only if the arguments already have
  // their full width: 20 characters for the number, 12 for the label, 2 for the direction and 3
  // for the result.
  auto record = [](const char* number, const char* label, const char* dir_text,
                   const char* result) {
    char text[81];
    std::string r(80, ' ');
    // The length returned does not count the terminator, so the replacement below copies the 59
    // characters of text and no zero byte into the record.
    const std::size_t n =
        engine::format_text(text, sizeof text, "%d-%.2d-%.2d  %.2d:%.2d  %s %.2d:%.2d  %s", 2024, 5,
                            1, 9, 5, number, 1, 58, label);
    r.replace(0, n, text, n);
    r.replace(72, 2, dir_text);
    r.replace(75, 3, result);
    r[78] = '\r';
    r[79] = '\n';
    return r;
  };
  dir.write("send.log", record("0123456             ", "REPORT      ", "->", "OK ") +
                            record("777                 ", "report.dat", "<-", "ERR") + "cut");
  const ToolRun send = run_msg(dir, {"log", "send"});
  // The padding inside the records is gone and each column has the table's own width. The three
  // bytes after the last whole record are counted, not dropped silently.
  EXPECT_EQ(send.out,
            "DATE       TIME  DIR RESULT NUMBER               DURATION LABEL\n"
            "2024-05-01 09:05 ->  OK     0123456              01:58    REPORT\n"
            "2024-05-01 09:05 <-  ERR    777                  01:58    report.dat\n"
            "(a cut record of 3 bytes at the end)\n");

  dir.write("mailbox.log", "2024-05-01  09:07  GUEST    REPORT.DAT\r\n");
  const ToolRun mailbox = run_msg(dir, {"log", "mailbox"});
  EXPECT_EQ(mailbox.out,
            "DATE       TIME  USER     FILE\n"
            "2024-05-01 09:07 GUEST    REPORT.DAT\n");
  ToolDir empty;
  EXPECT_EQ(run_msg(empty, {"log", "send"}).out, "send.log has no records\n");
  EXPECT_EQ(run_msg(empty, {"log", "calls"}).out, "qrvw-calls.log has no records\n");

  dir.write("qrvw-calls.log",
            "2026-12-20 16:30:05 seconds=42 rate=14400 request=upload file=I0003 result=received "
            "blocks=315\n2026-12-20 16:33:30 seconds=25 result=no-connection");
  // Call lines are printed as they stand, without column heads. The last one has no line end in
  // the file, so one is added in the output, and the note keeps that from passing unnoticed.
  EXPECT_EQ(run_msg(dir, {"log", "calls"}).out,
            "2026-12-20 16:30:05 seconds=42 rate=14400 request=upload file=I0003 result=received "
            "blocks=315\n2026-12-20 16:33:30 seconds=25 result=no-connection\n"
            "(the last line has no line end)\n");
  EXPECT_EQ(run_msg(dir, {"log", "other"}).err, "qrv-msg: log takes send, mailbox or calls\n");
}

}  // namespace
}  // namespace qrv::tools::testing
