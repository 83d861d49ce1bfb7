// One station to a station directory.
//
// Two stations in one directory would both send the same queued file (one
// message delivered to two peers) and number their incoming files alike. A
// station therefore holds an OS lock (flock) on the file `qrvw.lock` in its
// directory while it runs. The name is no DOS 8.3 name, so no station or
// tool ever finds it in its searches and no DOS name can clash with it. The
// kernel drops the lock with the process, so a station that crashed never
// stands in the way of its restart; the file left behind holds nothing that
// matters. qrv-msg does not take the lock: it works beside a running station.
//
// Besides the flock, the station holds a write lock of the open file (an
// open-file-description lock, which flocks on Linux do not meet) on the same
// file. Tools look at that lock to tell whether a station runs, without
// taking any lock themselves: a look that took the flock, however briefly,
// could make a station that starts at that moment refuse to run.
#pragma once

#include <string>

namespace qrv::hosted {

inline constexpr const char* station_lock_name = "qrvw.lock";

// Whether a station holds the lock of `directory` now, and the process it
// names in the file ("" when none).
struct StationLockHolder {
  bool held = false;
  std::string pid;
};
StationLockHolder look_at_station_lock(const std::string& directory);

class StationLock {
 public:
  StationLock() = default;
  ~StationLock() { release(); }
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the lock of `directory`. "" on success, else why not: another
  // station holds it (naming its process), or the file cannot be made.
  [[nodiscard]] std::string acquire(const std::string& directory);
  // Removes the file and drops the lock.
  void release();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qrv::hosted
