// The station's files through DOS (INT 21h), with `file_error` the DOS error
// code of the call that failed.
//
// Every primitive is one DOS call (the searches three more, for the transfer
// area). Paths and buffers are the program's own objects; DOS gets their
// segment:offset from the machine. What a call does on failure:
//  - file_open and file_create give back the DOS error code in place of a
//    handle, so only `error` tells a handle from a failure;
//  - file_read, file_write, file_commit, file_close and file_delete give -1;
//  - a write that stores fewer bytes than asked (a full disk) fails with
//    error 39 (insufficient disk space) and gives -1; what fitted stays
//    written;
//  - file_seek gives -1.
//
// The searches make the caller's find record the DOS disk transfer area only
// for the length of the call, and put the previous transfer address back, so
// that the program QRVR interrupted keeps its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/primitives.h"
#include "platform/pc/machine.h"

namespace qrv::resident {

namespace dos_error {
inline constexpr std::uint16_t invalid_function = 1;
inline constexpr std::uint16_t no_more_files = 18;
inline constexpr std::uint16_t disk_full = 39;
}  // namespace dos_error

class DosFiles final : public engine::FilePrimitives {
 public:
  // A backslash, up to 63 characters of DOS's current directory, a closing
  // backslash and the terminating zero.
  static constexpr std::size_t current_dir_capacity = 1 + 64 + 1;

  explicit DosFiles(pc::Machine& machine) : machine_(machine) {}
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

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
  // INT 21h function 68h: DOS writes the file's buffers and its directory
  // entry to the disk.
  std::int16_t file_commit(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_close(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_delete(const char* path, std::uint16_t& error) override;
  std::int16_t file_rename(const char* from, const char* to, std::uint16_t& error) override;
  std::int16_t find_first(const char* pattern, std::uint16_t attributes, engine::FindRecord& record,
                          std::uint16_t& error) override;
  std::int16_t find_next(engine::FindRecord& record, std::uint16_t& error) override;

  // The letter of DOS's current drive ('A' for drive 0); sets `error` to 0.
  char current_drive(std::uint16_t& error);
  // Writes into `out` (current_dir_capacity bytes) a backslash, the current
  // directory of drive `letter` and, unless that is the root, a closing
  // backslash; returns the place of the terminating zero. On failure `out`
  // holds a single backslash and `error` the DOS error code.
  char* current_dir(char letter, char* out, std::uint16_t& error);

 private:
  // INT 21h; `error` = 0, or AX when DOS gives the carry. Returns whether the
  // call succeeded.
  bool dos(pc::Registers& r, std::uint16_t& error);
  std::int16_t open(const char* path, std::uint8_t access, std::uint16_t& error);
  std::int16_t search(pc::Registers& r, engine::FindRecord& record, std::uint16_t& error);

  pc::Machine& machine_;
};

}  // namespace qrv::resident
