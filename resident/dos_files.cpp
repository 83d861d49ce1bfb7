#include "resident/dos_files.h"

namespace qrv::resident {

namespace {
constexpr std::uint8_t access_read = 0;
constexpr std::uint8_t access_read_write = 2;
}  // namespace

bool DosFiles::dos(pc::Registers& r, std::uint16_t& error) {
  error = 0;
  machine_.interrupt(0x21, r);
  if (!r.carry()) return true;
  error = r.ax;
  return false;
}

// The result is a handle only when error is 0. After a failure AX holds the error code, so a
// missing file gives 2 in both places.
std::int16_t DosFiles::open(const char* path, std::uint8_t access, std::uint16_t& error) {
  const pc::FarPointer name = machine_.far_address(path);
  pc::Registers r;
  r.ax = pc::Registers::word(0x3D, access);
  r.ds = name.segment;
  r.dx = name.offset;
  dos(r, error);
  return std::int16_t(r.ax);
}

std::int16_t DosFiles::file_open(const char* path, std::uint16_t& error) {
  return open(path, access_read_write, error);
}

std::int16_t DosFiles::file_open_read(const char* path, std::uint16_t& error) {
  return open(path, access_read, error);
}

// Function 3Ch cuts an existing file of this name to length zero. As with open, the result counts
// only when error is 0.
std::int16_t DosFiles::file_create(const char* path, std::uint16_t attributes,
                                   std::uint16_t& error) {
  const pc::FarPointer name = machine_.far_address(path);
  pc::Registers r;
  r.ax = 0x3C00;
  r.cx = attributes;
  r.ds = name.segment;
  r.dx = name.offset;
  dos(r, error);
  return std::int16_t(r.ax);
}

// The distance goes in as CX:DX and the new position comes back as DX:AX. An offset of -10 is sent
// as FFFFh:FFF6h; position 70000 returns as 1:1170h.
std::int32_t DosFiles::file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                                 std::uint16_t& error) {
  const std::uint32_t distance = std::uint32_t(offset);
  pc::Registers r;
  r.ax = pc::Registers::word(0x42, std::uint8_t(origin));
  r.bx = std::uint16_t(handle);
  r.cx = std::uint16_t(distance >> 16);
  r.dx = std::uint16_t(distance);
  if (!dos(r, error)) return -1;
  return std::int32_t(std::uint32_t(r.dx) << 16 | r.ax);
}

// At the end of a file the count is less than n, down to 0, without an error. It is returned as a
// signed number, so n has to stay within 32767 for it to come back positive.
std::int16_t DosFiles::file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                                 std::uint16_t& error) {
  const pc::FarPointer to = machine_.far_address(buffer);
  pc::Registers r;
  r.ax = 0x3F00;
  r.bx = std::uint16_t(handle);
  r.cx = n;
  r.ds = to.segment;
  r.dx = to.offset;
  if (!dos(r, error)) return -1;
  return std::int16_t(r.ax);
}

std::int16_t DosFiles::file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                                  std::uint16_t& error) {
  const pc::FarPointer from = machine_.far_address(buffer);
  pc::Registers r;
  r.ax = 0x4000;
  r.bx = std::uint16_t(handle);
  r.cx = n;
  r.ds = from.segment;
  r.dx = from.offset;
  // On a short count the bytes that did fit are already in the file. A write of 0 bytes passes the
  // test, and DOS then sets the file's length to the current position.
  if (!dos(r, error)) return -1;
  // DOS reports a full disk only by the count.
  if (r.ax != n) {
    error = dos_error::disk_full;
    return -1;
  }
  return std::int16_t(r.ax);
}

std::int16_t DosFiles::file_commit(std::int16_t handle, std::uint16_t& error) {
  pc::Registers r;
  r.ax = 0x6800;
  r.bx = std::uint16_t(handle);
  if (dos(r, error)) return 0;
  // DOS before 3.30 has no commit and calls it an invalid function. The
  // station closes every file right after committing it, and the close
  // writes the file and its directory entry out on every DOS, so the commit
  // is only given up there: refusing it would fail every received file.
  if (error == dos_error::invalid_function) {
    error = 0;
    return 0;
  }
  return -1;
}

