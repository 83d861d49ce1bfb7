// The engine's file primitives on a DosFs: the files of a station that runs
// on the host (the windowed station, and tests).
//
// Handles are small numbers into a fixed table of open files (like DOS, the
// first is 5). Every primitive sets `error` to 0 first and to a DOS error
// code when it fails:
//  - file_open opens an existing file for reading and writing; a missing file
//    fails with file_not_found.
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
//    stable storage, and the rename counts as a commit (observed with handle
//    -1).
//
// For tests of full disks, limit_write_bytes() gives the free space of a
// simulated disk: bytes by which files grow use it up, overwriting bytes a
// file already has does not, and nothing gives it back. A write that does not
// fit writes the part that fits and fails with disk_full.
//
// The commit observer, when set, is called after every successful commit, so
// that a test can record the order of commits and other events (such as bytes
// sent on a line).
//
// For tests of a disk that reports a write fault when its cache is flushed,
// fail_commits(true) makes every file_commit fail with write_fault, whatever
// the handle, until fail_commits(false); a failed commit is neither counted nor
// observed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/primitives.h"
#include "platform/dosfs/dos_fs.h"

namespace qrv::dosfs {

class HostFiles final : public engine::FilePrimitives {
 public:
  static constexpr std::size_t handles_max = 20;
  static constexpr std::int16_t first_handle = 5;
  static constexpr std::uint16_t transfer_bytes_max = 0x7FFF;

  explicit HostFiles(DosFs& fs) : fs_(fs) {}
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  std::int16_t file_open(const char* path, std::uint16_t& error) override;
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

  // The simulated free space; unlimited until limited.
  void limit_write_bytes(std::uint64_t bytes_free) {
    write_limited_ = true;
    write_bytes_free_ = bytes_free;
  }
  void unlimit_write_bytes() { write_limited_ = false; }
  bool write_limited() const { return write_limited_; }
  std::uint64_t write_bytes_free() const { return write_bytes_free_; }

  // Called with the handle, or -1 for a rename.
  void set_commit_observer(std::function<void(std::int16_t handle)> observer) {
    commit_observer_ = std::move(observer);
  }
  std::uint32_t commit_count() const { return commit_count_; }
  void fail_commits(bool fail) { commits_fail_ = fail; }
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

  DosFs& fs_;
  OpenFile files_[handles_max];
  bool write_limited_ = false;
  std::uint64_t write_bytes_free_ = 0;
  std::function<void(std::int16_t)> commit_observer_;
  std::uint32_t commit_count_ = 0;
  bool commits_fail_ = false;
};

}  // namespace qrv::dosfs
