/*
 * Carries out DOS-style file calls with host descriptors, kept in a fixed table whose index gives
 * the handle. Opening and creating go through the DosFs for the path and then through add() for a
 * slot; later calls turn the handle back into its slot and work on the descriptor directly.
 * Renaming checks both names before it touches the disk, then syncs the directories involved.
 * Searches keep their state in the caller's record, not in the table. Host errors are translated
 * to DOS codes, with a fallback code chosen by the operation.
 */
#include "hosted/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dosfs/dos_names.h"

namespace qrv::hosted {

namespace {

namespace dos_error = dosfs::dos_error;
using dosfs::dos_error_of_errno;
using dosfs::DosFs;

// Resetting the descriptor to -1 is what marks a slot as free, and it makes a second call on the
// same variable harmless.
void close_file(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Brings a host directory's entries to stable storage. 0, or a DOS error.
std::uint16_t sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_of_errno(errno, dos_error::write_fault);
  const int result = fsync(fd);
  // Saved before close(), which may overwrite errno.
  const int saved = errno;
  close(fd);
  return result == 0 ? dos_error::none : dos_error_of_errno(saved, dos_error::write_fault);
}

std::string parent_of(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  // A file directly under the host's root keeps "/" as its parent, where the plain cut would leave
  // an empty path: "/A.TXT" gives "/", "/srv/A.TXT" gives "/srv".
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

}  // namespace

HostFiles::~HostFiles() {
  for (OpenFile& file : files_) {
    close_file(file.fd);
    close_file(file.dir_fd);
  }
}

std::size_t HostFiles::open_count() const {
  std::size_t count = 0;
  for (const OpenFile& file : files_) count += file.fd >= 0 ? 1 : 0;
  return count;
}

// Valid handles run from 5 to 24, so handle 24 is slot 19. `error` is written only on failure,
// which is why the callers clear it first.
HostFiles::OpenFile* HostFiles::file_of(std::int16_t handle, std::uint16_t& error) {
  if (handle >= first_handle && handle < first_handle + std::int16_t(handles_max)) {
    OpenFile& file = files_[handle - first_handle];
    if (file.fd >= 0) return &file;
  }
  error = dos_error::invalid_handle;
  return nullptr;
}

HostFiles::OpenFile* HostFiles::transfer_file_of(std::int16_t handle, std::uint16_t n,
                                                 std::uint16_t& error) {
  // The handle is checked before the count, so a closed handle reports invalid_handle even when n
  // is too large as well.
  OpenFile* file = file_of(handle, error);
  if (file != nullptr && n > transfer_bytes_max) {
    error = dos_error::invalid_data;
    return nullptr;
  }
  return file;
}

// Takes over both descriptors of `file`: they go into the lowest free slot, or are closed here
// when the table is full, so callers have nothing to clean up. A handle number can be given out
// again as soon as it is closed.
std::int16_t HostFiles::add(OpenFile file, std::uint16_t& error) {
  for (std::size_t i = 0; i < handles_max; ++i) {
    if (files_[i].fd < 0) {
      files_[i] = file;
      return std::int16_t(first_handle + std::int16_t(i));
    }
  }
  close_file(file.fd);
  close_file(file.dir_fd);
  error = dos_error::too_many_open_files;
  return -1;
}

std::int16_t HostFiles::file_open(const char* path, std::uint16_t& error) {
  int fd = -1;
  error = fs_.open_file(path, fd);
  if (error) return -1;
  return add({fd, -1}, error);
}

std::int16_t HostFiles::file_open_read(const char* path, std::uint16_t& error) {
  int fd = -1;
  error = fs_.open_file(path, fd, DosFs::Access::read_only);
  if (error) return -1;
  return add({fd, -1}, error);
}

std::int16_t HostFiles::file_create(const char* path, std::uint16_t attributes,
                                    std::uint16_t& error) {
  DosFs::CreatedFile created;
  error = fs_.create_file(path, attributes, created);
  if (error) return -1;
  // The directory's descriptor stays with the handle so that file_commit can sync the new entry
  // later.
  return add({created.fd, created.dir_fd}, error);
}

std::int32_t HostFiles::file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                                  std::uint16_t& error) {
  error = 0;
  OpenFile* file = file_of(handle, error);
  if (file == nullptr) return -1;
  int whence = 0;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      error = dos_error::invalid_function;
      return -1;
  }
  // The host can accept a position that a 32-bit result cannot hold, so the old one is kept for
  // going back. From 2147483000, an offset of 1000 with origin 1 reaches 2147484000, above
  // INT32_MAX, and is undone.
  const off_t before = lseek(file->fd, 0, SEEK_CUR);
  const off_t after = lseek(file->fd, offset, whence);
  if (after < 0 || after > INT32_MAX) {
    if (before >= 0) lseek(file->fd, before, SEEK_SET);
    error = dos_error::seek_error;
    return -1;
  }
  return std::int32_t(after);
}

