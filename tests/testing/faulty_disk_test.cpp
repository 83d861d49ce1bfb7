// The faults of a disk around the host files: a full disk and failing
// commits, and the record of commits.
#include "testing/faulty_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosted/host_files.h"
#include "platform/dosfs/dos_fs.h"
#include "testing/temp_dir.h"

namespace qrv::testing {
namespace {

namespace dos_error = dosfs::dos_error;

// Runs the tests on a stack of layers: a temporary directory, a DOS file system on it, the host
// files over that, and the faulty disk on top. The tests act through `disk`, where limits and
// commit failures apply, and look at the outcome through `dir`, which goes around them.
class FaultyDiskTest : public ::testing::Test {
 protected:
  // `error` starts at 0, so the check also catches a call that sets it while returning a handle.
  // The expectation is not fatal: a failed open still returns its value to the test.
  std::int16_t open(const char* path) {
    std::uint16_t error = 0;
    const std::int16_t handle = disk.file_open(path, error);
    EXPECT_EQ(error, 0) << path;
    return handle;
  }
  std::int16_t create(const char* path) {
    std::uint16_t error = 0;
    const std::int16_t handle = disk.file_create(path, 0, error);
    EXPECT_EQ(error, 0) << path;
    return handle;
  }
  void close(std::int16_t handle) {
    std::uint16_t error = 0;
    EXPECT_EQ(disk.file_close(handle, error), 0);
    EXPECT_EQ(error, 0);
  }
  // The length is cut to 16 bits, so `bytes` must stay below 65536: exactly 65536 would become a
  // write of 0 bytes, which sets the file's size instead. The error goes back to the caller
  // because many tests expect one.
  std::int16_t write(std::int16_t handle, const std::string& bytes, std::uint16_t& error) {
    return disk.file_write(handle, bytes.data(), std::uint16_t(bytes.size()), error);
  }

