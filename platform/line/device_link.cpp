#include "platform/line/device_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace qrv::line {

namespace {

// What a symbolic link leads to; none when `path` is not one.
std::optional<std::string> link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Why `path` may not be replaced; empty when nothing is there or only a link
// left behind: its target is gone, or is younger than the link (pseudo-
// terminals reuse their numbers, so the target is then another terminal that
// got the number of the one the link was made for, often this modem's own).
std::string occupied(const std::string& path) {
  struct stat link_st {};
  if (lstat(path.c_str(), &link_st) != 0) return "";
  if (!S_ISLNK(link_st.st_mode)) return path + " exists and is not a symbolic link";
  struct stat target_st {};
  if (stat(path.c_str(), &target_st) != 0) {
    if (errno == ENOENT) return "";
  } else if (before(link_st.st_mtim, target_st.st_ctim)) {
    return "";
  }
  return path + " is a link to " + link_target(path).value_or("?") +
         ", which is there (is another modem running?); remove the link if nothing uses it";
}

}  // namespace

std::string DeviceLink::make(const std::string& path, const std::string& target) {
  remove();
  // Two tries: a link left behind is removed once, and another program that
  // makes the same link in between wins.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::string why = occupied(path); !why.empty()) return why;
    if (symlink(target.c_str(), path.c_str()) == 0) {
      path_ = path;
      target_ = target;
      return "";
    }
    if (errno != EEXIST) return "cannot make the link " + path + ": " + std::strerror(errno);
    // Left behind by a program that is gone (or just made by another one:
    // the next look tells which).
    if (occupied(path).empty()) unlink(path.c_str());
  }
  return "cannot make the link " + path + ": " + std::strerror(EEXIST);
}

void DeviceLink::remove() {
  if (path_.empty()) return;
  if (link_target(path_) == target_) unlink(path_.c_str());
  path_.clear();
  target_.clear();
}

}  // namespace qrv::line