std::int16_t HostFiles::file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                                  std::uint16_t& error) {
  error = 0;
  OpenFile* file = transfer_file_of(handle, n, error);
  if (file == nullptr) return -1;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint16_t done = 0;
  while (done < n) {
    // One read may deliver less than asked, so the loop goes on until n bytes are there or the
    // file ends. `done` stays within 16 bits, and within the signed result, because n is at most
    // 32767.
    const ssize_t got = read(file->fd, bytes + done, n - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = dos_error_of_errno(errno, dos_error::read_fault);
      // A failed read delivers nothing, so the position goes back over what
      // the reads before it took.
      if (done > 0) lseek(file->fd, -off_t(done), SEEK_CUR);
      return -1;
    }
    done = std::uint16_t(done + got);
  }
  return std::int16_t(done);
}

std::int16_t HostFiles::file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                                   std::uint16_t& error) {
  error = 0;
  OpenFile* file = transfer_file_of(handle, n, error);
  if (file == nullptr) return -1;
  // Must come before the loop, which would do nothing for n of 0 and report success without
  // changing the length.
  if (n == 0) return set_length_to_position(*file, error);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint16_t done = 0;
  while (done < n) {
    const ssize_t put = write(file->fd, bytes + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      error = dos_error_of_errno(errno, dos_error::write_fault);
      return -1;
    }
    // Leaves the loop when the host accepts nothing, rather than trying forever; the short count
    // is then reported as disk_full.
    if (put == 0) break;
    done = std::uint16_t(done + put);
  }
  if (done < n) {
    error = dos_error::disk_full;
    return -1;
  }
  return std::int16_t(done);
}

std::int16_t HostFiles::set_length_to_position(OpenFile& file, std::uint16_t& error) {
  // Seeking by 0 only asks for the position. With 300 bytes in the file, position 100 cuts it to
  // 100 and position 500 grows it to 500.
  const off_t position = lseek(file.fd, 0, SEEK_CUR);
  if (position < 0) {
    error = dos_error::write_fault;
    return -1;
  }
  if (ftruncate(file.fd, position) != 0) {
    error = dos_error_of_errno(errno, dos_error::write_fault);
    return -1;
  }
  return 0;
}

std::int16_t HostFiles::file_commit(std::int16_t handle, std::uint16_t& error) {
  error = 0;
  OpenFile* file = file_of(handle, error);
  if (file == nullptr) return -1;
  // Data goes first, then the directory entry. The directory is skipped when file sync fails, so
  // errno belongs to the call that failed.
  if (fsync(file->fd) != 0 || (file->dir_fd >= 0 && fsync(file->dir_fd) != 0)) {
    error = dos_error_of_errno(errno, dos_error::write_fault);
    return -1;
  }
  return 0;
}

std::int16_t HostFiles::file_close(std::int16_t handle, std::uint16_t& error) {
  error = 0;
  OpenFile* file = file_of(handle, error);
  if (file == nullptr) return -1;
  // The slot is free afterwards whatever close() says: the descriptor is gone.
  const int result = close(file->fd);
  const int saved = errno;
  file->fd = -1;
  close_file(file->dir_fd);
  // An interrupted close() counts as success: the descriptor is already released on Linux, and
  // closing it again could hit one opened since.
  if (result != 0 && saved != EINTR) {
    error = dos_error_of_errno(saved, dos_error::write_fault);
    return -1;
  }
  return 0;
}

std::int16_t HostFiles::file_delete(const char* path, std::uint16_t& error) {
  error = fs_.delete_file(path);
  return error ? -1 : 0;
}