  // The order of these members matters: each later one is built on the one before it, and
  // destruction runs the other way.
  TempDir dir{"qrv-faulty-disk"};
  dosfs::DosFs fs{dir.path()};
  hosted::HostFiles files{fs};
  FaultyDisk disk{files};
};

TEST_F(FaultyDiskTest, FullDiskWritesWhatFitsAndFails) {
  const std::string block(128, 'b');
  // The limit counts growth, not bytes sent. Creating the file takes nothing from it, as all 100
  // bytes are still there for the data.
  disk.limit_write_bytes(100);
  const std::int16_t handle = create("RECEIVED");
  std::uint16_t error = 0;
  // The result is -1 although 100 of the 128 bytes reached the file, so -1 does not mean that
  // nothing was written.
  EXPECT_EQ(write(handle, block, error), -1);
  EXPECT_EQ(error, dos_error::disk_full);
  EXPECT_EQ(dir.read("RECEIVED"), std::string(100, 'b'));
  EXPECT_EQ(disk.write_bytes_free(), 0u);
  // Nothing more fits at the end...
  EXPECT_EQ(write(handle, "x", error), -1);
  EXPECT_EQ(error, dos_error::disk_full);
  // ...but bytes the file already has can be written over.
  EXPECT_EQ(disk.file_seek(handle, 0, 0, error), 0);
  // Bytes 0 to 49 lie inside the 100 the file has, so this passes with no space left.
  EXPECT_EQ(write(handle, std::string(50, 'o'), error), 50);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(disk.file_seek(handle, 90, 0, error), 90);
  EXPECT_EQ(write(handle, std::string(20, 'z'), error), -1);  // 10 fit, 10 do not
  EXPECT_EQ(error, dos_error::disk_full);
  EXPECT_EQ(dir.read("RECEIVED"),
            std::string(50, 'o') + std::string(40, 'b') + std::string(10, 'z'));
  disk.unlimit_write_bytes();
  // The earlier failures do not stick to the handle: once the limit is gone it writes again.
  EXPECT_EQ(write(handle, "more", error), 4);
  EXPECT_EQ(error, 0);
  close(handle);
}

// A write of 0 bytes that grows the file takes the space of the growth, and
// fails without growing it when that does not fit; cutting takes none.
TEST_F(FaultyDiskTest, WriteOfNothingTakesTheSpaceItGrowsBy) {
  dir.write("LOG", "0123456789");
  const std::int16_t handle = open("LOG");
  disk.limit_write_bytes(3);
  std::uint16_t error = 0;
  EXPECT_EQ(disk.file_seek(handle, 4, 0, error), 4);
  // DOS sets the file's size to the position on a write of 0 bytes, here cutting 10 bytes to 4.
  EXPECT_EQ(disk.file_write(handle, "", 0, error), 0);
  EXPECT_EQ(dir.read("LOG"), "0123");
  EXPECT_EQ(disk.file_seek(handle, 7, 0, error), 7);
  EXPECT_EQ(disk.file_write(handle, "", 0, error), 0);
  // Growing from 4 to 7 used up the 3 bytes. The 6 bytes cut before were not given back, or some
  // would still be free.
  EXPECT_EQ(disk.write_bytes_free(), 0u);
  EXPECT_EQ(dir.read("LOG").size(), 7u);
  // The seek past the end succeeds and costs nothing; the missing byte shows when the write asks
  // for it.
  EXPECT_EQ(disk.file_seek(handle, 8, 0, error), 8);
  EXPECT_EQ(disk.file_write(handle, "", 0, error), -1);
  EXPECT_EQ(error, dos_error::disk_full);
  EXPECT_EQ(dir.read("LOG").size(), 7u);
  close(handle);
}

// A rename commits its directory: counted and observed as a commit (handle
// -1), and refused while commits fail.
TEST_F(FaultyDiskTest, RenameIsACommit) {
  dir.write("PART.TMP", "whole");
  std::vector<std::int16_t> observed;
  disk.set_commit_observer([&](std::int16_t handle) { observed.push_back(handle); });
  std::uint16_t error = 0;
  disk.fail_commits(true);
  EXPECT_EQ(disk.file_rename("PART.TMP", "I0001", error), -1);
  EXPECT_EQ(error, dos_error::write_fault);
  // A refused rename leaves the file under its old name.
  EXPECT_TRUE(dir.has("PART.TMP"));
  disk.fail_commits(false);
  EXPECT_EQ(disk.file_rename("PART.TMP", "I0001", error), 0);
  EXPECT_EQ(dir.read("I0001"), "whole");
  EXPECT_EQ(disk.file_rename("I0001", "I0001", error), -1);  // taken
  // Three attempts leave one entry: neither the refused rename nor the one to a taken name counts.
  EXPECT_EQ(observed, std::vector<std::int16_t>{-1});
  EXPECT_EQ(disk.commit_count(), 1u);
}

TEST_F(FaultyDiskTest, GapLeftBySeekPastTheEndTakesSpace) {
  disk.limit_write_bytes(10);
  const std::int16_t handle = create("GAP");
  std::uint16_t error = 0;
  EXPECT_EQ(disk.file_seek(handle, 8, 0, error), 8);
  EXPECT_EQ(write(handle, "abcd", error), -1);  // 8 of gap + 2 bytes fit
  EXPECT_EQ(error, dos_error::disk_full);
  // The gap reads as zeros, with the two characters that fitted at offsets 8 and 9.
  EXPECT_EQ(dir.read("GAP"), std::string(8, '\0') + "ab");
  close(handle);
}

TEST_F(FaultyDiskTest, CommitsAreCountedAndObserved) {
  // One list takes the disk's commits and the test's own marks, so it proves their order and not
  // just their number.
  std::vector<std::string> events;
  disk.set_commit_observer(
      [&](std::int16_t handle) { events.push_back("commit " + std::to_string(handle)); });
  const std::int16_t created = create("I0001");
  std::uint16_t error = 0;
  ASSERT_EQ(write(created, "data", error), 4);
  events.push_back("write");
  EXPECT_EQ(disk.file_commit(created, error), 0);
  EXPECT_EQ(error, 0);
  events.push_back("ack");
  dir.write("CNTI", "0001");
  // The lower-case name finds CNTI, since DOS names ignore case.
  const std::int16_t opened = open("cnti");
  EXPECT_EQ(disk.file_commit(opened, error), 0);
  EXPECT_EQ(disk.file_commit(99, error), -1);
  EXPECT_EQ(error, dos_error::invalid_handle);
  EXPECT_EQ(events, (std::vector<std::string>{"write", "commit " + std::to_string(created), "ack",
                                              "commit " + std::to_string(opened)}));
  EXPECT_EQ(disk.commit_count(), 2u);
  close(created);
  close(opened);
  EXPECT_EQ(dir.read("I0001"), "data");
}

TEST_F(FaultyDiskTest, FailingCommitsAreNeitherCountedNorObserved) {
  int observed = 0;
  disk.set_commit_observer([&](std::int16_t) { ++observed; });
  const std::int16_t handle = create("I0001");
  std::uint16_t error = 0;
  disk.fail_commits(true);
  EXPECT_EQ(disk.file_commit(handle, error), -1);
  EXPECT_EQ(error, dos_error::write_fault);
  // The fault is reported before the handle is looked at: 99 gives `invalid_handle` on a working
  // disk, but a write fault here.
  EXPECT_EQ(disk.file_commit(99, error), -1) << "whatever the handle";
  EXPECT_EQ(error, dos_error::write_fault);
  disk.fail_commits(false);
  EXPECT_EQ(disk.file_commit(handle, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(disk.commit_count(), 1u);
  EXPECT_EQ(observed, 1);
  close(handle);
}

}  // namespace
}  // namespace qrv::testing
