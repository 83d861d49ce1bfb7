#include "testing/faulty_disk.h"

#include <cstdint>

#include "platform/dosfs/dos_fs.h"

namespace qrv::testing {

namespace dos_error = dosfs::dos_error;

std::int16_t FaultyDisk::file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                                    std::uint16_t& error) {
  if (!write_limited_ || n > transfer_bytes_max) return inner_.file_write(handle, buffer, n, error);
  // Bytes up to the file's current end take no new space; bytes past it (and
  // a gap left by a seek past the end) do. The file's end is found with a
  // seek, and the position put back.
  const std::int32_t position = inner_.file_seek(handle, 0, 1, error);
  if (position < 0) return -1;
  const std::int32_t end = inner_.file_seek(handle, 0, 2, error);
  if (end < 0 || inner_.file_seek(handle, position, 0, error) != position) {
    error = dos_error::write_fault;
    return -1;
  }
  if (n == 0) {
    // The length goes to the position: growing the file takes space, cutting
    // it gives none back.
    const std::int64_t growth = std::int64_t(position) - std::int64_t(end);
    if (growth > 0 && std::uint64_t(growth) > write_bytes_free_) {
      error = dos_error::disk_full;
      return -1;
    }
    if (growth > 0) write_bytes_free_ -= std::uint64_t(growth);
    return inner_.file_write(handle, buffer, 0, error);
  }
  const std::int64_t room =
      std::int64_t(end) - std::int64_t(position) +
      std::int64_t(write_bytes_free_ > INT32_MAX ? INT32_MAX : write_bytes_free_);
  const std::uint16_t fits = room <= 0 ? 0 : room < n ? std::uint16_t(room) : n;
  const std::int64_t growth = std::int64_t(position) + fits - std::int64_t(end);
  if (growth > 0) write_bytes_free_ -= std::uint64_t(growth);
  const std::int16_t done = inner_.file_write(handle, buffer, fits, error);
  if (done < 0) return -1;
  if (done < n) {
    error = dos_error::disk_full;
    return -1;
  }
  return done;
}

std::int16_t FaultyDisk::file_commit(std::int16_t handle, std::uint16_t& error) {
  error = 0;
  if (commits_fail_) {
    error = dos_error::write_fault;
    return -1;
  }
  if (inner_.file_commit(handle, error) != 0) return -1;
  ++commit_count_;
  if (commit_observer_) commit_observer_(handle);
  return 0;
}

std::int16_t FaultyDisk::file_rename(const char* from, const char* to, std::uint16_t& error) {
  error = 0;
  if (commits_fail_) {
    error = dos_error::write_fault;
    return -1;
  }
  if (inner_.file_rename(from, to, error) != 0) return -1;
  ++commit_count_;
  if (commit_observer_) commit_observer_(-1);
  return 0;
}

}  // namespace qrv::testing