std::int16_t DosFiles::file_close(std::int16_t handle, std::uint16_t& error) {
  pc::Registers r;
  r.ax = 0x3E00;
  r.bx = std::uint16_t(handle);
  return dos(r, error) ? 0 : -1;
}

std::int16_t DosFiles::file_delete(const char* path, std::uint16_t& error) {
  const pc::FarPointer name = machine_.far_address(path);
  pc::Registers r;
  r.ax = 0x4100;
  r.ds = name.segment;
  r.dx = name.offset;
  return dos(r, error) ? 0 : -1;
}

// DOS renames within the directory entry and refuses a name that is taken, as
// the engine expects of a rename. The disk reset after it writes DOS's
// buffers, the changed directory sector among them, to the disk.
std::int16_t DosFiles::file_rename(const char* from, const char* to, std::uint16_t& error) {
  const pc::FarPointer old_name = machine_.far_address(from);
  const pc::FarPointer new_name = machine_.far_address(to);
  pc::Registers r;
  r.ax = 0x5600;
  r.ds = old_name.segment;
  r.dx = old_name.offset;
  r.es = new_name.segment;
  r.di = new_name.offset;
  if (!dos(r, error)) return -1;
  pc::Registers reset;
  reset.ax = 0x0D00;
  machine_.interrupt(0x21, reset);
  return 0;
}

// DOS writes search results to its current transfer area, so record takes that place for the call.
// The old area is set back after a failure too, or later searches by other code would write into
// record.
std::int16_t DosFiles::search(pc::Registers& r, engine::FindRecord& record, std::uint16_t& error) {
  pc::Registers get_dta;
  get_dta.ax = 0x2F00;
  machine_.interrupt(0x21, get_dta);

  const pc::FarPointer dta = machine_.far_address(&record);
  pc::Registers set_dta;
  set_dta.ax = 0x1A00;
  set_dta.ds = dta.segment;
  set_dta.dx = dta.offset;
  machine_.interrupt(0x21, set_dta);

  const bool found = dos(r, error);

  pc::Registers restore_dta;
  restore_dta.ax = 0x1A00;
  restore_dta.ds = get_dta.es;
  restore_dta.dx = get_dta.bx;
  machine_.interrupt(0x21, restore_dta);
  return found ? 0 : std::int16_t(error);
}

std::int16_t DosFiles::find_first(const char* pattern, std::uint16_t attributes,
                                  engine::FindRecord& record, std::uint16_t& error) {
  const pc::FarPointer name = machine_.far_address(pattern);
  pc::Registers r;
  r.ax = 0x4E00;
  r.cx = attributes;
  r.ds = name.segment;
  r.dx = name.offset;
  return search(r, record, error);
}

// DOS keeps its place in the search inside record, so this has to be the one find_first filled,
// unchanged.
std::int16_t DosFiles::find_next(engine::FindRecord& record, std::uint16_t& error) {
  pc::Registers r;
  r.ax = 0x4F00;
  return search(r, record, error);
}

// This call has no failure to report, so it bypasses dos() and just clears error. Drives count
// from 0: AL = 2 gives 'C'.
char DosFiles::current_drive(std::uint16_t& error) {
  error = 0;
  pc::Registers r;
  r.ax = 0x1900;
  machine_.interrupt(0x21, r);
  return char('A' + r.al());
}

char* DosFiles::current_dir(char letter, char* out, std::uint16_t& error) {
  out[0] = '\\';
  out[1] = '\0';
  // DOS writes the directory without its leading backslash, up to 64 bytes
  // with the terminating zero.
  const pc::FarPointer to = machine_.far_address(out + 1);
  pc::Registers r;
  r.ax = 0x4700;
  // Here drives count from 1, as 0 means the current drive: 'C' gives 3. The letter has to be a
  // capital.
  r.dx = std::uint8_t(letter - 'A' + 1);
  r.ds = to.segment;
  r.si = to.offset;
  if (!dos(r, error)) {
    out[1] = '\0';
    return out + 1;
  }
  char* end = out + 1;
  while (*end != '\0' && end < out + current_dir_capacity - 2) ++end;
  if (end != out + 1) *end++ = '\\';
  *end = '\0';
  return end;
}

}  // namespace qrv::resident
