/*
 * Claims a serial device through link(), which fails when the lock name already exists, so of
 * several programs only one gets it. acquire() drops the lock this object holds, prepares a file
 * with our pid, and tries to link it, looking at the present holder whenever the name is taken.
 * path_ is set only after the link succeeds; a non-empty path_ therefore means held, and release()
 * relies on that.
 */
#include "platform/line/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace qrv::line {

namespace {

bool writable_dir(const char* dir) {
  struct stat st {};
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK) == 0;
}

// One read of at most 64 bytes is enough for a pid line. ok tells an empty file, which reads
// successfully, from one that cannot be opened or read.
std::string read_small_file(const std::string& path, bool& ok) {
  ok = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n < 0) return {};
  ok = true;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
// belongs to another user, so it counts as alive.
bool process_alive(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string base_name(const std::string& device) {
  const std::size_t slash = device.find_last_of('/');
  return slash == std::string::npos ? device : device.substr(slash + 1);
}

}  // namespace

std::string default_lock_dir() {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    if (writable_dir(dir)) return dir;
  }
  return {};
}

std::string lock_file_text(pid_t pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

pid_t parse_lock_file_text(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long long pid = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 10) {
    pid = pid * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  // Zero must not pass: kill(0, 0) addresses our own process group and would report a live holder.
  if (digits == 0 || pid <= 0 || pid > 0x7fffffff) return -1;
  // The digit loop stops after ten, so an eleventh digit is caught here: 12345678901 is rejected
  // instead of being read as 1234567890.
  if (i < text.size() && text[i] != '\n') return -1;
  return static_cast<pid_t>(pid);
}

// The source's path is cleared so that its destructor does not remove the lock file that now
// belongs to this object.
UucpLock::UucpLock(UucpLock&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

std::string UucpLock::acquire(const std::string& dir, const std::string& device) {
  release();
  const std::string path = dir + "/LCK.." + base_name(device);
  const pid_t self = getpid();

  // The lock is written to a file of our own and then linked to its name, so
  // that nobody ever sees a lock file without its pid in it.
  const std::string temp = dir + "/LTMP." + std::to_string(self) + "." + base_name(device);
  // A file left by an earlier process with the same pid would make O_EXCL fail.
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return "cannot create a lock file in " + dir + ": " + std::strerror(errno);
  }
  const bool written = write_all(fd, lock_file_text(self));
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return "cannot write the lock file " + temp;
  }

  std::string error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (link(temp.c_str(), path.c_str()) == 0) {
      unlink(temp.c_str());
      path_ = path;
      return {};
    }
    if (errno != EEXIST) {
      error = "cannot create the lock file " + path + ": " + std::strerror(errno);
      break;
    }
    bool readable = false;
    const std::string text = read_small_file(path, readable);
    if (!readable) continue;  // removed meanwhile: try again
    const pid_t holder = parse_lock_file_text(text);
    if (holder < 0) {
      error = device + " is locked by " + path +
              ", which names no process; remove it if no program uses the port";
      break;
    }
    if (process_alive(holder)) {
      error =
          device + " is in use by process " + std::to_string(holder) + " (lock file " + path + ")";
      break;
    }
    // Stale: its process is gone.
    unlink(path.c_str());
  }
  unlink(temp.c_str());
  if (error.empty()) error = "cannot take the lock file " + path;
  return error;
}

// The pid is read again because another program may have replaced the file since; its lock then
// stays, and only our path is forgotten.
void UucpLock::release() {
  if (path_.empty()) return;
  bool readable = false;
  const std::string text = read_small_file(path_, readable);
  if (readable && parse_lock_file_text(text) == getpid()) unlink(path_.c_str());
  path_.clear();
}

}  // namespace qrv::line
