// The engine's file primitives on a DosFs: the files of a station that runs
// on the host (the windowed station, and tests).
//
// Handles are small numbers into a fixed table of open files (like DOS, the
// first is 5). Every primitive sets `error` to 0 first and to a DOS error
// code when it fails:
//  - file_open opens an existing file for reading and writing; a missing file
//    fails with file_not_found. file_open_read opens it for reading only, so
//    a file that the station's user may read but not write (a setup file
//    written by root for a station that runs as a service) can be read; a
//    write through that handle fails.
//  - file_create makes a new empty file, truncating an existing one.
//  - file_read returns 0 at the end of the file without an error; a read that
//    fails delivers no bytes.
//  - file_write fails when it cannot write all n bytes; what fitted stays
//    written (as on a full DOS disk) but the result is -1. A write of 0 bytes
//    sets the file's length to the position, as the DOS call does: it cuts
//    the file there, or grows it with zeros up to it.
//  - file_read and file_write refuse n above 32767 (invalid_data), because
//    their 16-bit result could not report the count.
//  - file_seek refuses a position before the start of the file or past the
//    32-bit range, and leaves the position where it was.
//  - file_commit brings the file's data to stable storage (fsync) and, for a
//    handle made by file_create, the directory holding the file too, so that
//    a new file's entry survives a crash as well as its data.
//  - file_rename moves a regular file to a new DOS path that is not taken yet
//    (without regard to case); both paths follow the rules of DosFs (inside
//    the root, 8.3 names). The directories of both names are then brought to
//    stable storage.
//
// Tests put the faults of a disk (full, failing commits) around these
// primitives with testing/faulty_disk.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/primitives.h"
#include "platform/dosfs/dos_fs.h"

namespace qrv::hosted {

class HostFiles final : public engine::FilePrimitives {
 public:
  static constexpr std::size_t handles_max = 20;
  static constexpr std::int16_t first_handle = 5;
  static constexpr std::uint16_t transfer_bytes_max = 0x7FFF;

  explicit HostFiles(dosfs::DosFs& fs) : fs_(fs) {}
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  std::int16_t file_open(const char* path, std::uint16_t& error) override;
  std::int16_t file_open_read(const char* path, std::uint16_t& error) override;
  std::int16_t file_create(const char* path, std::uint16_t attributes,
                           std::uint16_t& error) override;
  std::int32_t file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                         std::uint16_t& error) override;
  std::int16_t file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                         std::uint16_t& error) override;
  std::int16_t file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                          std::uint16_t& error) override;
  std::int16_t file_commit(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_close(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_delete(const char* path, std::uint16_t& error) override;
  std::int16_t file_rename(const char* from, const char* to, std::uint16_t& error) override;
  std::int16_t find_first(const char* pattern, std::uint16_t attributes, engine::FindRecord& record,
                          std::uint16_t& error) override;
  std::int16_t find_next(engine::FindRecord& record, std::uint16_t& error) override;

  // Handles open now; a caller that closes what it opens leaves 0.
  std::size_t open_count() const;

 private:
  struct OpenFile {
    int fd = -1;
    int dir_fd = -1;  // only for handles made by file_create
  };

  // The open file of a handle; nullptr with invalid_handle in `error` when
  // the handle is not open.
  OpenFile* file_of(std::int16_t handle, std::uint16_t& error);
  // The same for a read or write of n bytes, which also refuses n above
  // transfer_bytes_max (invalid_data).
  OpenFile* transfer_file_of(std::int16_t handle, std::uint16_t n, std::uint16_t& error);
  std::int16_t add(OpenFile file, std::uint16_t& error);
  // A write of 0 bytes.
  std::int16_t set_length_to_position(OpenFile& file, std::uint16_t& error);

  dosfs::DosFs& fs_;
  OpenFile files_[handles_max];
};

// Why the host file `host_path` cannot be opened for reading, in the host's
// words ("Permission denied"), or "" when it can: for telling an operator
// what the DOS error code of a failed open does not say.
std::string host_read_error(const std::string& host_path);

}  // namespace qrv::hosted
