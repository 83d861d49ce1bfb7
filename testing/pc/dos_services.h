// INT 21h of the host model of the PC (pc_model.h): the DOS functions the
// resident station calls beyond the kernel's own (dos_kernel.cpp), with DOS's
// results and error codes, on one drive C: that is a host directory
// (platform/dosfs).
//
// File functions (the carry flag and AX = the DOS error code on failure):
//   3Ch create, 3Dh open (AL 0 read, 1 write, 2 both), 3Eh close, 3Fh read,
//   40h write (CX 0 sets the file's length to the position), 41h delete,
//   42h seek (AL the origin, CX:DX the distance; DX:AX the position),
//   4Eh/4Fh find first/next into the disk transfer area, 68h commit.
//   Paths are DOS paths: an optional "C:", then from the root (a leading
//   backslash) or from the current directory; "." and ".." as DOS takes
//   them. The files go through a FaultyDisk (testing/faulty_disk.h): a full
//   disk gives what DOS gives, no carry and fewer bytes written than asked; a
//   failing commit gives its write fault.
// Drive and directory: 19h the current drive (always C:, 2), 47h the current
//   directory of drive DL (0 the current one, 3 C:) without its leading
//   backslash; any other drive gives error 15.
// Transfer area: 1Ah sets it (DS:DX), 2Fh gives it (ES:BX).
// Console: 02h writes DL, 0Ah reads a line from the BIOS keyboard into the
//   buffer at DS:DX (echoing it), 33h gets (AL 0) or sets (AL 1) the
//   extended Ctrl-Break check in DL, 44h IOCTL 00h (device word), 01h (set
//   it) and 06h (input status) for the standard handles 0 to 4 (the console
//   on 0 to 2) and open files. An input status of the console that finds no
//   key lets virtual time pass (with interrupts enabled) up to the next
//   event or the model's poll quantum, so that a program polling it waits as
//   on a PC.
// Anything else is a model fault. 0Ah waits for keys as DOS does: it calls
// INT 28h (through the vector table, so the station's idle hook sees it)
// and lets a tick of virtual time pass, until the Enter key comes; after
// console_wait_limit_us without one it is a model fault (no test typed it).
//
// Each function is also a method of its own that gives the DOS error code (0
// for success), so tests can call it without registers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/primitives.h"
#include "hosted/host_files.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/loop/loop.h"
#include "platform/pc/machine.h"
#include "testing/faulty_disk.h"
#include "testing/pc/bios_keyboard.h"
#include "testing/pc/pc_model.h"

namespace qrv::testing {

class DosServicesModel {
 public:
  // The console's device word as DOS gives it: a device (80h), standard
  // input (01h) and output (02h), fast output (10h), not at its end (40h),
  // and the bit for IOCTL control strings (4000h) left clear.
  static constexpr std::uint16_t console_device_word = 0x80D3;
  static constexpr std::uint16_t raw_mode_bit = 0x20;

  static constexpr loop::micros console_wait_limit_us = 600'000'000;

  DosServicesModel(PcModel& model, dosfs::DosFs& drive_c, BiosKeyboardModel& keyboard);
  DosServicesModel(const DosServicesModel&) = delete;
  DosServicesModel& operator=(const DosServicesModel&) = delete;

  // Registers the functions above with the model.
  void install();

  // The disk under the files, with its faults; the host files under it.
  FaultyDisk& disk() { return disk_; }
  hosted::HostFiles& host_files() { return host_files_; }
  // The current directory of C:, without a leading backslash ("" for the root).
  void set_current_dir(std::string_view dir);
  // What the console functions have written.
  const std::string& console_output() const { return console_output_; }
  bool extended_break_check() const { return extended_break_; }
  std::uint16_t console_device() const { return console_device_; }
  pc::FarPointer transfer_area() const { return dta_; }

  // The dispatcher: INT 21h with the caller's registers.
  void serve(pc::Registers& r);

  // The functions, each with the DOS error code as its result.
  std::uint16_t create(std::string_view path, std::uint16_t attributes, std::uint16_t& handle);
  std::uint16_t open(std::string_view path, std::uint8_t access, std::uint16_t& handle);
  std::uint16_t close(std::uint16_t handle);
  std::uint16_t read(std::uint16_t handle, pc::FarPointer buffer, std::uint16_t count,
                     std::uint16_t& done);
  std::uint16_t write(std::uint16_t handle, pc::FarPointer buffer, std::uint16_t count,
                      std::uint16_t& done);
  std::uint16_t remove(std::string_view path);
  std::uint16_t rename(std::string_view from, std::string_view to);
  std::uint16_t seek(std::uint16_t handle, std::uint8_t origin, std::int32_t distance,
                     std::uint32_t& position);
  std::uint16_t find_first(std::string_view pattern, std::uint16_t attributes);
  std::uint16_t find_next();
  std::uint16_t commit(std::uint16_t handle);
  std::uint16_t current_dir(std::uint8_t drive, std::string& out) const;
  std::uint16_t ioctl(std::uint8_t function, std::uint16_t handle, std::uint16_t& dx,
                      std::uint8_t& status);
  void buffered_input(pc::FarPointer buffer);

  // A DOS path as the drive's own path from its root ("DATA\O1"); false when
  // it names another drive or climbs above the root.
  bool drive_path(std::string_view dos_path, std::string& out) const;

 private:
  static constexpr std::uint16_t standard_handles = 5;
  static constexpr std::uint16_t handles_max =
      hosted::HostFiles::first_handle + hosted::HostFiles::handles_max;
  enum class Access : std::uint8_t { closed, read, write, read_write };

  std::string read_text(pc::FarPointer at) const;
  bool file_handle(std::uint16_t handle, Access& access) const;
  std::uint8_t wait_for_key();

  PcModel& model_;
  dosfs::DosFs& fs_;
  hosted::HostFiles host_files_;
  FaultyDisk disk_{host_files_};
  engine::FilePrimitives& files_ = disk_;
  BiosKeyboardModel& keyboard_;
  std::string current_dir_;
  std::string console_output_;
  Access access_[handles_max] = {};
  pc::FarPointer dta_{0x80, 0};
  bool extended_break_ = true;
  std::uint16_t console_device_ = console_device_word;
};

}  // namespace qrv::testing
