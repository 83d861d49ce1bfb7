// The lock-file convention that serial programs on Unix share (UUCP, minicom,
// cu, pppd): a program that uses /dev/ttyS0 holds the file LCK..ttyS0 in the
// lock directory, holding its pid as ten ASCII digits, right aligned, and a
// newline. A lock whose process is gone is stale and is taken over.
#pragma once

#include <sys/types.h>
#include <string>

namespace qrv::line {

// The first of /run/lock and /var/lock that exists and that we may write to;
// empty when neither does.
std::string default_lock_dir();

// The lock file's contents for `pid`: "%10d\n".
std::string lock_file_text(pid_t pid);
// The pid a lock file names, or -1 when the text is not a pid.
pid_t parse_lock_file_text(const std::string& text);

class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { release(); }
  UucpLock(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of `device` (its last path component names the lock file)
  // in `dir`. Returns an empty string on success, else what went wrong, for
  // example that another process holds the port.
  [[nodiscard]] std::string acquire(const std::string& dir, const std::string& device);
  // Removes the lock file if it still names this process.
  void release();

  bool held() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qrv::line
