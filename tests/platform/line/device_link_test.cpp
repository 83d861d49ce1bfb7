#include "platform/line/device_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace qrv::line {
namespace {

class TempDir : public qrv::testing::TempDir {
 public:
  TempDir() : qrv::testing::TempDir("qrv-device-link") {}
};

// A pseudo-terminal whose node is there while it is open, as a running
// modem's is.
struct Terminal {
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    node = ptsname(master);
  }
  ~Terminal() { close(); }
  void close() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  int master = -1;
  std::string node;
};

std::string target_of(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(DeviceLink, MadeWhereNothingIsAndRemovedAtTheEnd) {
  TempDir dir;
  Terminal terminal;
  const std::string link = dir.path() + "/ttyMODEM";
  {
    DeviceLink made;
    ASSERT_EQ(made.make(link, terminal.node), "");
    EXPECT_EQ(target_of(link), terminal.node);
  }
  EXPECT_FALSE(exists(link));
}

// A link whose pseudo-terminal is gone was left by a modem that ended without
// removing it (kill -9): it is replaced, also when a newer terminal (often
// the new modem's own) has got the old one's number meanwhile.
TEST(DeviceLink, ReplacesALinkLeftBehind) {
  TempDir dir;
  const std::string link = dir.path() + "/ttyMODEM";
  {
    Terminal gone;
    ASSERT_EQ(symlink(gone.node.c_str(), link.c_str()), 0);
    // Made a minute ago.
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(lutimes(link.c_str(), times), 0);
  }
  Terminal terminal;
  DeviceLink made;
  ASSERT_EQ(made.make(link, terminal.node), "");
  EXPECT_EQ(target_of(link), terminal.node);
}

// The link of a modem that runs, and anything that is not a link, are left as
// they are.
TEST(DeviceLink, RefusesALiveLinkAndWhatIsNotALink) {
  TempDir dir;
  Terminal running, terminal;
  const std::string link = dir.path() + "/ttyMODEM";
  DeviceLink first;
  ASSERT_EQ(first.make(link, running.node), "");
  {
    DeviceLink second;
    EXPECT_EQ(second.make(link, terminal.node),
              link + " is a link to " + running.node +
                  ", which is there (is another modem running?); remove the link if nothing "
                  "uses it");
    EXPECT_FALSE(second.made());
  }
  EXPECT_EQ(target_of(link), running.node);

  const std::string file = dir.path() + "/notes";
  std::ofstream(file) << "keep me\n";
  DeviceLink over_file;
  EXPECT_EQ(over_file.make(file, terminal.node), file + " exists and is not a symbolic link");
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  DeviceLink over_dir;
  EXPECT_EQ(over_dir.make(dir.path(), terminal.node),
            dir.path() + " exists and is not a symbolic link");
  DeviceLink nowhere;
  EXPECT_EQ(nowhere.make(dir.path() + "/no/such/dir/link", terminal.node),
            "cannot make the link " + dir.path() + "/no/such/dir/link: No such file or directory");
}

// A link that someone else has put in its place since is not removed.
TEST(DeviceLink, LeavesALinkItDidNotMake) {
  TempDir dir;
  Terminal ours, theirs;
  const std::string link = dir.path() + "/ttyMODEM";
  {
    DeviceLink made;
    ASSERT_EQ(made.make(link, ours.node), "");
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(theirs.node.c_str(), link.c_str()), 0);
  }
  EXPECT_EQ(target_of(link), theirs.node);
}

}  // namespace
}  // namespace qrv::line
