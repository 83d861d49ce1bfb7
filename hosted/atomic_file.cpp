/*
 * Puts whole files in place under their final name, and wraps the other POSIX file calls the host
 * side needs. A new file is written under a temporary name in the target directory and renamed
 * only once its bytes are written and the descriptor closed, so a reader of the final name does
 * not meet a half-written file. The functions that change files return an empty string for success
 * and otherwise a message built from errno, which is why errno must survive until the message is
 * made.
 */
#include "hosted/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrv::hosted {

namespace {

// An empty dir stands for the current directory, so the name is then left relative.
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on behind those already taken; a
    // call interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

// Flushes the directory entry that a rename changed. Failure is ignored here, because the file is
// already in place under its final name.
void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives `from` the name `to` unless `to` exists. renameat2 does that in one
// step; on file systems without it, a hard link does the same.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Just these two errors mean the call or its flag is unsupported. Others, such as EEXIST, are
  // final, and errno is left for the caller.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // link refuses an existing target with EEXIST, as the rename would. Between link and unlink the
  // file has both names.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

// A fresh temporary name in `dir`: no DOS name, and never one of another
// process or an earlier call.
std::string temporary_name(const std::string& dir) {
  static unsigned counter = 0;
  return join(dir, ".qrv-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

}  // namespace

// name_taken may be null; it becomes true just when placing the file fails with EEXIST, so a
// caller can tell a taken name from other failures.
std::string write_file_atomically(const std::string& dir, const std::string& name,
                                  std::string_view bytes, Placement placement, bool* name_taken,
                                  Durability durability) {
  const bool synced = durability == Durability::synced;
  if (name_taken != nullptr) *name_taken = false;
  std::string temp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temp = temporary_name(dir);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes open fail on a leftover file of the same name; the next try then uses the next
    // counter value. Other errors would recur, so they end the loop.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return "cannot create a file in " + (dir.empty() ? "." : dir) + ": " + std::strerror(errno);

  const std::string final_path = join(dir, name);
  std::string failure;
  // The data is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose bytes never reached the disk.
  if (!write_all(fd, bytes) || (synced && ::fsync(fd) != 0)) {
    failure = "cannot write " + final_path + ": " + std::strerror(errno);
  }
  // close can report a delayed write error, so it counts as a failure too, but an earlier message
  // is kept.
  if (::close(fd) != 0 && failure.empty()) {
    failure = "cannot write " + final_path + ": " + std::strerror(errno);
  }
  if (failure.empty()) {
    const int placed = placement == Placement::replace
                           ? ::rename(temp.c_str(), final_path.c_str())
                           : rename_no_replace(temp.c_str(), final_path.c_str());
    if (placed != 0) {
      if (errno == EEXIST && name_taken != nullptr) *name_taken = true;
      failure = errno == EEXIST ? final_path + " exists already"
                                : "cannot create " + final_path + ": " + std::strerror(errno);
    }
  }
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    return failure;
  }
  if (synced) sync_directory(dir);
  return "";
}

// An existing directory is an error here, and missing parent directories are not created.
std::string make_host_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return std::strerror(errno);
  return "";
}

bool is_host_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string rename_host_file(const std::string& from, const std::string& to, Placement placement) {
  const int placed = placement == Placement::replace ? ::rename(from.c_str(), to.c_str())
                                                     : rename_no_replace(from.c_str(), to.c_str());
  if (placed == 0) return "";
  return errno == EEXIST ? to + " exists already"
                         : "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
}

std::string remove_host_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return "";
  return "cannot remove " + path + ": " + std::strerror(errno);
}

// On success hidden holds the new name, which the caller needs to find the file again; on failure
// it is empty. For "in/a.txt" the new name begins with "in/.qrv-tmp-".
std::string hide_host_file(const std::string& path, std::string& hidden) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
  for (int tries = 0; tries < 100; ++tries) {
    hidden = temporary_name(dir);
    if (rename_no_replace(path.c_str(), hidden.c_str()) == 0) return "";
    if (errno != EEXIST) break;
  }
  const std::string failure = "cannot rename " + path + ": " + std::strerror(errno);
  hidden.clear();
  return failure;
}

// Unlike write_file_atomically this writes straight into the file, so a failure can leave part of
// the text appended. O_NOFOLLOW refuses a symbolic link as the last part of the path.
std::string append_to_host_file(const std::string& dir, const std::string& name,
                                std::string_view text) {
  const std::string path = join(dir, name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  const bool written = write_all(fd, text);
  // close may overwrite errno, so the value from the write is kept for the message.
  const int saved = errno;
  ::close(fd);
  return written ? "" : "cannot write " + path + ": " + std::strerror(saved);
}

bool standard_input_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool standard_output_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

// After a read error out may hold the bytes read so far; why, which may be null, is set on failure
// only.
bool read_host_file(const std::string& path, std::string& out, std::string* why) {
  out.clear();
  auto fail = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  // The check uses the open descriptor, so it concerns the very file that is read, even if the
  // path is renamed meanwhile.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? "it is a directory" : "it is not an ordinary file");
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    if (n == 0) break;
    out.append(buffer, std::size_t(n));
  }
  ::close(fd);
  return true;
}

}  // namespace qrv::hosted
