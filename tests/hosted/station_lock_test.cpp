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

TEST(StationLock, ALookTellsARunningStationFromOneThatEnded) {
  TempDir dir("qrv-station-lock");
  EXPECT_FALSE(look_at_station_lock(dir.path()).held) << "no station ever ran here";

  // A station in another process: it says when it holds the lock, and ends
  // when told.
  int ready[2];
  int go_on[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go_on), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go_on[1]);
    StationLock lock;
    if (!lock.acquire(dir.path()).empty()) _exit(1);
    (void)!write(ready[1], "r", 1);
    char byte;
    (void)!read(go_on[0], &byte, 1);
    raise(SIGKILL);  // ends without releasing anything
    _exit(2);
  }
  close(ready[1]);
  close(go_on[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not lock";
  close(ready[0]);
  const StationLockHolder holder = look_at_station_lock(dir.path());
  EXPECT_TRUE(holder.held);
  EXPECT_EQ(holder.pid, std::to_string(child));
  // Looking takes no lock: a station could still not start beside it, and
  // the look left the holder alone.
  StationLock second;
  EXPECT_NE(second.acquire(dir.path()), "");
  EXPECT_TRUE(look_at_station_lock(dir.path()).held);

  close(go_on[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(dir.has(station_lock_name)) << "the killed station left its file";
  EXPECT_FALSE(look_at_station_lock(dir.path()).held);

  // In this process too: a held lock is seen by a look from here.
  StationLock here;
  ASSERT_EQ(here.acquire(dir.path()), "");
  const StationLockHolder mine = look_at_station_lock(dir.path());
  EXPECT_TRUE(mine.held);
  EXPECT_EQ(mine.pid, std::to_string(getpid()));
  here.release();
  EXPECT_FALSE(look_at_station_lock(dir.path()).held);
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
