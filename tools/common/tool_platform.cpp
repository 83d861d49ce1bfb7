/*
 * Stands in for the machine when engine code runs inside a tool. ToolPlatform collects console
 * output in a string and answers clock reads from one fixed time. MemoryFiles serves a single byte
 * image through open, seek, read and close, sharing one open flag and one position, and refuses
 * calls that would change a file. Failures follow the DOS style: a return value plus an error code
 * in `error`.
 */
#include "tools/common/tool_platform.h"

#include <cstring>

#include "hosted/clock.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/dosfs/dos_names.h"

namespace qrv::tools {

namespace {
constexpr std::uint16_t access_denied = dosfs::dos_error::access_denied;
}

std::int16_t ToolPlatform::con_putc(std::int16_t c) {
  console_.push_back(char(c));
  return c;
}

void ToolPlatform::read_clock(engine::ClockRecord& record) {
  // `now_` is set once in the constructor, so repeated reads give the same time.
  record = hosted::clock_record_of(now_, hosted::ClockResolution::hundredths);
}

std::int16_t MemoryFiles::file_open(const char* path, std::uint16_t& error) {
  error = 0;
  // Both names pass through dos_upper, so the case of the letters does not matter. A wrong name is
  // reported as not found even while the image is open.
  if (dosfs::dos_upper(path) != dosfs::dos_upper(name_)) {
    error = dosfs::dos_error::file_not_found;
    return -1;
  }
  // There is one handle and one position, so a second open must wait for file_close.
  if (open_) {
    error = dosfs::dos_error::too_many_open_files;
    return -1;
  }
  open_ = true;
  position_ = 0;
  return handle_;
}

std::int16_t MemoryFiles::file_create(const char*, std::uint16_t, std::uint16_t& error) {
  error = access_denied;
  return -1;
}

std::int32_t MemoryFiles::file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                                    std::uint16_t& error) {
  error = 0;
  if (!valid(handle)) {
    error = dosfs::dos_error::invalid_handle;
    return -1;
  }
  // Origin 0 keeps this base of 0. The sum is made in 64 bits so that a large offset cannot
  // overflow before the test for a negative result.
  std::int64_t base = 0;
  if (origin == 1) base = std::int64_t(position_);
  if (origin == 2) base = std::int64_t(bytes_.size());
  if (origin < 0 || origin > 2 || base + offset < 0) {
    error = dosfs::dos_error::seek_error;
    return -1;
  }
  // A position past the end is accepted; reads from there return 0 bytes. A failed seek leaves the
  // old position.
  position_ = std::size_t(base + offset);
  return std::int32_t(position_);
}

std::int16_t MemoryFiles::file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                                    std::uint16_t& error) {
  error = 0;
  if (!valid(handle)) {
    error = dosfs::dos_error::invalid_handle;
    return -1;
  }
  std::size_t got = 0;
  // With 100 bytes and the position at 90, a read of 20 yields 10. At or past the end the result
  // is 0 with no error.
  if (position_ < bytes_.size()) got = std::min<std::size_t>(n, bytes_.size() - position_);
  if (got > 0) std::memcpy(buffer, bytes_.data() + position_, got);
  position_ += got;
  return std::int16_t(got);
}

std::int16_t MemoryFiles::file_write(std::int16_t, const void*, std::uint16_t,
                                     std::uint16_t& error) {
  error = access_denied;
  return -1;
}

std::int16_t MemoryFiles::file_commit(std::int16_t, std::uint16_t& error) {
  error = access_denied;
  return -1;
}

std::int16_t MemoryFiles::file_close(std::int16_t handle, std::uint16_t& error) {
  error = 0;
  if (!valid(handle)) {
    error = dosfs::dos_error::invalid_handle;
    return -1;
  }
  open_ = false;
  return 0;
}

std::int16_t MemoryFiles::file_delete(const char*, std::uint16_t& error) {
  error = access_denied;
  return -1;
}

std::int16_t MemoryFiles::file_rename(const char*, const char*, std::uint16_t& error) {
  error = access_denied;
  return -1;
}

std::int16_t MemoryFiles::find_first(const char*, std::uint16_t, engine::FindRecord& record,
                                     std::uint16_t& error) {
  // Searches find nothing, not even the image held here. Unlike the calls above, the two search
  // calls return the error code itself and not -1.
  std::memset(record.bytes, 0, sizeof record.bytes);
  error = dosfs::dos_error::no_more_files;
  return std::int16_t(error);
}

std::int16_t MemoryFiles::find_next(engine::FindRecord&, std::uint16_t& error) {
  error = dosfs::dos_error::no_more_files;
  return std::int16_t(error);
}

}  // namespace qrv::tools
