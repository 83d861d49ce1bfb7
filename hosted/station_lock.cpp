#include "hosted/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qrv::hosted {

namespace {

// The holder's pid as it wrote it, or "" when the file holds none.
std::string holder_of(int fd) {
  char text[16] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "";
  std::string pid(text, static_cast<std::size_t>(n));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "";
  return pid;
}

// The whole file as the region of the open-file-description lock.
struct flock whole_file_lock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

std::string shown_directory(const std::string& directory) {
  char resolved[PATH_MAX];
  return realpath(directory.c_str(), resolved) != nullptr ? std::string(resolved) : directory;
}

}  // namespace

std::string StationLock::acquire(const std::string& directory) {
  release();
  const std::string path = directory + "/" + station_lock_name;
  // Three tries: the file may be removed by a station that ends between our
  // open and our lock, and we would then hold the lock of a file nobody else
  // can find.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Never through a symbolic link: the file is written below.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return "cannot make the lock file " + path + ": " + std::strerror(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = holder_of(fd);
      close(fd);
      if (error != EWOULDBLOCK) return "cannot lock " + path + ": " + std::strerror(error);
      return "another station" + (holder.empty() ? "" : " (process " + holder + ")") +
             " is running in " + shown_directory(directory) +
             "; a station directory takes one station at a time";
    }
    struct stat locked {};
    struct stat named {};
    if (fstat(fd, &locked) != 0 || lstat(path.c_str(), &named) != 0 ||
        locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    // For the tools that look whether a station runs; the flock alone keeps
    // a second station out, so a file system without these locks only
    // hides the station from those looks.
    struct flock visible = whole_file_lock(F_WRLCK);
    (void)fcntl(fd, F_OFD_SETLK, &visible);
    // The pid is only for the messages of a second station and of the
    // tools: the lock holds without it.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    fd_ = fd;
    path_ = path;
    return "";
  }
  return "cannot take the lock file " + path;
}

StationLockHolder look_at_station_lock(const std::string& directory) {
  StationLockHolder holder;
  const std::string path = directory + "/" + station_lock_name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return holder;  // no station has made the file, or it ended
  struct flock probe = whole_file_lock(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0) {
    holder.held = probe.l_type != F_UNLCK;
  } else if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // Without those locks, only a look at the flock itself can tell.
    holder.held = errno == EWOULDBLOCK;
  } else {
    flock(fd, LOCK_UN);
  }
  if (holder.held) holder.pid = holder_of(fd);
  close(fd);
  return holder;
}

void StationLock::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no other station locks the old file
  // after us (a station that opened it meanwhile sees it gone and tries again).
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace qrv::hosted
