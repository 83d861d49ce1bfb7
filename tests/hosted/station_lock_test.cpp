// One station to a directory: a second lock of the same directory is refused
// with the holder named, a crashed holder never blocks a restart, and the
// lock file is invisible to the stations' DOS searches.
#include "hosted/station_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/dosfs/dos_fs.h"
#include "testing/temp_dir.h"

namespace qrv::hosted {
namespace {

using qrv::testing::TempDir;

TEST(StationLock, SecondStationInTheDirectoryIsRefusedUntilTheFirstEnds) {
  TempDir dir("qrv-station-lock");
  StationLock first;
  ASSERT_EQ(first.acquire(dir.path()), "");
  EXPECT_TRUE(first.held());
  EXPECT_EQ(dir.read(station_lock_name), std::to_string(getpid()) + "\n");

  StationLock second;
  const std::string refused = second.acquire(dir.path());
  EXPECT_NE(refused.find("another station (process " + std::to_string(getpid()) + ")"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find(dir.path()), std::string::npos) << refused;
  EXPECT_FALSE(second.held());

  first.release();
  EXPECT_FALSE(dir.has(station_lock_name)) << "removed on release";
  EXPECT_EQ(second.acquire(dir.path()), "");
}

TEST(StationLock, CrashedStationLeavesNoLockBehind) {
  TempDir dir("qrv-station-lock");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StationLock lock;
    if (!lock.acquire(dir.path()).empty()) _exit(1);
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not lock";
  EXPECT_TRUE(dir.has(station_lock_name)) << "the crash left the file";
  StationLock restarted;
  EXPECT_EQ(restarted.acquire(dir.path()), "");
  EXPECT_EQ(dir.read(station_lock_name), std::to_string(getpid()) + "\n");
}

TEST(StationLock, FileIsNoDosNameAndNoSearchFindsIt) {
  TempDir dir("qrv-station-lock");
  StationLock lock;
  ASSERT_EQ(lock.acquire(dir.path()), "");
  dir.write("O0000001", "-cip0-");
  dosfs::DosFs fs(dir.path());
  for (const char* pattern : {"*.*", "*", "O*.", "Q*.*", "QRVW.*", "QRVW.LOC"}) {
    dosfs::FindRecord record{};
    std::string found;
    for (std::uint16_t e = fs.find_first(pattern, 0, record); e == 0; e = fs.find_next(record)) {
      found += std::string(record.name()) + " ";
    }
    EXPECT_EQ(found.find("QRVW"), std::string::npos) << pattern << ": " << found;
  }
  std::string host;
  EXPECT_NE(fs.host_path("QRVW.LOC", host), dosfs::dos_error::none);
}

TEST(StationLock, SymbolicLinkInItsPlaceIsNotFollowed) {
  TempDir dir("qrv-station-lock");
  dir.write("precious", "keep me");
  ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file(station_lock_name).c_str()), 0);
  StationLock lock;
  EXPECT_NE(lock.acquire(dir.path()), "");
  EXPECT_EQ(dir.read("precious"), "keep me");
}

}  // namespace
}  // namespace qrv::hosted
