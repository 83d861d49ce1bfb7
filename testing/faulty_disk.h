// The engine's file primitives of another FilePrimitives (normally the host
// files of a test platform), with the faults of a disk that a test turns on
// and a record of the commits.
//
//  - limit_write_bytes() gives the free space of a simulated disk: bytes by
//    which files grow use it up, overwriting bytes a file already has does
//    not, and nothing gives it back. A write that does not fit writes the part
//    that fits and fails with disk_full.
//  - fail_commits(true) makes every file_commit fail with write_fault,
//    whatever the handle, until fail_commits(false), as a disk that reports a
//    write fault when its cache is flushed; a failed commit is neither counted
//    nor observed.
//  - The commit observer, when set, is called after every successful commit,
//    so that a test can record the order of commits and other events (such as
//    bytes sent on a line); commit_count() counts them. A rename commits the
//    directory it changes: it counts as a commit, observed with handle -1,
//    and fails like one while commits fail.
//
// Everything else is handed on unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/primitives.h"

namespace qrv::testing {

class FaultyDisk final : public engine::FilePrimitives {
 public:
  // The largest read or write the primitives take (their result is 16 bits);
  // a larger one is left to the inner primitives to refuse.
  static constexpr std::uint16_t transfer_bytes_max = 0x7FFF;

  explicit FaultyDisk(engine::FilePrimitives& inner) : inner_(inner) {}
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;

  // The simulated free space; unlimited until limited.
  void limit_write_bytes(std::uint64_t bytes_free) {
    write_limited_ = true;
    write_bytes_free_ = bytes_free;
  }
  void unlimit_write_bytes() { write_limited_ = false; }
  bool write_limited() const { return write_limited_; }
  std::uint64_t write_bytes_free() const { return write_bytes_free_; }

  void fail_commits(bool fail) { commits_fail_ = fail; }
  void set_commit_observer(std::function<void(std::int16_t handle)> observer) {
    commit_observer_ = std::move(observer);
  }
  std::uint32_t commit_count() const { return commit_count_; }

  std::int16_t file_open(const char* path, std::uint16_t& error) override {
    return inner_.file_open(path, error);
  }
  std::int16_t file_open_read(const char* path, std::uint16_t& error) override {
    return inner_.file_open_read(path, error);
  }
  std::int16_t file_create(const char* path, std::uint16_t attributes,
                           std::uint16_t& error) override {
    return inner_.file_create(path, attributes, error);
  }
  std::int32_t file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                         std::uint16_t& error) override {
    return inner_.file_seek(handle, offset, origin, error);
  }
  std::int16_t file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                         std::uint16_t& error) override {
    return inner_.file_read(handle, buffer, n, error);
  }
  std::int16_t file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                          std::uint16_t& error) override;
  std::int16_t file_commit(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_close(std::int16_t handle, std::uint16_t& error) override {
    return inner_.file_close(handle, error);
  }
  std::int16_t file_delete(const char* path, std::uint16_t& error) override {
    return inner_.file_delete(path, error);
  }
  std::int16_t file_rename(const char* from, const char* to, std::uint16_t& error) override;
  std::int16_t find_first(const char* pattern, std::uint16_t attributes, engine::FindRecord& record,
                          std::uint16_t& error) override {
    return inner_.find_first(pattern, attributes, record, error);
  }
  std::int16_t find_next(engine::FindRecord& record, std::uint16_t& error) override {
    return inner_.find_next(record, error);
  }

 private:
  engine::FilePrimitives& inner_;
  bool write_limited_ = false;
  std::uint64_t write_bytes_free_ = 0;
  bool commits_fail_ = false;
  std::function<void(std::int16_t)> commit_observer_;
  std::uint32_t commit_count_ = 0;
};

}  // namespace qrv::testing
