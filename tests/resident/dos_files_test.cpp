// The resident station's file primitives through DOS, on the host model of
// the PC with drive C: on a temporary directory: file_error is the DOS error
// code, the searches keep the foreground's transfer area, a full disk is a
// failure, the current drive and directory.
#include "resident/dos_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "resident/dos_platform.h"
#include "resident/hooks.h"
#include "resident/uart.h"
#include "tests/resident/resident_model.h"

namespace qrv::resident {
namespace {

// C++ builds the members in the order they are declared, and that order matters here: hooks takes
// the rig's model, driver takes the model and hooks, platform takes the model and driver, and
// engine takes platform. Destruction runs the other way, so the rig outlives everything built on
// it.
class DosFilesTest : public ::testing::Test {
 protected:
  // Writing a file below DATA makes the folder exist, which the C:\DATA paths of the tests need.
  // The name .keep matches neither search pattern used below.
  DosFilesTest() { rig.drive_c_dir.write("DATA/.keep", ""); }
  // Reads the host directory directly, so file contents are checked without going through the
  // engine calls under test.
  std::string file(const std::string& rel) { return rig.drive_c_dir.read(rel); }

  tests::ResidentModel rig;
  HookList hooks{rig.model};
  UartDriver driver{rig.model, hooks};
  DosPlatform platform{rig.model, driver};
  engine::Engine engine{platform, engine::Variant::resident};
};

TEST_F(DosFilesTest, EachPrimitiveIsOneDosCallAndFileErrorIsItsErrorCode) {
  const std::string data(300, 'd');
  const std::int16_t created = engine.file_create("C:\\DATA\\O1", 0);
  EXPECT_EQ(engine.file_error, 0);
  EXPECT_EQ(engine.file_write(created, data.data(), 300), 300);
  EXPECT_EQ(engine.file_error, 0);
  EXPECT_EQ(engine.file_commit(created), 0);
  EXPECT_EQ(engine.file_error, 0);
  EXPECT_EQ(rig.services.dos.disk().commit_count(), 1u) << "commit is INT 21h function 68h";
  EXPECT_EQ(engine.file_close(created), 0);
  EXPECT_EQ(file("DATA/O1"), data);

  // Steps in order: what each gives and the file_error it leaves.
  char buffer[200] = {};
  // The steps share this handle by reference. It keeps its number after the close, so the later
  // read and second close use a stale handle and get error 6.
  std::int16_t h2 = -1;
  // A failed open returns the DOS code itself, while the other calls return -1. A result of 5 is
  // therefore ambiguous on its own: the successful open gives handle 5, and only file_error 0
  // tells it from error code 5.
  struct Step {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t result;
    std::uint16_t file_error;
  };
  // The order matters, as each step starts from the file position and names the previous ones
  // left. The file holds 300 bytes, so a read of 200 at 290 gives 10, and the next gives 0 without
  // an error. Seek origin 0 is the start, 1 the current position and 2 the end: 300 - 10 = 290,
  // then 290 + 5 = 295.
  const Step steps[] = {
      {"open a missing file: the code for the handle",
       [&] { return engine.file_open("C:\\DATA\\MISSING"); }, 2, 2},
      {"open in a missing folder", [&] { return engine.file_open("C:\\NODIR\\O1"); }, 3, 3},
      {"open", [&] { return h2 = engine.file_open("C:\\DATA\\O1"); }, 5, 0},
      {"read 200", [&] { return engine.file_read(h2, buffer, 200); }, 200, 0},
      {"seek to 290", [&] { return engine.file_seek(h2, 290, 0); }, 290, 0},
      {"read at 290", [&] { return engine.file_read(h2, buffer, 200); }, 10, 0},
      {"read at the end", [&] { return engine.file_read(h2, buffer, 200); }, 0, 0},
      {"seek -10 from the end", [&] { return engine.file_seek(h2, -10, 2); }, 290, 0},
      {"seek +5 from there", [&] { return engine.file_seek(h2, 5, 1); }, 295, 0},
      {"close", [&] { return engine.file_close(h2); }, 0, 0},
      {"read a closed handle", [&] { return engine.file_read(h2, buffer, 10); }, -1, 6},
      {"close it again", [&] { return engine.file_close(h2); }, -1, 6},
      {"rename", [&] { return engine.file_rename("C:\\DATA\\O1", "C:\\DATA\\I0001"); }, 0, 0},
      {"rename a missing file",
       [&] { return engine.file_rename("C:\\DATA\\O1", "C:\\DATA\\I0002"); }, -1, 2},
      {"rename onto a name that is taken",
       [&] { return engine.file_rename("C:\\DATA\\I0001", "C:\\DATA\\I0001"); }, -1, 5},
      {"rename back", [&] { return engine.file_rename("C:\\DATA\\I0001", "C:\\DATA\\O1"); }, 0, 0},
      {"delete", [&] { return engine.file_delete("C:\\DATA\\O1"); }, 0, 0},
      {"delete again", [&] { return engine.file_delete("C:\\DATA\\O1"); }, -1, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(), step.result);
    EXPECT_EQ(engine.file_error, step.file_error);
  }
  EXPECT_FALSE(rig.drive_c_dir.has("DATA/O1"));

  // A failed open, then a successful read on another handle clears it.
  rig.drive_c_dir.write("DATA/OTHER", "xyz");
  std::int16_t h;
  h = engine.file_open("C:\\DATA\\OTHER");
  // The good handle is opened first, because a successful open here would itself reset file_error
  // and hide what the read does.
  engine.file_open("C:\\DATA\\MISSING");
  EXPECT_NE(engine.file_error, 0);
  EXPECT_EQ(engine.file_read(h, buffer, 10), 3);
  EXPECT_EQ(engine.file_error, 0);
  engine.file_close(h);

  // A file open for reading only cannot be written.
  h = engine.file_open_read("C:\\DATA\\OTHER");
  EXPECT_EQ(engine.file_write(h, "ab", 2), -1);
  EXPECT_EQ(engine.file_error, 5);
  engine.file_close(h);
  // Each handle the test opened has been closed, including the one whose write was refused.
  EXPECT_EQ(rig.services.dos.host_files().open_count(), 0u);
}

TEST_F(DosFilesTest, AShortWriteOnAFullDiskFailsAndKeepsWhatFitted) {
  const std::int16_t h = engine.file_create("C:\\DATA\\I0001", 0);
  rig.services.dos.disk().limit_write_bytes(100);
  const std::string data(128, 'r');
  // Only 100 of the 128 bytes fit. DOS reports that as a short count without an error, so the
  // failure and its code have to come from comparing the count with the length asked for.
  EXPECT_EQ(engine.file_write(h, data.data(), 128), -1);
  EXPECT_EQ(engine.file_error, dos_error::disk_full);
  engine.file_close(h);
  // A result of -1 does not mean that nothing was written.
  EXPECT_EQ(file("DATA/I0001"), std::string(100, 'r'));
}

TEST_F(DosFilesTest, BeforeDos330ACommitIsLeftToTheCloseThatFollows) {
  struct Case {
    std::uint8_t major, minor;
    std::size_t commits;
  };
  // The major number decides first: 5.0 commits although its minor number is below 30. Minor
  // numbers are decimal, so 20 stands for 3.20.
  for (const Case c : {Case{3, 0, 0}, Case{3, 20, 0}, Case{3, 30, 1}, Case{5, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    rig.model.set_dos_version(c.major, c.minor);
    // The count runs on through all cases, so each pass compares with its own start.
    const std::size_t before = rig.services.dos.disk().commit_count();
    const std::int16_t h = engine.file_create("C:\\DATA\\I0002", 0);
    EXPECT_EQ(engine.file_write(h, "abc", 3), 3);
    EXPECT_EQ(engine.file_commit(h), 0);
    EXPECT_EQ(engine.file_error, 0);
    EXPECT_EQ(rig.services.dos.disk().commit_count() - before, c.commits);
    EXPECT_EQ(engine.file_close(h), 0);
    EXPECT_EQ(file("DATA/I0002"), "abc");
  }
  // Any other failure of a commit is still one.
  EXPECT_EQ(engine.file_commit(99), -1);
  // The last case left the version at 5.0, so this commit does go to DOS.
  EXPECT_EQ(engine.file_error, 6) << "invalid handle";
}

TEST_F(DosFilesTest, SearchesFindTheQueueAndKeepTheForegroundsTransferArea) {
  // Each file contains its own name, so the size found also identifies it: O12345 has 6 bytes.
  for (const char* name : {"OA1", "O12345", "OA1.TXT", "XO1", "O2"})
    rig.drive_c_dir.write(std::string("DATA/") + name, name);
  rig.drive_c_dir.write("DATA/O1/INSIDE", "a folder named like a queued file");
  // The foreground program's own transfer area.
  std::uint8_t foreground_dta[128] = {};
  const pc::FarPointer dta = rig.model.far_address(foreground_dta);
  pc::Registers r;
  r.ax = 0x1A00;
  r.ds = dta.segment;
  r.dx = dta.offset;
  rig.model.interrupt(0x21, r);

  engine::FindRecord record;
  std::vector<std::string> found;
  // The loop ends on file_error, not on the result. The pattern's trailing dot admits only names
  // without an extension, which leaves out OA1.TXT; attribute 0 leaves out the folder O1.
  for (std::int16_t result = engine.find_first("C:\\DATA\\O*.", 0, record); engine.file_error == 0;
       result = engine.find_next(record)) {
    EXPECT_EQ(result, 0);
    found.push_back(std::string(record.name()) + "=" + std::to_string(record.size()));
  }
  // The order of a directory search is not part of what is tested.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"O12345=6", "O2=2", "OA1=3"}));
  EXPECT_EQ(engine.file_error, dos_error::no_more_files) << "find_next after the last match";
  EXPECT_EQ(rig.services.dos.transfer_area(), dta) << "the transfer area is the foreground's again";
  // Offset 30 is where a DOS search record holds the name found, so a search into this area would
  // have changed it.
  EXPECT_EQ(foreground_dta[30], 0) << "and the searches wrote into the station's record only";

  EXPECT_NE(engine.find_first("C:\\DATA\\Z*.*", 0, record), 0);
  EXPECT_EQ(engine.file_error, dos_error::no_more_files);
  // The transfer area must also be put back when the search fails.
  EXPECT_EQ(rig.services.dos.transfer_area(), dta);
}

TEST_F(DosFilesTest, TheCurrentDriveAndDirectory) {
  DosFiles& files = platform.dos_files();
  // Starts nonzero, so the 0 expected below must have been written by the call.
  std::uint16_t error = 0xAAAA;
  EXPECT_EQ(files.current_drive(error), 'C');
  EXPECT_EQ(error, 0);

  struct Case {
    const char* current;
    char letter;
    const char* written;
    std::uint16_t error;
  };
  // The directory is set without outer backslashes and comes back with both, while the root gives
  // a single one rather than two. An invalid drive gives error 15 and still leaves the root in the
  // buffer.
  const Case cases[] = {
      {"", 'C', "\\", 0},
      {"DATA", 'C', "\\DATA\\", 0},
      {"DATA\\SUB", 'C', "\\DATA\\SUB\\", 0},
      {"DATA", 'Q', "\\", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    rig.services.dos.set_current_dir(c.current);
    char dir[DosFiles::current_dir_capacity];
    const char* end = files.current_dir(c.letter, dir, error);
    EXPECT_STREQ(dir, c.written);
    EXPECT_EQ(end, dir + std::string(c.written).size());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qrv::resident