std::int16_t HostFiles::file_rename(const char* from, const char* to, std::uint16_t& error) {
  std::string from_host;
  error = fs_.host_path(from, from_host);
  if (error) return -1;
  struct stat st {};
  // Directories are refused here, as is a name that has vanished since the lookup.
  if (stat(from_host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = dos_error::access_denied;
    return -1;
  }
  // The new name is checked as a whole first (inside the root, its directory
  // there), and must not exist under any spelling.
  std::string taken;
  const std::uint16_t lookup = fs_.host_path(to, taken);
  // Only file_not_found lets the rename go on. A name that resolves is taken, even if it is the
  // source itself in other letters, and gives access_denied; other errors are passed on as they
  // are.
  if (lookup != dos_error::file_not_found) {
    error = lookup == dos_error::none ? dos_error::access_denied : lookup;
    return -1;
  }
  const std::string_view target(to);
  const std::size_t cut = target.find_last_of("\\/");
  std::string name(cut == std::string_view::npos ? target : target.substr(cut + 1));
  // DOS treats a single trailing dot as no extension, so "README." becomes "README". "A.B." has an
  // earlier dot and is left for is_valid_name to judge.
  if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) name.pop_back();
  // A new name without a directory part lands in the root, not in the source's directory.
  std::string dir_host = fs_.root();
  if (cut != std::string_view::npos) {
    error = fs_.host_path(target.substr(0, cut), dir_host);
    if (error) return -1;
  }
  if (!dosfs::is_valid_name(name) || stat(dir_host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dos_error::path_not_found;
    return -1;
  }
  const std::string to_host = dir_host + "/" + name;
  // RENAME_NOREPLACE keeps a file that appeared since the lookup.
  if (renameat2(AT_FDCWD, from_host.c_str(), AT_FDCWD, to_host.c_str(), RENAME_NOREPLACE) != 0) {
    error = dos_error_of_errno(errno, dos_error::access_denied);
    return -1;
  }
  // The directory that gained the name is synced first, the one that lost it only if it differs.
  // An error here is returned after the rename has taken place, so -1 does not prove that the old
  // name still exists.
  error = sync_directory(dir_host);
  if (!error && parent_of(from_host) != dir_host) error = sync_directory(parent_of(from_host));
  return error ? -1 : 0;
}

// The engine's find record and the one DosFs fills are the same 43 bytes; a
// search's state travels in them between the calls.
static_assert(sizeof(engine::FindRecord) == sizeof(dosfs::FindRecord));
// Equal sizes alone would let fields shift unnoticed; each offset must agree too, as the records
// are copied as raw bytes.
static_assert(engine::FindRecord::search_state_offset == dosfs::FindRecord::search_state_offset);
static_assert(engine::FindRecord::search_state_size == dosfs::FindRecord::search_state_size);
static_assert(engine::FindRecord::attributes_offset == dosfs::FindRecord::attributes_offset);
static_assert(engine::FindRecord::time_offset == dosfs::FindRecord::time_offset);
static_assert(engine::FindRecord::date_offset == dosfs::FindRecord::date_offset);
static_assert(engine::FindRecord::size_offset == dosfs::FindRecord::size_offset);
static_assert(engine::FindRecord::name_offset == dosfs::FindRecord::name_offset);
static_assert(engine::FindRecord::name_size == dosfs::FindRecord::name_size);

namespace {

// Runs a search call of the DosFs on the engine's record.
template <typename Call>
std::uint16_t on_dos_record(engine::FindRecord& record, Call call) {
  // The bytes are copied in because find_next continues from the state stored there, and copied
  // back even on failure, so the caller's record holds whatever the call left.
  dosfs::FindRecord found;
  std::memcpy(found.bytes, record.bytes, sizeof found.bytes);
  const std::uint16_t error = call(found);
  std::memcpy(record.bytes, found.bytes, sizeof record.bytes);
  return error;
}

}  // namespace

std::int16_t HostFiles::find_first(const char* pattern, std::uint16_t attributes,
                                   engine::FindRecord& record, std::uint16_t& error) {
  error = on_dos_record(
      record, [&](dosfs::FindRecord& found) { return fs_.find_first(pattern, attributes, found); });
  // Both searches return the DOS code itself, 0 on success, instead of the -1 used by the other
  // calls.
  return std::int16_t(error);
}

std::int16_t HostFiles::find_next(engine::FindRecord& record, std::uint16_t& error) {
  error = on_dos_record(record, [&](dosfs::FindRecord& found) { return fs_.find_next(found); });
  return std::int16_t(error);
}

std::string host_read_error(const std::string& host_path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A directory can be opened
  // for reading too, so the type is checked afterwards.
  const int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular ? "" : "it is not a regular file";
}

}  // namespace qrv::hosted
